#!/usr/bin/env bash
# Rooms through Ansible against dalmora-sim, side by side in one run: one room
# through the desk playbook of integrations/ansible/examples (with the
# example's ansible.cfg), ROOMS rooms (ROOMS simulators) with forks 20, the
# same rooms again with nothing to send, and the shell loop of dalmora-cli
# apply over the same rooms, one after the other. The sending runs send
# everything (force), so that each figure is the time of real applies. Each
# figure is the median of RUNS runs; CPU is user + system time of the whole
# playbook (Ansible, the modules, dalmora-cli), divided by the rooms.
#
# Before the timed runs, one untimed run under strace counts what each room
# starts: module processes (Python), shells and dalmora-cli calls.
#
# Usage: scripts/bench-ansible.sh [BUILD] [RUNS]
#   BUILD  build folder (default: build); needs tools/cli/dalmora-cli and
#          tools/dalmora-sim, and ansible-playbook (Debian's ansible-core)
#   RUNS   runs of each figure (default: 3)
# Environment:
#   ROOMS   rooms of the building (default: 20)
#   BEFORE  a source tree of another version (e.g. from git archive): its
#           collection and desk example are measured too, alternating with
#           this one's in each run
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
rooms=${ROOMS:-20}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cli="$build/tools/cli/dalmora-cli"
sim="$build/tools/dalmora-sim"
[[ -x "$cli" && -x "$sim" ]] || { echo "bench-ansible: $cli or $sim is not built" >&2; exit 1; }
command -v ansible-playbook >/dev/null ||
    { echo "bench-ansible: ansible-playbook is missing (scripts/install-deps.sh ansible-core)" >&2; exit 1; }

work=$(mktemp -d)
sim_pids=()
cleanup() {
    for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
exec 3>&2

labels=(now)
trees=("$source_dir")
if [[ -n "${BEFORE:-}" ]]; then
    labels=(before now)
    trees=("$(cd "$BEFORE" && pwd)" "$source_dir")
fi

# Each version: its collection, and its desk example's ansible.cfg with the
# bench's folders (the inventory is given on the command line).
for i in "${!labels[@]}"; do
    label=${labels[$i]} tree=${trees[$i]}
    mkdir -p "$work/$label/collections/ansible_collections/dalmora"
    ln -s "$tree/integrations/ansible" "$work/$label/collections/ansible_collections/dalmora/rooms"
    sed -e '/^inventory *=/d' \
        -e "s|^\[defaults\]|[defaults]\nlocal_tmp = $work/$label/tmp\ninterpreter_python = /usr/bin/python3\nretry_files_enabled = false|" \
        "$tree/integrations/ansible/examples/desk/ansible.cfg" >"$work/$label/ansible.cfg"
done
mkdir -p "$work/profiles"
export XDG_STATE_HOME="$work/state" ANSIBLE_NOCOLOR=1
export PATH="$(dirname "$cli"):$PATH"

{
    echo "[rooms]"
    for i in $(seq -f %02g 1 "$rooms"); do
        "$sim" --link "$work/room$i" >"$work/room$i.log" 2>&1 &
        sim_pids+=($!)
        echo "room$i ansible_connection=local dalmora_port=$work/room$i open_code=\"7E 01 $i\" close_code=\"7E 02 $i\""
    done
    echo "[rooms:vars]"
    echo "video_code=\"7E 03\""
    echo "computer_code=\"7E 04\""
    echo "dalmora_profile_dir=$work/profiles"
    echo "dalmora_retries=0"
} >"$work/inventory.ini"
for i in $(seq -f %02g 1 "$rooms"); do
    for _ in $(seq 100); do [[ -L "$work/room$i" ]] && break; sleep 0.05; done
done

ms() { date +%s%3N; }
# median of the numbers on standard input
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# play LABEL LIMIT [ARG...]: the desk playbook of LABEL's version
play() {
    local label=$1 limit=$2 tree
    shift 2
    for i in "${!labels[@]}"; do [[ ${labels[$i]} == "$label" ]] && tree=${trees[$i]}; done
    ANSIBLE_CONFIG="$work/$label/ansible.cfg" ANSIBLE_COLLECTIONS_PATH="$work/$label/collections" \
        ANSIBLE_HOME="$work/$label/ansible-home" \
        ansible-playbook -i "$work/inventory.ini" -f 20 --limit "$limit" "$@" \
        "$tree/integrations/ansible/examples/desk/site.yml" >"$work/play.out" 2>&1 ||
        { cat "$work/play.out" >&3; exit 1; }
}
# timed VAR LABEL LIMIT [ARG...]: appends "wall-ms cpu-ms" of one play to VAR
timed() {
    local var=$1 t cpu
    shift
    t=$(ms)
    { TIMEFORMAT='%3U %3S'; time play "$@"; } 2>"$work/time.out"
    t=$(($(ms) - t))
    cpu=$(awk '{printf "%d", ($1 + $2) * 1000}' "$work/time.out")
    eval "$var+=(\"$t $cpu\")"
}

# The profiles, once; then what each room starts, counted with nothing to
# send (and everything sent) under strace.
for label in "${labels[@]}"; do
    play "$label" all -e dalmora_force=true
done
count_line() { # label arg...
    local label=$1 trace="$work/trace"
    shift
    rm -f "$trace"
    strace -f -qq -e trace=execve -e signal=none -o "$trace" \
        bash -c "$(declare -f play); $(declare -p labels trees work); play $label all $*" ||
        { echo "bench-ansible: strace failed" >&2; exit 1; }
    awk -v rooms="$rooms" '
        / execve\(/ && !/ = -1 / {
            split($0, a, "\""); n = split(a[2], p, "/"); name = p[n]
            if (name ~ /^python3/) py++
            if (name == "sh") sh++
            if (name == "dalmora-cli") cli++
            all++
        }
        END { printf "%5.1f processes, %4.1f module Pythons, %4.1f shells, %4.1f dalmora-cli calls a room", all / rooms, py / rooms, sh / rooms, cli / rooms }' "$trace"
}
if command -v strace >/dev/null; then
    echo "== what one room starts ($rooms rooms, desk playbook; execve under strace)"
    for label in "${labels[@]}"; do
        printf '  %-6s nothing to send: %s\n' "$label" "$(count_line "$label")"
        printf '  %-6s all sent:         %s\n' "$label" "$(count_line "$label" -e dalmora_force=true)"
    done
else
    echo "== what one room starts: skipped (strace is missing)"
fi

declare -A one twenty idle
for label in "${labels[@]}"; do one[$label]="" twenty[$label]="" idle[$label]=""; done
loop=()
for _ in $(seq "$runs"); do
    for label in "${labels[@]}"; do
        r1=() rn=() ri=()
        timed r1 "$label" room01 -e dalmora_force=true
        timed rn "$label" all -e dalmora_force=true
        timed ri "$label" all
        one[$label]+="${r1[0]};" twenty[$label]+="${rn[0]};" idle[$label]+="${ri[0]};"
    done
    t=$(ms)
    for i in $(seq -f %02g 1 "$rooms"); do
        "$cli" apply --port "$work/room$i" --profile "$work/profiles/room$i.ini" --quiet || exit 1
    done
    loop+=($(($(ms) - t)))
done
# field F (1 wall, 2 cpu) of the median by wall time of the runs in "w c;w c;"
pick() { tr ';' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk -v f="$2" '{a[NR]=$f} END {print a[int((NR+1)/2)]}'; }
loop_ms=$(printf '%s\n' "${loop[@]}" | median)
frames=$(cat "$work"/room*.log | grep -c '^<- ' || true)

echo "== rooms through Ansible (desk playbook and its ansible.cfg, forks 20; median of $runs runs;" \
    "load average before: $(cut -d' ' -f1-3 /proc/loadavg))"
for label in "${labels[@]}"; do
    one_ms=$(pick "${one[$label]}" 1)
    n_ms=$(pick "${twenty[$label]}" 1)
    n_cpu=$(pick "${twenty[$label]}" 2)
    i_ms=$(pick "${idle[$label]}" 1)
    i_cpu=$(pick "${idle[$label]}" 2)
    printf '  %-6s one room, sent:               %6d ms\n' "$label" "$one_ms"
    printf '  %-6s %d rooms, sent:               %6d ms  (%s x one room; goal: at most 3 x), CPU %d ms a room\n' \
        "$label" "$rooms" "$n_ms" "$(awk -v a="$n_ms" -v b="$one_ms" 'BEGIN {printf "%.2f", a / b}')" \
        $((n_cpu / rooms))
    printf '  %-6s %d rooms, nothing to send:    %6d ms  CPU %d ms a room\n' "$label" "$rooms" "$i_ms" \
        $((i_cpu / rooms))
done
printf '  %d rooms, shell loop of apply:      %6d ms\n' "$rooms" "$loop_ms"
echo "  frames the simulators received: $frames"
