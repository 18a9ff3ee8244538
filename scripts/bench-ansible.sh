#!/usr/bin/env bash
# Rooms through Ansible against dalmora-sim, side by side in one run: one room
# through the desk playbook of integrations/ansible/examples, twenty rooms
# (twenty simulators) with forks 20, and the shell loop of dalmora-cli apply
# over the same twenty rooms, one after the other. Every run sends (force),
# so that each figure is the time of real applies. Each figure is the median
# of RUNS runs.
#
# Usage: scripts/bench-ansible.sh [BUILD] [RUNS]
#   BUILD  build folder (default: build); needs tools/cli/dalmora-cli and
#          tools/dalmora-sim, and ansible-playbook (Debian's ansible-core)
#   RUNS   runs of each figure (default: 3)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
rooms=20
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

mkdir -p "$work/collections/ansible_collections/dalmora" "$work/profiles"
ln -s "$source_dir/integrations/ansible" "$work/collections/ansible_collections/dalmora/rooms"
cat >"$work/ansible.cfg" <<EOT
[defaults]
local_tmp = $work/tmp
interpreter_python = /usr/bin/python3
retry_files_enabled = false
EOT
export ANSIBLE_CONFIG="$work/ansible.cfg" ANSIBLE_COLLECTIONS_PATH="$work/collections"
export ANSIBLE_HOME="$work/ansible-home" XDG_STATE_HOME="$work/state" ANSIBLE_NOCOLOR=1
export PATH="$(dirname "$cli"):$PATH"

{
    echo "[rooms]"
    for i in $(seq -w 1 $rooms); do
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
for i in $(seq -w 1 $rooms); do
    for _ in $(seq 100); do [[ -L "$work/room$i" ]] && break; sleep 0.05; done
done

site="$source_dir/integrations/ansible/examples/desk/site.yml"
ms() { date +%s%3N; }
# median of the numbers on standard input
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
play() { # forks limit
    ansible-playbook -i "$work/inventory.ini" -f "$1" --limit "$2" -e dalmora_force=true "$site" \
        >"$work/play.out" 2>&1 || { cat "$work/play.out" >&2; exit 1; }
}
# The profiles, once, so that the shell loop has them too.
play 20 all

one=() twenty=() loop=()
for _ in $(seq "$runs"); do
    t=$(ms); play 1 room01; one+=($(($(ms) - t)))
    t=$(ms); play 20 all; twenty+=($(($(ms) - t)))
    t=$(ms)
    for i in $(seq -w 1 $rooms); do
        "$cli" apply --port "$work/room$i" --profile "$work/profiles/room$i.ini" --quiet || exit 1
    done
    loop+=($(($(ms) - t)))
done
one_ms=$(printf '%s\n' "${one[@]}" | median)
twenty_ms=$(printf '%s\n' "${twenty[@]}" | median)
loop_ms=$(printf '%s\n' "${loop[@]}" | median)
frames=$(cat "$work"/room*.log | grep -c '^<- ' || true)

echo "== rooms through Ansible (desk playbook, every room sent; median of $runs runs)"
printf '  one room, playbook:               %6d ms\n' "$one_ms"
printf '  %d rooms, playbook, forks 20:     %6d ms  (%s x one room; goal: at most 3 x)\n' \
    "$rooms" "$twenty_ms" "$(awk -v a="$twenty_ms" -v b="$one_ms" 'BEGIN {printf "%.2f", a / b}')"
printf '  %d rooms, shell loop of apply:    %6d ms\n' "$rooms" "$loop_ms"
echo "  frames the simulators received: $frames"
