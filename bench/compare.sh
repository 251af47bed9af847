#!/usr/bin/env bash
# Kasseta's speed and memory in one run, side by side with sox on the same machine:
#  1. one long recording (every corpus program as one 16-bit tape signal, made by Kasseta and
#     widened by sox) decoded with the strong filter, beside sox applying the same 64-tap filter
#     alone; the tape signal written by Kasseta, beside sox making a sine as long;
#  2. a list of eight recordings converted at -j 1 and at -j N (N: the processors), with the
#     outputs, the -s lists and the JSON reports compared byte for byte;
#  3. hours in which nothing is readable (white noise, notes of music, and the tape signal under
#     noise 6 dB above it), and an hour of tape signal under noise 6 dB below it: time and peak
#     memory of each;
#  4. recordings that make the recovery work hard (steady tones, square waves, header blocks
#     alone, random bits, noise, chords, silence) of 20 and 80 s beside a clean one of 80 s, by
#     the benchmark odd_signal_bench built beside KASSETA, when it is there.
# Usage: bench/compare.sh [KASSETA] [CORPUS] (defaults: build/kasseta, ../shared/corpus).
# Needs sox, soxi and GNU time (/usr/bin/time); the hours need about 2 GB of free space in the
# temporary folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kasseta=$(realpath "${1:-$here/../build/kasseta}")
corpus=$(realpath "${2:-$here/../../shared/corpus}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
jobs=$(nproc)

# elapsed COMMAND...: the wall-clock seconds (to the millisecond: GNU time gives hundredths
# only) and peak memory (KiB, from GNU time) of one run, as "s kib". GNU time's last line: it
# puts a line about the exit status before it when the command failed.
elapsed() {
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o timing "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    awk -v ns="$((end - start))" -v k="$(tail -n 1 timing)" 'BEGIN { printf "%.3f %s\n", ns / 1e9, k }'
}

# faster A B: the smaller of two times.
faster() {
    awk -v a="$1" -v b="$2" 'BEGIN { print (b < a ? b : a) }'
}

# row LABEL SECONDS_OF_SIGNAL SECONDS KIB: one line of the table.
row() {
    awk -v l="$1" -v s="$2" -v t="$3" -v k="$4" 'BEGIN {
        m = k == "" ? "" : sprintf("  peak %5.1f MB", k / 1024)
        printf "%-44s %7.3f s  %7.0f x real time%s\n", l, t, s / t, m
    }'
}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $jobs processors"

# 1. The long recording.
ls "$corpus"/*.cas >list.txt
"$kasseta" -q -l list.txt tape8.wav 2>/dev/null
sox tape8.wav -b 16 tape.wav
seconds=$(soxi -D tape.wav)

# The strong filter's taps, newest sample first, in the decoder's scale (2^18).
taps=$(sed -n '/kStrongFilterTaps{/,/};/p' "$here/../src/decode/filter.h" | tr -d '{};,' |
    tr ' ' '\n' | grep -E '^-?[0-9]+$' | awk '{ printf "%.10f ", $1 / 262144 }')

# The machine's speed wanders from run to run: each pair is run by turns, three times, and the
# fastest of each counts. The files just written go to the disk first, so that their writing
# does not run beside the runs timed, here and before the list and the hours.
decode=99
filter=99
generate=99
sine=99
for _ in 1 2 3; do
    rm -rf out generated.wav sine.wav
    mkdir out
    sync
    read -r t decode_kib < <(elapsed "$kasseta" -q -o -j 1 -p 2,1,1 tape.wav 'out/*.cas')
    decode=$(faster "$decode" "$t")
    read -r t _ < <(elapsed sox tape.wav -t null - fir $taps)
    filter=$(faster "$filter" "$t")
    read -r t generate_kib < <(elapsed "$kasseta" -q -o -l list.txt generated.wav)
    generate=$(faster "$generate" "$t")
    read -r t _ < <(elapsed sox -n -r 44100 -b 8 sine.wav synth "$seconds" sine 2000)
    sine=$(faster "$sine" "$t")
done
programs=$(ls out | wc -l)

printf "recording: %.0f s of tape, %d programs decoded\n" "$seconds" "$programs"
row "kasseta WAV -> CAS, strong filter" "$seconds" "$decode" "$decode_kib"
row "sox, the same 64-tap filter only" "$seconds" "$filter" ""
awk -v d="$decode" -v f="$filter" 'BEGIN { printf "kasseta takes %.3f of the time sox takes to filter\n", d / f }'
row "kasseta CAS -> WAV" "$seconds" "$generate" "$generate_kib"
row "sox, a sine as long" "$seconds" "$sine" ""

# 2. Eight recordings, one after another and N at a time.
split -n r/8 -d list.txt part.
: >recordings.txt
for part in part.0*; do
    "$kasseta" -q -l "$part" "$part.wav" 2>/dev/null
    realpath "$part.wav" >>recordings.txt
done
list_seconds=$(for f in part.0*.wav; do soxi -D "$f"; done | awk '{ s += $1 } END { print s }')
mkdir one many
# What the machine gives N programs at once: N runs of -j 1 side by side, each with its share of
# the list.
split -n "r/$jobs" -d recordings.txt share.
for share in share.*; do
    mkdir -p "apart/$share"
done
apart='for share in share.*; do "$1" -q -o -j 1 -l "$share" "apart/$share/*.cas" & done; wait'
# A run of the list takes well under a second, and the machine's speed wanders: the three are
# run by turns, five times, and the fastest of each counts.
one=99
many=99
side=99
sync
for _ in 1 2 3 4 5; do
    read -r t _ < <(elapsed "$kasseta" -q -o -j 1 -s one.txt --report one.json -l recordings.txt 'one/*.cas')
    one=$(faster "$one" "$t")
    read -r t many_kib < <(elapsed "$kasseta" -q -o -j "$jobs" -s many.txt --report many.json -l recordings.txt 'many/*.cas')
    many=$(faster "$many" "$t")
    read -r t _ < <(elapsed bash -c "$apart" bash "$kasseta")
    side=$(faster "$side" "$t")
done
same=yes
diff -r one many >/dev/null || same=no
cmp -s <(sed 's#one/#X/#g' one.txt) <(sed 's#many/#X/#g' many.txt) || same=no
cmp -s <(sed 's#one/#X/#g' one.json) <(sed 's#many/#X/#g' many.json) || same=no
printf "eight recordings, %.0f s of tape, %d programs\n" "$list_seconds" "$(ls one | wc -l)"
row "kasseta -j 1" "$list_seconds" "$one" ""
row "kasseta -j $jobs" "$list_seconds" "$many" "$many_kib"
awk -v a="$one" -v b="$many" -v s="$same" -v j="$jobs" 'BEGIN { printf "-j %s is %.2f times as fast; outputs, lists and reports identical: %s\n", j, a / b, s }'
row "$jobs runs of -j 1 side by side, a share each" "$list_seconds" "$side" ""
awk -v a="$one" -v b="$side" 'BEGIN { printf "the machine runs them %.2f times as fast as one run of the list\n", a / b }'

# 3. Hours with nothing to read, and an hour under noise.
sox -n -r 44100 -b 16 -c 1 noise.wav synth 3600 whitenoise vol 0.5
notes=""
for n in C4 E4 G4 A4 D5 F4 B3 C5 G3 E5 A3 D4 F5 C4 G4 B4; do
    sox -n -r 44100 -b 16 -c 1 "note$n$RANDOM.wav" synth 0.25 pluck "$n" fade 0 0.25 0.05
done
sox note*.wav phrase.wav
sox phrase.wav music.wav repeat 899 trim 0 3600
sox tape.wav tape60.wav repeat 1 trim 0 3600
# The noise (0.5 of full scale) has an RMS of 0.27, the tape signal one of 0.65.
sox -m -v 0.5 tape60.wav -v 0.6 noise.wav noisy.wav 2>/dev/null
sox -m -v 0.2 tape60.wav -v 1 noise.wav drowned.wav 2>/dev/null
rm -f note*.wav phrase.wav tape60.wav
mkdir hour
sync
for hour in noise music drowned noisy; do
    read -r t k < <(elapsed "$kasseta" -q -o -j 1 "$hour.wav" 'hour/*.cas')
    row "an hour of $hour, WAV -> CAS" 3600 "$t" "$k"
done
echo "(noise: white noise alone; music: plucked notes; drowned: the tape signal under noise 6 dB"
echo " above it; noisy: the tape signal under noise 6 dB below it)"

# 4. Recordings that make the recovery work hard: the benchmark's table.
odd="$(dirname "$kasseta")/bench/odd_signal_bench"
if [ -x "$odd" ]; then
    echo "recordings with nothing readable, decoded as kasseta rec.wav folder/ does:"
    "$odd" --benchmark_color=false 2>/dev/null | sed -n '/^kind /,$p'
fi
