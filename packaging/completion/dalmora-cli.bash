# bash completion for dalmora-cli and dalmora-sim.
# Installed as share/bash-completion/completions/dalmora-cli (and as
# dalmora-sim beside it); needs nothing of the bash-completion package.

# The folder of the device nodes, where the ports are looked for when
# `dalmora-cli ports` gives none.
_dalmora_dev=/dev

# words[] and cword from COMP_WORDS and COMP_CWORD, with the pieces that bash
# splits at ':' joined again (tcp://HOST:PORT, the by-path names
# pci-0000:00:14.0-...), so that a value is one word; then cur and prev, the
# word being completed and the one before it (the caller declares all four).
_dalmora_words() {
    words=()
    cword=0
    local i w
    for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
        w=${COMP_WORDS[i]}
        if ((i > 1)) && [[ $w == :* || ${COMP_WORDS[i - 1]} == *: ]]; then
            words[${#words[@]} - 1]+=$w
        else
            words+=("$w")
        fi
        ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
    done
    cur=${words[cword]-}
    prev=${words[cword - 1]-}
    # --port=VALUE: bash makes '=' a word of its own.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((cword > 1)); then
        prev=${words[cword - 2]}
    fi
    return 0
}

# Sets COMPREPLY to the candidates (one a line) that begin with $cur; bash
# replaces only the part of the word after its last ':', so that much is
# cut from each.
_dalmora_reply() {
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$1" -- "$cur"))
    if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
        local colon=${cur%"${cur##*:}"}
        COMPREPLY=("${COMPREPLY[@]#"$colon"}")
    fi
    # A scheme alone (tcp://) is not a whole value: no blank after it.
    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *:// ]]; then
        compopt -o nospace 2>/dev/null
    fi
    return 0
}

# Files named *.ini, and folders to look in.
_dalmora_ini_files() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -X '!*.[iI][nN][iI]' -- "$cur") $(compgen -d -- "$cur"))
    return 0
}

# The ports: the names `dalmora-cli ports` lists and the stable names under
# each (the indented lines), else the device nodes of serial ports; and the
# network ports' schemes.
_dalmora_ports() {
    local program=${words[0]} line names=
    [[ $program == */* && -x $program ]] || program=dalmora-cli
    while IFS= read -r line; do
        if [[ $line == [[:space:]]* ]]; then
            line=${line#"${line%%[![:space:]]*}"}
            names+=$line$'\n'
        elif [[ -n $line ]]; then
            names+=${line%%[[:space:]]*}$'\n'
        fi
    done < <("$program" ports 2>/dev/null)
    if [[ -z $names ]]; then
        local node
        for node in "$_dalmora_dev"/tty{S,USB,ACM,AMA}* "$_dalmora_dev"/rfcomm* \
            "$_dalmora_dev"/serial/by-id/* "$_dalmora_dev"/serial/by-path/*; do
            [[ -e $node ]] && names+=$node$'\n'
        done
    fi
    _dalmora_reply "${names}tcp://"$'\n'"rfc2217://"
    # A path that is none of these (absolute, or from the current folder):
    # any file (a link of dalmora-sim --link).
    if ((${#COMPREPLY[@]} == 0)) && [[ $cur == [/.~]* || $cur == */* ]]; then
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
    return 0
}

_dalmora_cli() {
    local words cword cur prev
    _dalmora_words

    case $prev in
    -p | --port)
        _dalmora_ports
        return 0
        ;;
    --profile)
        _dalmora_ini_files
        return 0
        ;;
    --type)
        _dalmora_reply $'open\nclose\nvideo\nrgb\ncomputer'
        return 0
        ;;
    --lang)
        _dalmora_reply $'en\nzh'
        return 0
        ;;
    --timeout | --retries)
        COMPREPLY=()
        return 0
        ;;
    esac

    # The command, its sub-command and the words after it, options and
    # their values left out.
    local i w command= args=()
    for ((i = 1; i < cword; i++)); do
        w=${words[i]}
        case $w in
        -p | --port | --profile | --type | --timeout | --retries | --lang)
            [[ ${words[i + 1]-} == = ]] && ((i++))
            ((i++))
            ;;
        -*) ;;
        =) ;;
        *)
            if [[ -z $command ]]; then command=$w; else args+=("$w"); fi
            ;;
        esac
    done

    local options
    case $command in
    '') options=$'--help\n--version\n--lang' ;;
    ports) options=$'--json\n--quiet' ;;
    check) options=$'--type\n--json\n--quiet' ;;
    download) options=$'--port\n--profile\n--timeout\n--retries\n--trace\n--json\n--quiet' ;;
    apply) options=$'--port\n--profile\n--timeout\n--retries\n--trace\n--json\n--quiet\n--dry-run\n--skip-if-applied' ;;
    state) options=$'--port\n--json\n--quiet' ;;
    set) options=$'--port\n--timeout\n--retries\n--trace\n--json\n--quiet' ;;
    profile)
        case ${args[0]-} in
        init) options=$'--force\n--quiet' ;;
        show) options=$'--json\n--quiet' ;;
        *) options=--quiet ;;
        esac
        ;;
    esac
    if [[ $cur == -* ]]; then
        _dalmora_reply "$options"
        return 0
    fi

    case $command in
    '')
        _dalmora_reply $'ports\ncheck\ndownload\nset\napply\nstate\nprofile'
        ;;
    set)
        case ${#args[@]} in
        0) _dalmora_reply $'delay\nscreen\nprojector' ;;
        1)
            case ${args[0]-} in
            delay) _dalmora_reply "$(printf '%s\n' 1 2 3 4 5 6 7 8 9)" ;;
            screen | projector) _dalmora_reply $'on\noff' ;;
            *) COMPREPLY=() ;;
            esac
            ;;
        *) COMPREPLY=() ;;
        esac
        ;;
    profile)
        case ${#args[@]} in
        0) _dalmora_reply $'init\nshow\nset' ;;
        1) _dalmora_ini_files ;;
        2)
            if [[ ${args[0]-} == set ]]; then
                _dalmora_reply $'Open\nClose\nVideo\nRgb\nBaudRate\nParity\nShutdownDelay\nScreenLink\nProjectorLink'
            else
                COMPREPLY=()
            fi
            ;;
        *) COMPREPLY=() ;;
        esac
        ;;
    *) COMPREPLY=() ;;
    esac
    return 0
}

_dalmora_sim() {
    local words cword cur prev
    _dalmora_words
    local types=$'open\nclose\nvideo\ncomputer\nrgb\nparams\ndelay\nscreen\nprojector'
    types+=$'\n'$(printf '%s\n' 4 5 6 7 8 9 10 11)
    case $prev in
    --no-answer | --partial)
        _dalmora_reply "$types"
        return 0
        ;;
    --silent-first)
        # TYPE:N; the count is the user's.
        _dalmora_reply "$(printf '%s:\n' $types)"
        ((${#COMPREPLY[@]} == 1)) && compopt -o nospace 2>/dev/null
        return 0
        ;;
    --link)
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
        return 0
        ;;
    --lang)
        _dalmora_reply $'en\nzh'
        return 0
        ;;
    --delay | --garbage | --seed | --cut-off)
        COMPREPLY=()
        return 0
        ;;
    esac
    _dalmora_reply $'--delay\n--no-answer\n--partial\n--reorder\n--garbage\n--seed\n--silent\n--silent-first\n--cut-off\n--link\n--lang\n--version\n--help'
    return 0
}

complete -F _dalmora_cli dalmora-cli
complete -F _dalmora_sim dalmora-sim
