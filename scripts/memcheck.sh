#!/usr/bin/env bash
# Runs the core test suites (protocol, serial, settings) of a build folder under
# valgrind's memcheck: any invalid access, use of uninitialised memory, bad
# free or definite/possible leak fails the run.
#
# Usage: scripts/memcheck.sh [BUILD]   (default: build)
# Logs go to BUILD/memcheck/<suite>.log. Exits 1 when any suite fails or
# valgrind reports an error, 2 when there is nothing to run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$root/$build"

"$root/scripts/install-deps.sh" valgrind

suites=()
for dir in protocol serial settings; do
    for exe in "$build/tests/$dir"/test_*; do
        [[ -f "$exe" && -x "$exe" && "$exe" != *.cmake ]] && suites+=("$exe")
    done
done
if ((${#suites[@]} == 0)); then
    echo "error: no test programs under $build/tests/{protocol,serial,settings}; build them first" >&2
    exit 2
fi

logs="$build/memcheck"
mkdir -p "$logs"
failed=0
for exe in "${suites[@]}"; do
    name=$(basename "$exe")
    extra=()
    # This suite replaces operator new/delete with malloc/free to count
    # allocations; valgrind puts its own operator new in place, so the pairs
    # look mismatched to it. Every other check stays on.
    [[ "$name" == test_tick_alloc ]] && extra=(--show-mismatched-frees=no)
    log="$logs/$name.log"
    start=$SECONDS
    status=0
    valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,possible \
        --num-callers=30 "${extra[@]}" "$exe" --gtest_brief=1 >"$log" 2>&1 || status=$?
    errors=$(sed -n 's/^==[0-9]*== ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -n 1)
    if ((status == 0)); then
        printf '%-18s ok      %3ds  valgrind errors: %s\n' "$name" $((SECONDS - start)) "${errors:-?}"
    else
        failed=1
        printf '%-18s FAILED  %3ds  valgrind errors: %s (exit %d, log: %s)\n' \
            "$name" $((SECONDS - start)) "${errors:-?}" "$status" "$log"
        grep -E '^==[0-9]+== (Invalid|Conditional|Mismatched|Use of|Syscall param|[0-9,]+ bytes in)|^\[  FAILED  \]' \
            "$log" | head -n 10 || true
    fi
done
exit "$failed"
