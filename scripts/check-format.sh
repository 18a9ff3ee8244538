#!/usr/bin/env bash
# Fails when a C++ file of the project is not formatted as .clang-format says
# (clang-format 14). `make format` formats the same files.
#
# Usage: scripts/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z "$format" ]]; then
    echo "check-format: clang-format not found (apt-get install clang-format-14)" >&2
    exit 1
fi

mapfile -t files < <(scripts/code-files.sh)
if "$format" --dry-run -Werror "${files[@]}"; then
    echo "check-format: ${#files[@]} files formatted"
else
    echo "check-format: run 'make format' (or clang-format -i on the files named above)" >&2
    exit 1
fi
