#!/usr/bin/env bash
# A sentence of dalmora-cli must have the same placeholders in its Chinese as
# in its English: one that drops a part does not build, with the sentence's
# own error; one in step builds.
# Usage: check-sentences.sh BUILD_DIR
set -uo pipefail
build=$1
if ! out=$(cmake --build "$build" --target cli_sentence_in_step 2>&1); then
    echo "FAIL: a sentence in step does not build:"
    echo "$out"
    exit 1
fi
if out=$(cmake --build "$build" --target cli_sentence_dropped 2>&1); then
    echo "FAIL: a sentence whose Chinese drops %2 was built"
    exit 1
fi
if ! grep -q "must have the same %n as its English" <<<"$out"; then
    echo "FAIL: the build failed for another reason:"
    echo "$out"
    exit 1
fi
echo "a Chinese text that drops a placeholder does not build"
