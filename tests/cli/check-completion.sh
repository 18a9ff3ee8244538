#!/usr/bin/env bash
# The shell completion of dalmora-cli and dalmora-sim, as bash runs it: the
# script is sourced, COMP_WORDS and COMP_CWORD are set as bash sets them for
# a command line (split at '=' and ':' as bash splits), the completion
# function is called, and COMPREPLY is compared with what a user should be
# offered. Then every command and option that the programs' --help names
# must be offered, and the zsh script must be valid zsh.
# Usage: check-completion.sh SOURCE CLI SIM
set -uo pipefail
source_dir=$(cd "$1" && pwd)
cli=$(realpath "$2")
sim=$(realpath "$3")
# The help read here is the English one (its headings name the sections).
unset LANGUAGE LC_ALL LC_MESSAGES
export LANG=en_US.UTF-8
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0

# shellcheck source=../../packaging/completion/dalmora-cli.bash
source "$source_dir/packaging/completion/dalmora-cli.bash"

# A dalmora-cli that knows two ports, one with stable names, and one that
# knows none.
mkdir -p "$scratch/bin" "$scratch/work/sub" "$scratch/dev/serial/by-id"
cat >"$scratch/bin/dalmora-cli" <<'EOT'
#!/bin/sh
[ "$1" = ports ] || exit 2
cat <<'EOF'
ttyS0
ttyUSB0  FT232R USB UART, made by FTDI, USB 0403:6001
  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
  /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0
EOF
EOT
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/no-ports"
chmod +x "$scratch/bin/dalmora-cli" "$scratch/bin/no-ports"
stub=$scratch/bin/dalmora-cli
: >"$scratch/dev/ttyUSB3"
: >"$scratch/dev/ttyprintk"
ln -s ../../ttyUSB3 "$scratch/dev/serial/by-id/usb-Prolific-if00-port0"
touch "$scratch/work/room12.ini" "$scratch/work/UPPER.INI" "$scratch/work/notes.txt"
cd "$scratch/work" || exit 1

# What the function offers for the words, sorted, one line.
offered() { # function cword word...
    local function=$1
    COMP_CWORD=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function"
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' '
}

# expect "WANTED" function word... (the last word is the one completed)
expect() {
    local wanted=$1 function=$2
    shift 2
    local got
    got=$(offered "$function" $(($# - 1)) "$@")
    if [[ "$got" != "$wanted" ]]; then
        echo "FAIL: $function [$*]"
        echo "  wanted: $wanted"
        echo "  got:    $got"
        fail=1
    fi
}

byid=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
bypath=/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0
ports="$byid $bypath rfc2217:// tcp:// ttyS0 ttyUSB0"
c=_dalmora_cli
# Commands and their words.
expect "apply check download ports profile set state" $c "$stub" ""
expect "download" $c "$stub" d
expect "--help --lang --version" $c "$stub" -
expect "en zh" $c "$stub" --lang ""
expect "download" $c "$stub" --lang en d
expect "delay projector screen" $c "$stub" set ""
expect "1 2 3 4 5 6 7 8 9" $c "$stub" set delay ""
expect "off on" $c "$stub" set --port ttyS0 screen o
expect "" $c "$stub" set delay 5 ""
expect "init set show" $c "$stub" profile ""
expect "BaudRate Close Open Parity ProjectorLink Rgb ScreenLink ShutdownDelay Video" $c "$stub" profile set room12.ini ""
expect "" $c "$stub" check ""
# Options of each command.
expect "--json --quiet" $c "$stub" ports -
expect "--json --quiet --type" $c "$stub" check -
expect "--json --port --profile --quiet --retries --timeout --trace" $c "$stub" download -
expect "--dry-run --json --port --profile --quiet --retries --skip-if-applied --timeout --trace" $c "$stub" apply --port ttyS0 -
expect "--json --port --quiet --retries --timeout --trace" $c "$stub" set delay 5 -
expect "--force --quiet" $c "$stub" profile init -
expect "--json --quiet" $c "$stub" profile show room12.ini -
expect "--quiet" $c "$stub" profile set -
# Option values.
expect "close computer open rgb video" $c "$stub" check --type ""
expect "" $c "$stub" download --timeout ""
expect "" $c "$stub" download --retries ""
expect "UPPER.INI room12.ini sub" $c "$stub" download --profile ""
expect "UPPER.INI room12.ini sub" $c "$stub" profile show ""
expect "room12.ini" $c "$stub" apply --profile r
# Ports: the listed names and their stable names, the network schemes.
expect "$ports" $c "$stub" download --port ""
expect "$ports" $c "$stub" set screen on -p ""
expect "ttyS0 ttyUSB0" $c "$stub" download --port tty
expect "$byid" $c "$stub" download --port /dev/serial/by-i
expect "tcp://" $c "$stub" apply --port tc
# A path that no listed port begins with: files (a link of dalmora-sim --link).
expect "$scratch/work/room12.ini" $c "$stub" download --port "$scratch/work/ro"
expect "./notes.txt" $c "$stub" download --port ./n
touch "$scratch/work/sub/room7"
expect "sub/room7" $c "$stub" set delay 5 --port sub/r
# --port=VALUE, and a value that bash split at its colons: only the part
# after the last colon is replaced.
expect "tcp:// ttyS0 ttyUSB0" $c "$stub" download --port = t
expect "$ports" $c "$stub" download --port = ""
expect "00:14.0-usb-0:2:1.0-port0" $c "$stub" download --port /dev/serial/by-path/pci-0000 : 00
expect "--json --port --profile --quiet --retries --timeout --trace" $c "$stub" download --port tcp : //host : 4001 -
# No port listed: the serial device nodes and their stable names.
_dalmora_dev=$scratch/dev
expect "$scratch/dev/serial/by-id/usb-Prolific-if00-port0 $scratch/dev/ttyUSB3 rfc2217:// tcp://" \
    $c "$scratch/bin/no-ports" download --port ""
_dalmora_dev=/dev

s=_dalmora_sim
expect "--cut-off --delay --garbage --help --lang --link --no-answer --partial --reorder --seed --silent --silent-first --version" \
    $s dalmora-sim -
expect "en zh" $s dalmora-sim --lang ""
expect "--silent --silent-first" $s dalmora-sim --delay 5 --si
expect "video" $s dalmora-sim --no-answer v
expect "10 11" $s dalmora-sim --partial = 1
expect "open:" $s dalmora-sim --silent-first op
expect "" $s dalmora-sim --delay ""
expect "UPPER.INI notes.txt room12.ini sub" $s dalmora-sim --link ""

# Every command and option that --help names is offered somewhere.
all_options() { # function first-words...
    local function=$1 command
    shift
    for command in "$@"; do
        # shellcheck disable=SC2086
        offered "$function" $(($(wc -w <<<"$command") + 1)) "$stub" $command -
    done | tr ' ' '\n' | sort -u
}
help_options() { # program
    "$1" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+' | sort -u
}
missing=$(comm -23 <(help_options "$cli" | grep -vx -- '--help-all') \
    <(all_options $c "" ports check download apply set state "profile init" "profile show" "profile set"))
[[ -z "$missing" ]] || { echo "FAIL: dalmora-cli --help names options not completed: $missing"; fail=1; }
commands=$("$cli" --help | sed -n '/^Commands:/,/^$/p' | grep -oE '^  [a-z]+' | sort -u | xargs)
for command in $commands; do
    [[ " $(offered $c 1 "$stub" "") " == *" $command "* ]] ||
        { echo "FAIL: command '$command' of --help is not completed"; fail=1; }
done
[[ -n "$commands" ]] || { echo "FAIL: no commands found in dalmora-cli --help"; fail=1; }
# The options that --help gives each command are offered after it (after
# each of its subcommands together, for profile).
table=$("$cli" --help | sed -n '/^Options of each command/,/^$/p' | tail -n +2)
[[ $(wc -l <<<"$table") -ge 6 ]] || { echo "FAIL: no options of each command in --help"; fail=1; }
while read -r command options; do
    [[ -n "$command" ]] || continue
    words=("$command")
    [[ "$command" == profile ]] && words=("profile init" "profile show" "profile set")
    # shellcheck disable=SC2086
    missing=$(comm -23 <(printf '%s\n' --json --quiet $options | sort -u) \
        <(all_options $c "${words[@]}"))
    [[ -z "$missing" ]] || { echo "FAIL: '$command' takes options not completed: $missing"; fail=1; }
done <<<"$table"
missing=$(comm -23 <(help_options "$sim") <(offered $s 1 dalmora-sim - | tr ' ' '\n' | sort -u))
[[ -z "$missing" ]] || { echo "FAIL: dalmora-sim --help names options not completed: $missing"; fail=1; }

# The scripts parse; the zsh one names both programs.
bash -n "$source_dir/packaging/completion/dalmora-cli.bash" || fail=1
zsh_script=$source_dir/packaging/completion/_dalmora-cli
if command -v zsh >/dev/null; then
    zsh -n "$zsh_script" || { echo "FAIL: $zsh_script is not valid zsh"; fail=1; }
else
    echo "FAIL: zsh is not installed (scripts/install-deps.sh installs it)"
    fail=1
fi
[[ $(head -n 1 "$zsh_script") == "#compdef dalmora-cli dalmora-sim" ]] ||
    { echo "FAIL: $zsh_script does not start with '#compdef dalmora-cli dalmora-sim'"; fail=1; }

if ((fail)); then
    exit 1
fi
echo "shell completion ok"
