#!/usr/bin/env bash
# The web page in a real browser: headless Chromium, driven by puppeteer-core (installed into
# build-web/node on first use with axe-core; it uses the installed browser and downloads none),
# loads the page from a local server, is given files through its file input, and every file it
# offers must be the file the native program makes from the same input, byte for byte, with the
# same messages.
#
# Usage: tests/web/run.sh [NATIVE_BUILD_FOLDER [SITE_FOLDER]]   (default: build, build-web/site)
# KASSETA_CORPUS_DIR names the folder of real CAS programs; CHROMIUM the browser;
# KASSETA_WEB_CASES, a regular expression, the cases to run in the browser (all by default;
# "microphone" is the recording from the microphone).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
native=$(cd "${1:-$root/build}" && pwd)/kasseta
site=$(cd "${2:-$root/build-web/site}" && pwd)
corpus=${KASSETA_CORPUS_DIR:-$root/../shared/corpus}
export CHROMIUM=${CHROMIUM:-/usr/bin/chromium}

# axe-core checks the page's accessibility in the same browser.
node_folder=$root/build-web/node
for package in puppeteer-core axe-core; do
    if [ ! -d "$node_folder/node_modules/$package" ]; then
        mkdir -p "$node_folder"
        PUPPETEER_SKIP_DOWNLOAD=1 npm install --prefix "$node_folder" --no-package-lock \
            --no-save --no-audit --no-fund --loglevel=error puppeteer-core axe-core >/dev/null
    fi
done

work=$(mktemp -d)
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
    fi
    [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# A case: its inputs in cases/NAME/input, the page's settings in cases/NAME/page.json (the
# choice of output and the options, JSON), and what the native program makes of the inputs,
# run as the page runs it: in a folder of the inputs, with a tape report, one command line after
# the other (native_run), the results of each in the folder for the next.
cases=$work/cases
native_case() {
    local folder=$cases/$1
    echo "$2" >"$folder/page.json"
    mkdir -p "$folder/expected"
    cp -r "$folder/input/." "$folder/expected/"
}
native_run() {
    local folder=$cases/$1
    shift
    local run=$(($(ls "$folder" | grep -c '^expected-.*\.log$') + 1))
    local code=0
    (cd "$folder/expected" && "$native" --report "$folder/report-$run.json" "$@" \
        >"$folder/expected-$run.log" 2>&1) || code=$?
    echo "$code" >"$folder/expected-$run.code"
}
# The expected files are those the runs made.
native_done() {
    for input in "$cases/$1"/input/*; do
        rm "$cases/$1/expected/$(basename "$input")"
    done
}
# The inputs of a case that several files make one container of, listed as the page lists them.
list_inputs() {
    ls "$cases/$1/input" >"$cases/$1/list.txt"
}

mapfile -t programs < <(find "$corpus" -maxdepth 1 -name '*.cas' 2>/dev/null | sort)
if [ "${#programs[@]}" -lt 20 ]; then
    echo "The corpus ($corpus) holds ${#programs[@]} CAS files, the test needs 20:" \
        "set KASSETA_CORPUS_DIR" >&2
    exit 1
fi
for name in 1-bad 2-recording 3-cas 4-bas 5-wav-fast 6-recording-bas 7-kzt 8-two-runs; do
    mkdir -p "$cases/$name/input"
done
# A file that is no CAS file: the page shows the program's messages and stays usable.
printf 'This is no tape image.\n' >"$cases/1-bad/input/broken.cas"
native_case 1-bad '{}'
native_run 1-bad -- broken.cas
native_done 1-bad
# A recording of three programs, made by the native program from corpus files.
mkdir -p "$work/tape"
cp "${programs[@]:0:3}" "$work/tape/"
(cd "$work/tape" && for p in "${programs[@]:0:3}"; do basename "$p"; done >list.txt &&
    "$native" -q -l list.txt tape.wav 2>/dev/null)
cp "$work/tape/tape.wav" "$cases/2-recording/input/"
native_case 2-recording '{}'
native_run 2-recording -- tape.wav
native_done 2-recording
# A CAS file to a WAV signal.
cp "${programs[4]}" "$cases/3-cas/input/"
native_case 3-cas '{}'
native_run 3-cas -- "$(basename "${programs[4]}")"
native_done 3-cas
# A BASIC listing to a CAS file: the listing is the native program's of a sample.
"$native" -q "$root/samples/MANDEL.cas" "$work/MANDEL.bas" 2>/dev/null
cp "$work/MANDEL.bas" "$cases/4-bas/input/"
native_case 4-bas '{}'
native_run 4-bas -- MANDEL.bas
native_done 4-bas
# Two CAS files into one WAV signal, fast and with autostart.
cp "${programs[5]}" "${programs[6]}" "$cases/5-wav-fast/input/"
list_inputs 5-wav-fast
native_case 5-wav-fast '{"make": "wav", "fast": true, "autostart": "1"}'
native_run 5-wav-fast -a 1 -g 40,200,600 -l "$cases/5-wav-fast/list.txt" -- \
    "$(basename "${programs[5]}" .cas).wav"
native_done 5-wav-fast
# The recording as BASIC listings, with the fast filter and without recovery.
cp "$work/tape/tape.wav" "$cases/6-recording-bas/input/"
native_case 6-recording-bas '{"make": "bas", "filter": "1", "recovery": false}'
native_run 6-recording-bas -p 1,1,0 -- tape.wav '*.bas'
native_done 6-recording-bas
# Three CAS files into one KZT container.
cp "${programs[@]:7:3}" "$cases/7-kzt/input/"
list_inputs 7-kzt
native_case 7-kzt '{"make": "kzt"}'
native_run 7-kzt -l "$cases/7-kzt/list.txt" -- "$(basename "${programs[7]}" .cas).kzt"
native_done 7-kzt
# Two files made one by one: the recording's first program is also given as a CAS file, so
# the recording's CAS file of it takes the next free name, and the CAS file becomes a WAV.
cp "$work/tape/tape.wav" "${programs[0]}" "$cases/8-two-runs/input/"
native_case 8-two-runs '{}'
native_run 8-two-runs -- "$(basename "${programs[0]}")"
native_run 8-two-runs -- tape.wav
native_done 8-two-runs

# A HEX file (the native program's of a corpus program) with the page's default choice: a CAS
# file, as `kasseta GAME.hex GAME.cas` makes it.
mkdir -p "$cases/13-hex/input"
hex_stem=$(basename "${programs[3]}" .cas)
"$native" -q "${programs[3]}" "$cases/13-hex/input/$hex_stem.hex" 2>/dev/null
native_case 13-hex '{}'
native_run 13-hex -- "$hex_stem.hex" "$hex_stem.cas"
native_done 13-hex

# The cases the page is driven through by hand (browser_test.js, a function each).
special=$work/special
# A recording with a stretch of silence inside its first program's data block: damaged sectors
# on the map. The native report and map of it.
mkdir -p "$special/map"
mkdir -p "$work/tape-report" && cp "$work/tape/tape.wav" "$work/tape-report/"
(cd "$work/tape-report" && "$native" -q --report report.json tape.wav 2>/dev/null)
python3 - "$work/tape/tape.wav" "$work/tape-report/report.json" "$special/map/damaged.wav" <<'PYTHON'
import json, sys, wave
with wave.open(sys.argv[1]) as source:
    params, frames = source.getparams(), bytearray(source.readframes(-1))
first = json.load(open(sys.argv[2]))['recordings'][0]['programs'][0]
width, rate = params.sampwidth, params.framerate
middle = first['start'] + (first['end'] - first['start']) * 0.7
start, end = int(middle * rate) * width, int((middle + 0.4) * rate) * width
frames[start:end] = (b'\x80' if width == 1 else b'\x00\x00') * ((end - start) // width)
with wave.open(sys.argv[3], 'wb') as target:
    target.setparams(params)
    target.writeframes(bytes(frames))
PYTHON
mkdir -p "$special/map/expected" && cp "$special/map/damaged.wav" "$special/map/expected/"
(cd "$special/map/expected" && "$native" --report "$special/map/report.json" \
    --map "$special/map/native-map.svg" -- damaged.wav >/dev/null 2>&1 || true)
# Two files named same.cas from different programs (folders a and b): the page names the second
# same(1).cas, as the native program steps aside from a taken name, and converts both.
mkdir -p "$special/same-name/a" "$special/same-name/b" "$special/same-name/expected"
cp "${programs[10]}" "$special/same-name/a/same.cas"
cp "${programs[11]}" "$special/same-name/b/same.cas"
cp "${programs[10]}" "$special/same-name/expected/same.cas"
cp "${programs[11]}" "$special/same-name/expected/same(1).cas"
(cd "$special/same-name/expected" && "$native" -q -- same.cas 2>/dev/null &&
    "$native" -q -- 'same(1).cas' 2>/dev/null &&
    rm same.cas 'same(1).cas')
# Stop during the last of three runs: two CAS files, then a recording of six programs, stopped
# once it has saved two of them. Every file offered must be the native program's.
mkdir -p "$special/stop/input" "$work/stop-tape"
cp "${programs[@]:12:6}" "$work/stop-tape/"
(cd "$work/stop-tape" && for p in "${programs[@]:12:6}"; do basename "$p"; done >list.txt &&
    "$native" -q -l list.txt zz-tape.wav 2>/dev/null)
cp "${programs[18]}" "${programs[19]}" "$work/stop-tape/zz-tape.wav" "$special/stop/input/"
mkdir -p "$special/stop/expected" && cp "$special/stop/input/"* "$special/stop/expected/"
(cd "$special/stop/expected" && for input in ../input/*; do
    "$native" -q -- "$(basename "$input")" 2>/dev/null || true
done && rm $(cd ../input && ls))

# The microphone: a short signal of a small program (a short gap and leader), which Chromium's
# stand-in microphone plays.
smallest=$(ls -S "$corpus"/*.cas | tail -n 1)
"$native" -q -g 0,200,600 "$smallest" "$work/microphone.wav" 2>/dev/null

# Recordings the WAV reader does not take: 24-bit samples at 44100 Hz, 48000 Hz (which libsoxr
# resamples), stereo, FLAC and Ogg Vorbis. The native program reads them with libsndfile; the
# page with libsndfile too when it was built with it (its version text is in the code) and the
# file is a WAV file, else the browser decodes them.
if grep -q "libsndfile-1" "$site/kasseta.wasm"; then
    page_reads_any_wav=1
else
    page_reads_any_wav=0
fi
# The page's settings for a recording: one the browser decodes must give the native program's
# files, messages and report but for the peak levels, and the page must say that it decoded it.
recording_settings() {
    if [ "$page_reads_any_wav" = 1 ] && [[ "$1" == *.wav ]]; then
        echo '{}'
    else
        local note="^$1: decoded by this browser to 16-bit mono at 44100 Hz\\\\.\$"
        printf '{"decoded": true, "notes": ["%s"]}\n' "$note"
    fi
}
mkdir -p "$cases/9-recording-24bit/input"
python3 - "$work/tape/tape.wav" "$cases/9-recording-24bit/input/tape24.wav" <<'PYTHON'
import sys, wave
with wave.open(sys.argv[1]) as source:
    assert source.getsampwidth() in (1, 2) and source.getnchannels() == 1
    width, rate, frames = source.getsampwidth(), source.getframerate(), source.readframes(-1)
if width == 1:
    values = [(b - 128) << 16 for b in frames]
else:
    values = [int.from_bytes(frames[i:i + 2], 'little', signed=True) << 8
              for i in range(0, len(frames), 2)]
with wave.open(sys.argv[2], 'wb') as target:
    target.setnchannels(1)
    target.setsampwidth(3)
    target.setframerate(rate)
    target.writeframes(b''.join(v.to_bytes(3, 'little', signed=True) for v in values))
PYTHON
native_case 9-recording-24bit "$(recording_settings tape24.wav)"
native_run 9-recording-24bit -- tape24.wav
native_done 9-recording-24bit
# The short signal at 48000 Hz, its samples interpolated between those at 44100 Hz.
mkdir -p "$cases/10-recording-48k/input"
python3 - "$work/microphone.wav" "$cases/10-recording-48k/input/short48k.wav" <<'PYTHON'
import sys, wave
with wave.open(sys.argv[1]) as source:
    assert source.getsampwidth() == 1 and source.getnchannels() == 1
    rate, frames = source.getframerate(), source.readframes(-1)
values = [(b - 128) << 8 for b in frames]
out = []
for i in range(len(values) * 48000 // rate):
    position = i * rate / 48000
    j = int(position)
    following = values[min(j + 1, len(values) - 1)]
    out.append(round(values[j] + (following - values[j]) * (position - j)))
with wave.open(sys.argv[2], 'wb') as target:
    target.setnchannels(1)
    target.setsampwidth(2)
    target.setframerate(48000)
    target.writeframes(b''.join(v.to_bytes(2, 'little', signed=True) for v in out))
PYTHON
native_case 10-recording-48k "$(recording_settings short48k.wav)"
native_run 10-recording-48k -- short48k.wav
native_done 10-recording-48k
# The recording of three programs at 48000 Hz in stereo: as WAV, FLAC and Ogg Vorbis.
for format in wav flac ogg; do
    name=11-recording-48k-stereo-$format
    mkdir -p "$cases/$name/input"
    case $format in
        wav) quality=(-b 16) ;;
        flac) quality=(-b 16 -C 8) ;;
        ogg) quality=(-C 8) ;;
    esac
    sox "$work/tape/tape.wav" -r 48000 -c 2 "${quality[@]}" "$cases/$name/input/tape48.$format"
    native_case $name "$(recording_settings tape48.$format)"
    native_run $name -- tape48.$format
    native_done $name
done
# A file no browser decodes, with a CAS file: the page names the formats it reads and converts
# the CAS file alone.
mkdir -p "$cases/12-undecodable/input"
python3 -c 'import random, sys; random.seed(7); sys.stdout.buffer.write(random.randbytes(20000))' \
    >"$cases/12-undecodable/input/x.mp3"
cp "${programs[3]}" "$cases/12-undecodable/input/"
refusal='^This browser cannot decode x\\.mp3: it reads WAV, FLAC, Ogg(, \\w+)*( and \\w+)? recordings\\.$'
native_case 12-undecodable "{\"notes\": [\"$refusal\"]}"
native_run 12-undecodable -- "$(basename "${programs[3]}")"
native_done 12-undecodable


python3 -u -m http.server --bind 127.0.0.1 --directory "$site" 0 >"$work/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 50); do
    port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "The local web server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
fi

KASSETA_VERSION_TEXT=$("$native" --version) KASSETA_SCREENSHOTS=$root/build-web/screenshots \
    NODE_PATH=$node_folder/node_modules node "$root/tests/web/browser_test.js" \
    "http://127.0.0.1:$port/" "$cases" "$work/downloads" "$work/microphone.wav" "$smallest" \
    "$special"
