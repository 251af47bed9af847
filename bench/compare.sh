#!/usr/bin/env bash
# Kasseta beside sox on one long recording, in one run: every corpus program as one 16-bit tape
# signal (made by Kasseta, widened by sox), decoded by Kasseta with the strong filter, and the
# same 64-tap filter applied by sox alone; then the tape signal written by Kasseta. Prints the
# times, how many times faster than real time each is, the ratio, and Kasseta's peak memory.
# Usage: bench/compare.sh [KASSETA] [CORPUS] (defaults: build/kasseta, ../shared/corpus).
# Needs sox and GNU time (/usr/bin/time).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kasseta=$(realpath "${1:-$here/../build/kasseta}")
corpus=$(realpath "${2:-$here/../../shared/corpus}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

ls "$corpus"/*.cas >list.txt
"$kasseta" -q -l list.txt tape8.wav 2>/dev/null
sox tape8.wav -b 16 tape.wav
seconds=$(soxi -D tape.wav)

# elapsed COMMAND...: the wall-clock seconds and peak memory (KiB) of one run, as "s kib".
elapsed() {
    /usr/bin/time -f "%e %M" -o timing "$@" >/dev/null 2>&1 || true
    cat timing
}

# The strong filter's taps, newest sample first, in the decoder's scale (2^18).
taps=$(sed -n '/kStrongFilterTaps{/,/};/p' "$here/../src/decode/filter.h" | tr -d '{};,' |
    tr ' ' '\n' | grep -E '^-?[0-9]+$' | awk '{ printf "%.10f ", $1 / 262144 }')

mkdir out
read -r decode decode_kib < <(elapsed "$kasseta" -q -o -p 2,1,1 tape.wav 'out/*.cas')
read -r filter _ < <(elapsed sox tape.wav -t null - fir $taps)
read -r generate generate_kib < <(elapsed "$kasseta" -q -o -l list.txt generated.wav)
programs=$(ls out | wc -l)

awk -v s="$seconds" -v d="$decode" -v f="$filter" -v g="$generate" -v dk="$decode_kib" \
    -v gk="$generate_kib" -v p="$programs" 'BEGIN {
    printf "recording: %.0f s of tape, %d programs decoded\n", s, p
    printf "kasseta WAV -> CAS, strong filter: %6.2f s  %7.0f x real time  peak %.1f MB\n", d, s / d, dk / 1024
    printf "sox, the same 64-tap filter only:  %6.2f s  %7.0f x real time\n", f, s / f
    printf "kasseta is %.2f times as fast as sox filtering alone\n", f / d
    printf "kasseta CAS -> WAV:                %6.2f s  %7.0f x real time  peak %.1f MB\n", g, s / g, gk / 1024
}'
