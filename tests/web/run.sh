#!/usr/bin/env bash
# The web page in a real browser: headless Chromium, driven by puppeteer-core (installed into
# build-web/node on first use; it uses the installed browser and downloads none), loads the page
# from a local server, is given files through its file input, and every file it offers must be
# the file the native program makes from the same input, byte for byte, with the same messages.
#
# Usage: tests/web/run.sh [NATIVE_BUILD_FOLDER [SITE_FOLDER]]   (default: build, build-web/site)
# KASSETA_CORPUS_DIR names the folder of real CAS programs; CHROMIUM the browser.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
native=$(cd "${1:-$root/build}" && pwd)/kasseta
site=$(cd "${2:-$root/build-web/site}" && pwd)
corpus=${KASSETA_CORPUS_DIR:-$root/../shared/corpus}
export CHROMIUM=${CHROMIUM:-/usr/bin/chromium}

node_folder=$root/build-web/node
if [ ! -d "$node_folder/node_modules/puppeteer-core" ]; then
    mkdir -p "$node_folder"
    PUPPETEER_SKIP_DOWNLOAD=1 npm install --prefix "$node_folder" --no-package-lock --no-save \
        --no-audit --no-fund --loglevel=error puppeteer-core >/dev/null
fi

work=$(mktemp -d)
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# One case: the inputs in cases/NAME/input, and what the native program makes of them in the
# page's mode, run as the page runs it (in a folder of the inputs, with a tape report).
cases=$work/cases
native_case() {
    local name=$1
    shift
    local folder=$cases/$name
    mkdir -p "$folder/expected"
    cp -r "$folder/input/." "$folder/expected/"
    local code=0
    (cd "$folder/expected" && "$native" --report "$folder/report.json" -- "$@" \
        >"$folder/expected.log" 2>&1) || code=$?
    echo "$code" >"$folder/expected.code"
    for input in "$folder"/input/*; do
        rm "$folder/expected/$(basename "$input")"
    done
}

# A recording of three programs, made by the native program from corpus files.
mapfile -t programs < <(find "$corpus" -maxdepth 1 -name '*.cas' | sort | head -n 3)
mkdir -p "$work/tape" "$cases/1-bad/input" "$cases/2-recording/input" "$cases/3-cas/input" \
    "$cases/4-bas/input"
cp "${programs[@]}" "$work/tape/"
(cd "$work/tape" && for p in "${programs[@]}"; do basename "$p"; done >list.txt &&
    "$native" -q -l list.txt tape.wav 2>/dev/null)
cp "$work/tape/tape.wav" "$cases/2-recording/input/"
# A CAS file to a WAV signal.
cp "$corpus/$(ls "$corpus" | grep '\.cas$' | sed -n 5p)" "$cases/3-cas/input/"
# A BASIC listing to a CAS file: the listing is the native program's of a sample.
"$native" -q "$root/samples/MANDEL.cas" "$work/MANDEL.bas" 2>/dev/null
cp "$work/MANDEL.bas" "$cases/4-bas/input/"
# A file that is no CAS file: the page shows the program's messages and stays usable.
printf 'This is no tape image.\n' >"$cases/1-bad/input/broken.cas"

for folder in "$cases"/*/; do
    name=$(basename "$folder")
    native_case "$name" "$(ls "$folder/input")"
done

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

NODE_PATH=$node_folder/node_modules node "$root/tests/web/browser_test.js" \
    "http://127.0.0.1:$port/" "$cases" "$work/downloads"
