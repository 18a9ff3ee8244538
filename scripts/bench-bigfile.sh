#!/usr/bin/env bash
# A settings file of 16 MiB (the largest that is read: blank lines after a
# valid code set), against one of the same code set alone:
#   - `dalmora-cli profile show` and `profile set`: CPU time and peak memory
#     (GNU time)
#   - the desktop program's start-up with it as Dalmora.ini: CPU time until
#     the main window is mapped, and the peak of its resident memory until
#     half a second later (appwatch, on a private Xvfb)
# each as the figure for the big file and its excess over the small one, with
# the budget: under 1 CPU-second and under 100 MiB above the small file's.
#
# Usage: scripts/bench-bigfile.sh [BUILD]
# Exits 0 when the figures were measured, whether or not a budget is met
# ("over budget" is printed); non-zero only when something cannot be measured.
set -uo pipefail

build=${1:-build}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
cli="$build/tools/cli/dalmora-cli"
app="$build/app/dalmora"
cpu_budget_ms=1000
mem_budget_mib=100

die() {
    echo "bench-bigfile: $*" >&2
    exit 1
}
[[ -x "$cli" ]] || die "$cli is not built"

work=$(mktemp -d "${TMPDIR:-/tmp}/dalmora-bigfile.XXXXXX")
xvfb_pid=
cleanup() {
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

option=$'[Option]\r\nOpen=7E 01\r\nClose=7E 02\r\nVideo=7E 03\r\nRgb=7E 04\r\nBaudRate=9600\r\nParity=0\r\n'
printf '%s' "$option" >"$work/small.ini"
{
    printf '%s' "$option"
    head -c $((16 * 1024 * 1024 - ${#option})) /dev/zero | tr '\0' '\n'
} >"$work/big.ini"

# usage COMMAND...: "CPU_MS MAX_RSS_KIB" of one run, by GNU time.
[[ -x /usr/bin/time ]] || "$root/scripts/install-deps.sh" time >&2 ||
    die "GNU time (Debian package time) is not installed"
usage() {
    /usr/bin/time -f '%U %S %M' -o "$work/usage" "$@" >/dev/null 2>&1
    awk '{ printf "%d %d\n", ($1 + $2) * 1000, $3 }' "$work/usage"
}

over=0
verdict() { # CPU_MS EXTRA_MIB
    if (($1 < cpu_budget_ms)) && (($(printf '%.0f' "$2") < mem_budget_mib)); then
        echo "within budget"
    else
        over=1
        echo "OVER BUDGET"
    fi
}

echo "== a 16 MiB settings file (budget: under ${cpu_budget_ms} ms CPU and ${mem_budget_mib} MiB above a small file's)"
for what in "profile show" "profile set"; do
    extra=()
    [[ "$what" == "profile set" ]] && extra=(Rgb "7E 05")
    cp "$work/small.ini" "$work/s.ini"
    cp "$work/big.ini" "$work/b.ini"
    # shellcheck disable=SC2086 # the two words of the command
    read -r small_ms small_kib < <(usage "$cli" $what "$work/s.ini" "${extra[@]}")
    # shellcheck disable=SC2086
    read -r big_ms big_kib < <(usage "$cli" $what "$work/b.ini" "${extra[@]}")
    extra_mib=$(awk -v b="$big_kib" -v s="$small_kib" 'BEGIN { printf "%.1f", (b - s) / 1024 }')
    printf '%-26s %6d ms CPU  %7.1f MiB peak  (+%s MiB over the small file: %d ms, %.1f MiB)  %s\n' \
        "dalmora-cli $what" "$big_ms" "$(awk -v k="$big_kib" 'BEGIN { print k / 1024 }')" \
        "$extra_mib" "$small_ms" "$(awk -v k="$small_kib" 'BEGIN { print k / 1024 }')" \
        "$(verdict "$big_ms" "$extra_mib")"
done

if [[ ! -x "$app" ]] || ! command -v Xvfb >/dev/null 2>&1; then
    echo "window start-up with a 16 MiB Dalmora.ini: skipped (needs $app and Xvfb)"
    exit 0
fi
appwatch="$build/bench/appwatch"
if [[ ! -x "$appwatch" ]]; then
    appwatch="$work/appwatch"
    g++ -std=c++20 -O2 "$root/bench/appwatch.cpp" -o "$appwatch" -lX11 ||
        die "cannot build appwatch (needs g++ and libx11-dev)"
fi
: >"$work/display"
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
export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# window FILE: "CPU_MS RSS_MIB" of a start-up with FILE as Dalmora.ini; the
# median of three.
window() {
    local cpus=() rsses=() out
    for _ in 1 2 3; do
        cp "$1" "$XDG_CONFIG_HOME/Dalmora.ini"
        out=$("$appwatch" --title "中央控制系统" --timeout 120 --settle 0.5 -- "$app" --lang zh) || return 1
        cpus+=("$(awk -F= '$1 == "startup_cpu_ms" { print $2 }' <<<"$out")")
        rsses+=("$(awk -F= '$1 == "rss_peak_mib" { print $2 }' <<<"$out")")
    done
    printf '%s %s\n' "$(printf '%s\n' "${cpus[@]}" | sort -g | sed -n 2p)" \
        "$(printf '%s\n' "${rsses[@]}" | sort -g | sed -n 2p)"
}
window "$work/small.ini" >/dev/null # warm-up
read -r small_cpu small_rss < <(window "$work/small.ini") || die "the window did not come up"
read -r big_cpu big_rss < <(window "$work/big.ini") || die "the window did not come up"
extra_mib=$(awk -v b="$big_rss" -v s="$small_rss" 'BEGIN { printf "%.1f", b - s }')
printf '%-26s %6.0f ms CPU  %7.1f MiB peak  (+%s MiB over the small file: %.0f ms, %.1f MiB)  %s\n' \
    "window start-up" "$big_cpu" "$big_rss" "$extra_mib" "$small_cpu" "$small_rss" \
    "$(verdict "$(printf '%.0f' "$big_cpu")" "$extra_mib")"
exit 0
