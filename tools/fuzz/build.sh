#!/usr/bin/env bash
# Builds the OSC parser fuzz target with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, outside the normal build. Run it with e.g.
#   tools/fuzz/build.sh && build-fuzz/osc_fuzz -max_total_time=300 build-fuzz/corpus
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${TALVOR_FUZZ_DIR:-$here/build-fuzz}"
mkdir -p "$out/corpus"

clang++ -std=c++17 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$here/src" \
  "$here/tools/fuzz/osc_fuzz.cpp" "$here/src/control/OSC.cpp" \
  -o "$out/osc_fuzz"

# A few real packets as seeds (liblo's encoder when it is installed).
if command -v oscsend >/dev/null; then
  oscsend - /xremote > "$out/corpus/xremote"
  oscsend - /ch/1/mute i 1 > "$out/corpus/int"
  oscsend - /dca/15/fdr f 0.75 > "$out/corpus/float"
  oscsend - /ch/1/config/name s Vox > "$out/corpus/string"
  oscsend - /x iTFs 1 a > "$out/corpus/mixed"
  oscsend - /x ihi 1 2 3 > "$out/corpus/unsupported"
fi
echo "$out/osc_fuzz"
