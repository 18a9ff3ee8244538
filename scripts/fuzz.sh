#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (address and undefined-
# behaviour sanitizers) and runs each for a bounded time, one after the other.
#
# Usage: scripts/fuzz.sh [SECONDS] [HARNESS...]
#   SECONDS   time per harness (default 60)
#   HARNESS   codetext, receiver, settings, telnet, netname, portlock, profile,
#             frameparser (default: all)
# Environment: FUZZ_BUILD (build folder, default build-fuzz), FUZZ_ARGS (more
# libFuzzer options, e.g. "-seed=1").
#
# Each harness starts from a copy of its seed corpus in fuzz/corpus/<harness>,
# so the seeds in the repository never grow. Inputs that crash, hang or break a
# property are kept in $FUZZ_BUILD/findings/<harness>/ and the script exits 1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-60}
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
    echo "usage: $0 [SECONDS] [HARNESS...]" >&2
    exit 2
fi
harnesses=("$@")
((${#harnesses[@]})) || harnesses=(codetext receiver settings telnet netname portlock profile frameparser)

build=${FUZZ_BUILD:-build-fuzz}
scripts/install-deps.sh clang-14 libclang-rt-14-dev

cxx=$(command -v clang++ || command -v clang++-14 || true)
if [[ -z "$cxx" ]]; then
    echo "error: clang++ not found" >&2
    exit 1
fi
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 2 --target "${harnesses[@]/%/_fuzzer}"

# Working corpora and the harnesses' own files go to a private folder, on a
# memory file system where there is one (the settings harness writes a file
# on every run).
scratch_base=${TMPDIR:-/tmp}
[[ -d /dev/shm && -w /dev/shm ]] && scratch_base=/dev/shm
scratch=$(mktemp -d "$scratch_base/dalmora-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The settings harness writes and reads a file on every run: small files keep
# it fast (its long-value tokens still reach the value limit).
declare -A max_len=([codetext]=4096 [receiver]=1024 [settings]=512 [telnet]=512
    [netname]=300 [portlock]=128 [profile]=1024 [frameparser]=600)

failed=0
summary=()
for h in "${harnesses[@]}"; do
    exe="$build/${h}_fuzzer"
    if [[ ! -x "$exe" || ! -d fuzz/corpus/$h ]]; then
        echo "error: no harness named $h" >&2
        exit 2
    fi
    work="$scratch/$h"
    findings="$build/findings/$h"
    mkdir -p "$work/corpus" "$work/tmp" "$findings"
    cp fuzz/corpus/"$h"/* "$work/corpus/"
    dict=()
    [[ -f fuzz/$h.dict ]] && dict=(-dict="fuzz/$h.dict")
    log="$build/$h.log"
    touch "$work/started"

    echo "== $h: fuzzing for ${seconds}s (log: $log)"
    status=0
    # The CPU time it had as well: on a machine shared with other work the
    # executions per second of the clock say little.
    TIMEFORMAT='%U %S'
    {
        time {
            # shellcheck disable=SC2086 # FUZZ_ARGS is a list of options
            TMPDIR="$work/tmp" "$exe" "$work/corpus" "${dict[@]}" \
                -max_total_time="$seconds" -max_len="${max_len[$h]:-4096}" -timeout=10 \
                -print_final_stats=1 -artifact_prefix="$findings/" ${FUZZ_ARGS:-} \
                >"$log" 2>&1 || status=$?
        }
    } 2>"$work/cpu"
    cpu=$(awk '{ printf "%.1f", $1 + $2 }' "$work/cpu")

    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    # The coverage of the last status line: edges (cov) and features (ft).
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 | tr -s ' ' | cut -d' ' -f2,4)
    cov=${cov:-? ?}
    per_cpu=$(awk -v n="${execs:-0}" -v t="$cpu" 'BEGIN { if (t > 0) printf "%d", n / t; else print "?" }')
    line=$(printf '%-11s %10s execs %7s execs/s %7s per CPU-s (%5ss)  cov %5s  ft %6s' "$h" \
        "${execs:-?}" "${rate:-?}" "$per_cpu" "$cpu" "${cov% *}" "${cov#* }")
    if ((status != 0)); then
        failed=1
        line+="  FAILED (exit $status)"
        grep -E '^(property violated|==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -n 5 || true
        find "$findings" -type f -newer "$work/started" -printf '  finding: %p\n'
    fi
    echo "$line"
    summary+=("$line")
done

echo
echo "== fuzzing summary (${seconds}s per harness)"
printf '%s\n' "${summary[@]}"
exit "$failed"
