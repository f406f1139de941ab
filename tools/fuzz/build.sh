#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# outside the normal build:
#   osc_fuzz      the OSC packet parser (no framework code)
#   session_fuzz  the session reader: the bytes of a session file read as the program reads
#                 them, written, read back and written again (with the framework's core module,
#                 compiled here once with the same instrumentation)
# Run them with e.g.
#   tools/fuzz/build.sh
#   build-fuzz/osc_fuzz -max_total_time=300 build-fuzz/corpus
#   ASAN_OPTIONS=malloc_fill_byte=48 build-fuzz/session_fuzz -dict=tools/fuzz/session.dict \
#     -max_total_time=600 build-fuzz/session-corpus
# malloc_fill_byte=48 fills new memory with the digit 0 instead of 0xbe: a parser that reads on
# past the end of a text into the spare bytes of the text's buffer then keeps reading digits
# out of the allocation, where AddressSanitizer sees it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${TALVOR_FUZZ_DIR:-$here/build-fuzz}"
mkdir -p "$out/corpus" "$out/session-corpus"

flags=(-std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined)

clang++ "${flags[@]}" -fsanitize=fuzzer \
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

# The framework's core module, as the program configures it, instrumented like the target so
# that the fuzzer sees (and the sanitizers watch) the framework's JSON parser too.
juce_modules="${TALVOR_JUCE_MODULES:-/usr/share/juce/modules}"
juce_flags=(-I "$juce_modules" -DJUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 -DJUCE_STANDALONE_APPLICATION=1
            -DJUCE_USE_CURL=0 -DJUCE_MODULE_AVAILABLE_juce_core=1 -DJUCE_DISPLAY_SPLASH_SCREEN=0)
if [ ! -f "$out/juce_core.o" ] || [ "$juce_modules/juce_core/juce_core.cpp" -nt "$out/juce_core.o" ]; then
  clang++ "${flags[@]}" -fsanitize=fuzzer-no-link -w "${juce_flags[@]}" \
    -c "$juce_modules/juce_core/juce_core.cpp" -o "$out/juce_core.o"
fi

clang++ "${flags[@]}" -fsanitize=fuzzer "${juce_flags[@]}" -I "$here/src" \
  "$here/tools/fuzz/session_fuzz.cpp" \
  "$here/src/platform/JsonParse.cpp" "$here/src/platform/UuidText.cpp" "$here/src/platform/MixerTypes.cpp" \
  "$here/src/session/JsonText.cpp" "$here/src/session/SessionFormat.cpp" "$here/src/session/SessionModel.cpp" \
  "$here/src/timecode/SongModel.cpp" "$here/src/timecode/VarConversion.cpp" \
  "$out/juce_core.o" -lz -lpthread -ldl -lrt \
  -o "$out/session_fuzz"

# Seeds: sessions as TALVOR writes them and the damaged texts found before.
cp "$here/tools/fuzz/session-seeds/"* "$out/session-corpus/"

echo "$out/osc_fuzz"
echo "$out/session_fuzz"
