#!/usr/bin/env bash
# Whole-program figures of the desktop program on a private virtual X server,
# side by side with a comparable Qt serial program (CuteCom):
#   - start-up from the spawn to the main window mapped (median of the runs)
#   - resident memory one second after the window is mapped
#   - CPU share over an idle window with the port closed, and with the
#     simulator's port opened through the window's own button
# and the budgets that these figures must meet.
#
# Usage: scripts/bench-app.sh [BUILD] [IDLE_SECONDS]
#   BUILD         build folder (default: build); needs app/dalmora and
#                 tools/dalmora-sim; bench/appwatch is compiled here when absent
#   IDLE_SECONDS  length of each idle window (default: 20)
# Environment: BENCH_APP_RUNS (start-up runs per program, default 5);
#   BENCH_APP_PEER (the comparable program, default cutecom; "none" skips it).
#
# Exits 0 when the figures were measured, whether or not a budget is met
# ("over budget" is printed); non-zero only when something cannot be measured.
set -uo pipefail

build=${1:-build}
idle=${2:-20}
runs=${BENCH_APP_RUNS:-5}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

app="$build/app/dalmora"
sim="$build/tools/dalmora-sim"
title_app="中央控制系统"
# The English windows (dalmora --lang en), measured for start-up beside them.
title_app_en="Central Control System"
title_peer="CuteCom"
# The open/close button: client (37,200), 73x25; its middle.
click_x=73
click_y=212

# Reference figures of the comparable program on this kind of machine.
ref_peer_startup_ms=55
ref_peer_rss_mib=35
idle_budget_pct=0.1

die() {
    echo "bench-app: $*" >&2
    exit 1
}

[[ "$idle" =~ ^[0-9]+([.][0-9]+)?$ ]] || die "idle seconds must be a number, not '$idle'"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "BENCH_APP_RUNS must be a positive whole number"
for p in "$app" "$sim"; do
    [[ -x "$p" ]] || die "$p is not built"
done

# The X server, the clicker and the comparable program: install what is
# missing (the install script does nothing when all is there).
need_install=0
for tool in Xvfb xdotool cutecom; do
    command -v "$tool" >/dev/null 2>&1 || need_install=1
done
if ((need_install)); then
    "$root/scripts/install-deps.sh" cutecom >&2 ||
        echo "bench-app: could not install everything; measuring what can be measured" >&2
fi
command -v Xvfb >/dev/null 2>&1 || die "Xvfb is not installed"
have_xdotool=0
command -v xdotool >/dev/null 2>&1 && have_xdotool=1
peer_name=${BENCH_APP_PEER:-cutecom}
peer=
[[ "$peer_name" != none ]] && peer=$(command -v "$peer_name" 2>/dev/null || true)

work=$(mktemp -d "${TMPDIR:-/tmp}/dalmora-bench.XXXXXX")
xvfb_pid=
sim_pid=
# shellcheck disable=SC2317 # called through the trap
cleanup() {
    [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

appwatch="$build/bench/appwatch"
if [[ ! -x "$appwatch" ]]; then
    appwatch="$work/appwatch"
    g++ -std=c++20 -O2 "$root/bench/appwatch.cpp" -o "$appwatch" -lX11 ||
        die "cannot build appwatch (needs g++ and libx11-dev)"
fi

# A private X server on a display number that it picks itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
for _ in $(seq 1 100); do
    display=$(tr -dc '0-9' <"$work/display" 2>/dev/null)
    [[ -n "$display" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
[[ -n "$display" ]] || { cat "$work/xvfb.log" >&2; die "Xvfb did not start"; }
export DISPLAY=":$display"

# Private settings and runtime folders: the user's own are never touched.
export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fresh_settings() {
    rm -rf "$XDG_CONFIG_HOME"
    mkdir -p "$XDG_CONFIG_HOME"
}

# figure KEY: the value of KEY=... in the output of appwatch ($out).
figure() { awk -F= -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) exit; if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure NAME TITLE [appwatch options] -- COMMAND: runs appwatch, sets $out.
measure() {
    local name=$1 title=$2
    shift 2
    fresh_settings
    if ! out=$("$appwatch" --title "$title" "$@"); then
        echo "bench-app: could not measure $name:" >&2
        return 1
    fi
}

failed=0
declare -A start_ms start_cpu rss

# (a), (b): start-up and memory, one discarded warm-up run each, then the
# programs in turn so that a busy moment of the machine touches both.
programs=(dalmora dalmora_en)
[[ -n "$peer" ]] && programs+=(cutecom)
declare -A cmd title args
cmd[dalmora]=$app
title[dalmora]=$title_app
args[dalmora]="--lang zh" # the design's Chinese, whatever the desktop's language
cmd[dalmora_en]=$app
title[dalmora_en]=$title_app_en
args[dalmora_en]="--lang en"
cmd[cutecom]=$peer
title[cutecom]=$title_peer
for p in "${programs[@]}"; do
    # shellcheck disable=SC2086 # the arguments are plain words
    measure "$p" "${title[$p]}" --settle 0 -- "${cmd[$p]}" ${args[$p]:-} >/dev/null || true
done
for ((i = 1; i <= runs; i++)); do
    for p in "${programs[@]}"; do
        # shellcheck disable=SC2086 # the arguments are plain words
        if measure "$p" "${title[$p]}" --settle 1 -- "${cmd[$p]}" ${args[$p]:-}; then
            start_ms[$p]+="$(figure startup_ms) "
            start_cpu[$p]+="$(figure startup_cpu_ms) "
            rss[$p]+="$(figure rss_mib) "
        else
            failed=1
        fi
    done
done

# (c): idle with the port closed.
declare -A idle_pct idle_ns idle_wake
idle_run() { # KEY NAME TITLE [options] -- COMMAND
    local key=$1
    shift
    if measure "$@"; then
        idle_pct[$key]=$(figure idle_cpu_pct)
        idle_ns[$key]=$(figure idle_cpu_ns_pct)
        idle_wake[$key]=$(figure idle_wakeups_per_s)
    else
        failed=1
    fi
}
idle_run dalmora_closed dalmora "$title_app" --idle "$idle" -- "$app" --lang zh
[[ -n "$peer" ]] && idle_run cutecom_closed cutecom "$title_peer" --idle "$idle" -- "$peer"

# (d): idle with the simulator's port opened through the window's button.
open_note=
if ((have_xdotool)); then
    "$sim" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    device=
    for _ in $(seq 1 100); do
        device=$(head -n 1 "$work/sim.log" 2>/dev/null || true)
        [[ "$device" == /dev/* ]] && break
        sleep 0.05
    done
    if [[ "$device" == /dev/* ]]; then
        # Clicks the button, waits until the program holds the device, then
        # lets it settle for a second before the idle window.
        cat >"$work/open-port.sh" <<EOF
xdotool mousemove --window "\$APPWATCH_WINDOW" $click_x $click_y click 1 || exit 1
for _ in \$(seq 1 50); do
    for fd in /proc/\$APPWATCH_PID/fd/*; do
        if [ "\$(readlink "\$fd")" = "$device" ]; then
            sleep 1
            exit 0
        fi
    done
    sleep 0.1
done
echo "bench-app: the program did not open $device after the click" >&2
exit 1
EOF
        fresh_settings
        printf '[COM]\r\nCOM=%s\r\n' "$device" >"$XDG_CONFIG_HOME/Dalmora.ini"
        if out=$("$appwatch" --title "$title_app" --idle "$idle" \
            --after-map "sh '$work/open-port.sh'" -- "$app" --lang zh); then
            idle_pct[dalmora_open]=$(figure idle_cpu_pct)
            idle_ns[dalmora_open]=$(figure idle_cpu_ns_pct)
            idle_wake[dalmora_open]=$(figure idle_wakeups_per_s)
        else
            echo "bench-app: could not measure dalmora with the port open" >&2
            failed=1
        fi
    else
        echo "bench-app: the simulator did not start" >&2
        cat "$work/sim.log" >&2
        failed=1
    fi
    kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    sim_pid=
else
    open_note="not measured: xdotool is not installed"
    failed=1
fi

# ---------------------------------------------------------------- report
na() { [[ -n "${1:-}" ]] && echo "$1" || echo "-"; }
# verdict VALUE OP LIMIT: "ok" or "over budget" ("-" when a side is missing).
verdict() {
    [[ -n "$1" && -n "$3" ]] || { echo "-"; return; }
    awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN {
        ok = (op == "<=") ? (v <= l) : (v < l); print ok ? "ok" : "over budget" }'
}
half() { [[ -n "${1:-}" ]] && awk -v v="$1" 'BEGIN { printf "%.1f\n", v / 2 }'; }

d_start=$(median <<<"${start_ms[dalmora]:-}")
e_start=$(median <<<"${start_ms[dalmora_en]:-}")
c_start=$(median <<<"${start_ms[cutecom]:-}")
d_cpu=$(median <<<"${start_cpu[dalmora]:-}")
c_cpu=$(median <<<"${start_cpu[cutecom]:-}")
d_rss=$(median <<<"${rss[dalmora]:-}")
c_rss=$(median <<<"${rss[cutecom]:-}")
start_budget=$(half "$c_start")
ref_start_budget=$(half "$ref_peer_startup_ms")

echo "== whole-program figures: Xvfb $DISPLAY 1280x1024x24, $runs start-ups each, ${idle} s idle windows"
[[ -n "$peer" ]] || echo "   (CuteCom not measured: the comparison uses the reference figures only)"
echo "   start-up ms, dalmora: ${start_ms[dalmora]:-none}"
echo "   start-up ms, dalmora --lang en: ${start_ms[dalmora_en]:-none}"
echo "   start-up ms, cutecom: ${start_ms[cutecom]:-none}"
fmt='%-38s %10s %10s  %-30s %s\n'
# shellcheck disable=SC2059
{
    printf "$fmt" "figure" "dalmora" "cutecom" "budget" "verdict"
    printf "$fmt" "start-up to mapped, median ms" "$(na "$d_start")" "$(na "$c_start")" \
        "<= $(na "$start_budget") (half of cutecom)" "$(verdict "$d_start" "<=" "$start_budget")"
    printf "$fmt" "" "" "$ref_peer_startup_ms (ref.)" \
        "<= $ref_start_budget (half of reference)" "$(verdict "$d_start" "<=" "$ref_start_budget")"
    printf "$fmt" "start-up in English, median ms" "$(na "$e_start")" "" \
        "<= $(na "$start_budget") (half of cutecom)" "$(verdict "$e_start" "<=" "$start_budget")"
    printf "$fmt" "start-up CPU time, median ms" "$(na "$d_cpu")" "$(na "$c_cpu")" "" ""
    printf "$fmt" "resident memory after start, MiB" "$(na "$d_rss")" "$(na "$c_rss")" \
        "<= $(na "$c_rss") (cutecom)" "$(verdict "$d_rss" "<=" "$c_rss")"
    printf "$fmt" "" "" "$ref_peer_rss_mib (ref.)" \
        "<= $ref_peer_rss_mib (reference)" "$(verdict "$d_rss" "<=" "$ref_peer_rss_mib")"
    printf "$fmt" "idle CPU, port closed, % of a core" "$(na "${idle_pct[dalmora_closed]:-}")" \
        "$(na "${idle_pct[cutecom_closed]:-}")" "< $idle_budget_pct" \
        "$(verdict "${idle_pct[dalmora_closed]:-}" "<" "$idle_budget_pct")"
    printf "$fmt" "  (scheduler run time, %)" "$(na "${idle_ns[dalmora_closed]:-}")" \
        "$(na "${idle_ns[cutecom_closed]:-}")" "" ""
    printf "$fmt" "  (wake-ups per second)" "$(na "${idle_wake[dalmora_closed]:-}")" \
        "$(na "${idle_wake[cutecom_closed]:-}")" "" ""
    printf "$fmt" "idle CPU, port open, % of a core" "$(na "${idle_pct[dalmora_open]:-}")" "-" \
        "< $idle_budget_pct" "$(verdict "${idle_pct[dalmora_open]:-}" "<" "$idle_budget_pct")"
    printf "$fmt" "  (scheduler run time, %)" "$(na "${idle_ns[dalmora_open]:-}")" "-" "" ""
    printf "$fmt" "  (wake-ups per second)" "$(na "${idle_wake[dalmora_open]:-}")" "-" "" ""
}
[[ -n "$open_note" ]] && echo "   port open: $open_note"
echo "   whole download <= 4 pauses + 30 ms: see bench_conversation's figures"

if ((failed)); then
    echo "bench-app: some figures could not be measured" >&2
    exit 1
fi
exit 0
