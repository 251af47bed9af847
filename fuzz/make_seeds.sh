#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets: small CAS files of the corpus, and BAS, HEX, BIN,
# KZT and short WAV inputs made from them by the built kasseta.
# Usage: fuzz/make_seeds.sh KASSETA_PROGRAM SEED_FOLDER [CORPUS_FOLDER]
set -euo pipefail
kasseta=$(realpath "$1")
out=$2
corpus=$(realpath "${3:-$(dirname "$0")/../../shared/corpus}")

rm -rf "$out"
mkdir -p "$out"
out=$(realpath "$out")
for target in cas kzt hex bin bas wav audio list cmdline zx7 name; do
    mkdir -p "$out/$target"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The smallest programs of the corpus: small inputs keep the runs fast.
mapfile -t programs < <(ls -S "$corpus"/*.cas | tail -n 4)
for cas in "${programs[@]}"; do
    name=$(basename "$cas" .cas)
    cp "$cas" "$out/cas/"
    cp "$cas" "$out/zx7/"
    (
        cd "$work"
        "$kasseta" -q -o "$cas" "$name.bas"
        "$kasseta" -q -o -b a "$cas" "$name.ansi.bas"
        "$kasseta" -q -o -b u "$cas" "$name.utf16.bas"
        "$kasseta" -q -o "$cas" "$name.hex"
        "$kasseta" -q -o "$cas" "$name.bin"
        "$kasseta" -q -o "$cas" "$name.kzt"
        # Recordings with short gaps and leaders, 1-bit and 8-bit.
        "$kasseta" -q -o -1 -g 0,200,600 "$cas" "$name.wav"
        "$kasseta" -q -o -g 0,200,600 "$cas" "$name.8bit.wav"
    ) >/dev/null 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
    cp "$work/$name.hex" "$out/hex/"
    cp "$work/$name.bin" "$out/bin/"
    cp "$work/$name.kzt" "$out/kzt/"
    # The BAS target's first byte picks the encoding: 0 as detected, 1 8-bit, 2 UTF-16, 3 UTF-8.
    { printf '\0'; cat "$work/$name.bas"; } >"$out/bas/$name.bas"
    { printf '\3'; cat "$work/$name.bas"; } >"$out/bas/$name.utf8.bas"
    { printf '\1'; cat "$work/$name.ansi.bas"; } >"$out/bas/$name.ansi.bas"
    { printf '\2'; cat "$work/$name.utf16.bas"; } >"$out/bas/$name.utf16.bas"
    # The recording targets' last byte picks the decoder options (4: level control, 8: recovery,
    # 16: start as if a leader had just been recognised). A whole program is tens of thousands of
    # samples, so the seeds are short pieces around the first sync, which comes after 200 ms of
    # gap and 600 ms of leader at sample 35288. A start after the leader begins on a rising zero
    # crossing, where the leader's periods run on unbroken: 1-bit samples pack eight a byte, and
    # the last such crossing on a byte is at sample 35184; in the 8-bit recording at 34998.
    # The WAV target's pieces are 1-bit: 340 bytes of leader (the decoder wants 128 cycles, 332
    # bytes), the sync and the header block (about 850 bytes); or from 35184 on. A start after
    # the leader goes without level control (option 24), whose envelope would start from nothing.
    sync=35288 rising1=35184 rising8=34998
    { head -c 44 "$work/$name.wav"; dd if="$work/$name.wav" iflag=skip_bytes,count_bytes skip=$((44 + sync / 8 - 340)) count=1200 status=none;
      printf '\16'; } >"$out/wav/$name.leader.wav"
    { head -c 44 "$work/$name.wav"; dd if="$work/$name.wav" iflag=skip_bytes,count_bytes skip=$((44 + rising1 / 8)) count=1000 status=none;
      printf '\30'; } >"$out/wav/$name.sync.wav"
    # libsndfile reads no 1-bit files: the audio target's pieces are 8-bit, started after the
    # leader, to the data block; one says 44100 Hz, one 48000 Hz (resampled).
    { head -c 44 "$work/$name.8bit.wav"; dd if="$work/$name.8bit.wav" iflag=skip_bytes,count_bytes skip=$((44 + rising8)) count=7500 status=none;
      printf '\30'; } >"$out/audio/$name.sync.wav"
    { head -c 24 "$work/$name.8bit.wav"; printf '\x80\xbb\0\0\x80\xbb\0\0'; tail -c +33 "$out/audio/$name.sync.wav"; } >"$out/audio/$name.sync48k.wav"
done
cat "$out/kzt/"*.kzt >"$out/kzt/several.kzt"

printf '# inputs\ngame.cas\nother.wav\n' >"$out/list/utf8.txt"
printf '\xef\xbb\xbfj\xc3\xa1t\xc3\xa9k.cas\r\nx.bas\r\n' >"$out/list/utf8-bom.txt"
printf '\xff\xfea\0.\0c\0a\0s\0\r\0\n\0' >"$out/list/utf16-bom.txt"
printf 'a\0.\0c\0a\0s\0\n\0' >"$out/list/utf16.txt"

# Tape names behind a byte that picks the output kind and the checksum flag.
printf '\0HELLO' >"$out/name/plain"
printf '\1con.txt' >"$out/name/device"
printf '\2\033[31m\211\x7f. .' >"$out/name/control"
printf '\4GAME.HEX' >"$out/name/extension"

# Argument vectors, the arguments split by NUL bytes.
printf 'game.cas\0game.wav' >"$out/cmdline/plain"
printf -- '-q\0-o\0-g\00040,200,600\0-p\0002,1\0game.cas\0game.wav' >"$out/cmdline/wave"
printf -- '-b\0u\0-a\0001\0-n\0NAME\0game.cas\0game.bas' >"$out/cmdline/bas"
printf -- '-l\0list\0-s\0out\0-f\0-1\0WAVE:' >"$out/cmdline/lists"
printf -- '-u\0002,9600,7,e,2,h\0-t\0off\0COM:\0x.cas' >"$out/cmdline/serial"
printf -- '-r\0002\0-e\0-m\0006639\0--report\0r.json\0--\0-x.cas\0y.rom' >"$out/cmdline/rom"
