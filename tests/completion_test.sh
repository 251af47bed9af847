#!/usr/bin/env bash
# The bash completion of kasseta: option values, options, and the files of the kinds it
# converts. Usage: completion_test.sh COMPLETION_FILE
set -euo pipefail
source "$1"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
touch game.cas GAME.WAV notes.txt prog.bas
mkdir games

failures=0
# expect "WORDS..." EXPECTED: completes the last word of WORDS.
expect() {
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kasseta
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
    if [[ $got != "$2 " ]]; then
        echo "completing '$1': got '$got', expected '$2 '"
        failures=$((failures + 1))
    fi
}

expect "kasseta -p " "0,1,1 1,1,1 2,0,1 2,1,0 2,1,1 3,1,1"
expect "kasseta -p 2" "2,0,1 2,1,0 2,1,1"
expect "kasseta -b " "8 a u"
expect "kasseta --r" "--report"
expect "kasseta -" "-- --help --jobs --map --report --version -1 -a -b -e -f -g -h -j -l -m -n -o -p -q -r -s -t -u -w"
expect "kasseta --jobs " "1 2 4 8"
expect "kasseta " "COM: GAME.WAV WAVE: game.cas games prog.bas"
expect "kasseta g" "game.cas games"
expect "kasseta G" "GAME.WAV"
expect "kasseta W" "WAVE:"
expect "kasseta -l n" "notes.txt"
expect "kasseta -m " ""
complete -p kasseta | grep -q -- "-F _kasseta"
exit $((failures > 0))
