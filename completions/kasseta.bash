# bash completion for kasseta: its options, their values, and the files and devices it converts.

_kasseta() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local words=()
    case $prev in
        -a) words=(0 1) ;;
        -b) words=(a u 8) ;;
        -p) words=(3,1,1 2,1,1 1,1,1 0,1,1 2,0,1 2,1,0) ;;
        -g) words=(0,1000,4812 40,200,600) ;;
        -u) words=(1,1200,8 1,9600,8 1,19200,8) ;;
        -r) words=(0 1 2 3) ;;
        -j | --jobs) words=(1 2 4 8) ;;
        -t) words=(off) ;;
        -m | -n) return ;;
        -l | -s | -w | --report | --map)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
    esac
    if ((${#words[@]} > 0)); then
        mapfile -t COMPREPLY < <(compgen -W "${words[*]}" -- "$cur")
        return
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-q -h -a -o -f -b -n -l -s -p -g -w -1 -e -m -u -r -t
            -j --jobs --report --map --help --version --" -- "$cur")
        return
    fi
    # Folders, the files of the kinds Kasseta reads and writes, and the devices.
    COMPREPLY=()
    local name
    while IFS= read -r name; do
        if [[ -d $name ]]; then
            COMPREPLY+=("$name")
            continue
        fi
        case ${name,,} in
            *.cas | *.wav | *.bas | *.kzt | *.bin | *.hex | *.rom | *.flac | *.aif | *.aiff | \
                *.ogg | *.opus | *.mp3) COMPREPLY+=("$name") ;;
        esac
    done < <(compgen -f -- "$cur")
    mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -W "WAVE: COM:" -- "$cur")
}

complete -o filenames -F _kasseta kasseta
