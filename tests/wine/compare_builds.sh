#!/usr/bin/env bash
# Converts every CAS file of a folder with two builds of Kasseta, CAS -> WAV -> CAS and
# CAS -> BAS (UTF-8, UTF-16 and 8-bit) -> CAS, and fails when the two builds write different bytes
# at any step. Usage: compare_builds.sh NATIVE WINDOWS_EXE CORPUS_FOLDER (the Windows build runs
# under wine).
set -euo pipefail
native=$(realpath "$1")
windows=$(realpath "$2")
corpus=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=${WINEDEBUG:--all}

# run BUILD FOLDER ARGS...: one conversion in the build's own folder; a failed step fails and
# shows what the program said. The program prints its banner even under -q, so a Windows step
# that failed without a word never started: wine now and then fails to start a program (exit
# code 1, nothing printed), and such a step gets one more run, as CTest gives its tests.
run() {
    local build=$1 folder=$2 status=0
    shift 2
    if [ "$build" = native ]; then
        (cd "$work/$folder" && "$native" -q -o "$@") >"$work/said.txt" 2>&1 || status=$?
    else
        (cd "$work/$folder" && wine "$windows" -q -o "$@") >"$work/said.txt" 2>&1 || status=$?
        if [ "$status" != 0 ] && [ ! -s "$work/said.txt" ]; then
            echo "$name: wine did not start the Windows build on: $*; once more"
            status=0
            (cd "$work/$folder" && wine "$windows" -q -o "$@") >"$work/said.txt" 2>&1 ||
                status=$?
        fi
    fi
    if [ "$status" != 0 ]; then
        echo "$name: the $build build failed (exit code $status) on: $*"
        if [ "$build" = native ]; then
            cat "$work/said.txt"
        else
            iconv -f UTF-16LE -t UTF-8 "$work/said.txt" || cat "$work/said.txt"
        fi
        return "$status"
    fi
}

files=0
differences=0
for cas in "$corpus"/*.cas; do
    name=$(basename "$cas" .cas)
    for build in native windows; do
        rm -rf "${work:?}/$build"
        mkdir -p "$work/$build"
        cp "$cas" "$work/$build/in.cas"
        run $build $build in.cas tape.wav
        run $build $build tape.wav from-wav.cas
        for encoding in 8 u a; do
            run $build $build -b $encoding in.cas "text-$encoding.bas"
            run $build $build -b $encoding "text-$encoding.bas" "from-bas-$encoding.cas"
        done
    done
    for file in tape.wav from-wav.cas text-8.bas text-u.bas text-a.bas from-bas-8.cas \
        from-bas-u.cas from-bas-a.cas; do
        if ! cmp -s "$work/native/$file" "$work/windows/$file"; then
            echo "$name: $file differs between the builds"
            differences=$((differences + 1))
        fi
    done
    files=$((files + 1))
done
echo "$files programs through WAV and BAS files with both builds: $differences differences"
[ "$files" -gt 0 ] && [ "$differences" = 0 ]
