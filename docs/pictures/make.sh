#!/usr/bin/env bash
# Draws the README's pictures with gnuplot (Debian gnuplot-nox) from files Kasseta makes:
#   tape-signal.png  the end of a leader, the sync and the first bits of the sample program
#   dropout.png      a recording with a 5 ms dropout, and what the decoder sees there (-w)
# Usage: docs/pictures/make.sh [KASSETA] (default build/kasseta).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kasseta=$(realpath "${1:-$here/../../build/kasseta}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The sample program as a tape signal: 1 s of silence, then the leader of the header block.
"$kasseta" -q "$here/../../samples/MANDEL.cas" tape.wav
rate=44100
# Where the leader's tone gives way to the sync (a whole number of leader periods after the
# second of silence and 4812 ms of leader).
leader_end=256336

gnuplot <<PLOT
set terminal pngcairo size 900,300 font ",10"
set output "$here/tape-signal.png"
set title "The tape signal: the end of the leader, the sync, and the first bits of the header block"
set xlabel "time (ms)"
set ylabel "sample (8-bit)"
set yrange [0:290]
set grid
start = $leader_end * 1000.0 / $rate
set label "leader: one tone" at start - 2.2, 275
set label "sync" at start + 0.05, 275
set label "bits: two tones" at start + 2, 275
set arrow from start, 0 to start, 260 nohead dt 2
set arrow from start + 0.73, 0 to start + 0.73, 260 nohead dt 2
plot "tape.wav" binary skip=44 format="%uchar" using (\$0 / $rate * 1000):1 \
     every ::$((leader_end - 120))::$((leader_end + 420)) with lines lw 1.5 notitle
PLOT

# A dropout of 5 ms in the data block (samples at the rest level), read back with -w, which
# keeps the signal the decoder works on: filtered and levelled, as 16-bit samples.
cp tape.wav damaged.wav
at=$((20 * rate))
length=$((5 * rate / 1000))
head -c "$length" /dev/zero | tr '\0' '\200' |
    dd of=damaged.wav bs=1 seek=$((44 + at)) conv=notrunc status=none
"$kasseta" -q -o -w seen.wav damaged.wav damaged.cas || true  # the program is damaged: exit 1

gnuplot <<PLOT
set terminal pngcairo size 900,500 font ",10"
set output "$here/dropout.png"
set multiplot layout 2,1 title "A 5 ms dropout in the data block"
set grid
set xlabel "time (ms)"
set ylabel "recording (8-bit)"
set yrange [0:255]
plot "damaged.wav" binary skip=44 format="%uchar" using (\$0 / $rate * 1000):1 \
     every ::$((at - 400))::$((at + length + 400)) with lines lw 1.5 notitle
set ylabel "what the decoder sees (-w)"
set yrange [*:*]
plot "seen.wav" binary skip=44 format="%int16" using (\$0 / $rate * 1000):1 \
     every ::$((at - 400))::$((at + length + 400)) with lines lw 1.5 lc rgb "dark-red" notitle
unset multiplot
PLOT
echo "drew $here/tape-signal.png and $here/dropout.png"
