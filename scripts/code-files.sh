#!/usr/bin/env bash
# The project's C++ files, one a line, relative to the top: every .cpp and .h
# in the code folders, new files not yet added to git included. The format
# check and `make format` use this list.
set -euo pipefail
cd "$(dirname "$0")/.."
find app protocol serial settings tools tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) |
    LC_ALL=C sort
