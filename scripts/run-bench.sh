#!/usr/bin/env bash
# Runs every benchmark program of the build folder given as $1.
set -euo pipefail
build=${1:-build}
found=0
for b in "$build"/bench/bench_*; do
    [[ -x "$b" && -f "$b" ]] || continue
    found=1
    echo "== $(basename "$b")"
    "$b" --benchmark_min_time=0.2
done
((found)) || echo "no benchmark programs in $build/bench"

if [[ -x "$build/app/dalmora" && -x "$build/tools/dalmora-sim" ]]; then
    "$(dirname "$0")/bench-app.sh" "$build"
else
    echo "== whole-program figures: skipped ($build/app/dalmora is not built)"
fi

if [[ -x "$build/tools/cli/dalmora-cli" ]]; then
    "$(dirname "$0")/bench-bigfile.sh" "$build"
else
    echo "== a 16 MiB settings file: skipped (dalmora-cli is not built)"
fi

if [[ -x "$build/tools/cli/dalmora-cli" && -x "$build/tools/dalmora-sim" ]]; then
    # BENCH_BASELINE_CLI: another dalmora-cli to time room for room beside it.
    "$(dirname "$0")/bench-cli.sh" "$build" 10 "${BENCH_BASELINE_CLI:-}"
else
    echo "== time per room: skipped (dalmora-cli or dalmora-sim is not built)"
fi

if [[ -x "$build/tools/cli/dalmora-cli" && -x "$build/tools/dalmora-sim" ]] &&
    command -v ansible-playbook >/dev/null; then
    "$(dirname "$0")/bench-ansible.sh" "$build"
else
    echo "== rooms through Ansible: skipped (dalmora-cli, dalmora-sim or ansible-playbook missing)"
fi
