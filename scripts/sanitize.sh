#!/usr/bin/env bash
# Builds TALVOR with a sanitizer (clang) in a folder of its own and runs the tests under it.
# Not part of CI; run it whenever a change touches threads or files.
#
#   bash scripts/sanitize.sh address [ctest arguments]   # AddressSanitizer + UBSan, LeakSanitizer
#   bash scripts/sanitize.sh thread  [ctest arguments]   # ThreadSanitizer
#
# e.g. bash scripts/sanitize.sh thread -L 'unit|jack'. Without ctest arguments every test runs,
# but for the few that one sanitizer's run leaves out, by name and each with its reason (see
# tests/CMakeLists.txt).
# The build folder is build-address or build-thread beside build/ (TALVOR_SANITIZE_BUILD_DIR
# overrides it); TALVOR_JOBS and TALVOR_TEST_JOBS limit the build and test jobs (default 2
# test jobs); TALVOR_SANITIZE_TARGETS names the targets to build (default all, e.g.
# "talvor_unit_tests talvor_jack_tests" when only those labels run). A test fails on any
# report: ASan and UBSan stop the process, LeakSanitizer and ThreadSanitizer give it a
# non-zero exit. The files in scripts/sanitizers/ silence reports
# that lie inside the framework's or the system's own code, each with its reason.
set -euo pipefail

kind="${1:-}"
case "$kind" in
  address|thread) shift ;;
  *) echo "usage: $0 address|thread [ctest arguments]" >&2; exit 2 ;;
esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TALVOR_SANITIZE_BUILD_DIR:-$here/build-$kind}"
jobs="${TALVOR_JOBS:-$(nproc)}"
suppressions="$here/scripts/sanitizers"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="$(dirname "$here")"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTALVOR_SANITIZE="$kind" -DTALVOR_BUILD_BENCHMARKS=OFF -DTALVOR_BUILD_TOOLS=OFF >/dev/null
fi
targets=()
for t in ${TALVOR_SANITIZE_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"

case "$kind" in
  address)
    # The shared ASan runtime that the program, the tests and the fixture plugins link (they
    # also find it by their run path).
    runtime="$(clang -print-file-name=libclang_rt.asan-x86_64.so)"
    export LD_LIBRARY_PATH="$(dirname "$runtime")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    # handle_segv=0: a scan child that crashes must still end by its signal, as the scan
    # tests expect (ASan's own handler would turn it into an exit code).
    # intercept_tls_get_addr=0: the runtime's record of dynamic thread-local blocks keeps the
    # blocks of plugin bundles that were unloaded again, and LeakSanitizer's final scan
    # crashes on them ("Tracer caught signal 11" after a test that loaded fixture bundles).
    export ASAN_OPTIONS="handle_segv=0:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:intercept_tls_get_addr=0"
    export LSAN_OPTIONS="suppressions=$suppressions/leak.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$suppressions/undefined.supp"
    ;;
  thread)
    # handle_segv=0 as above: a crashing scan child must end by its signal, not by exit 66.
    export TSAN_OPTIONS="handle_segv=0:suppressions=$suppressions/thread.supp:second_deadlock_stack=1:print_suppressions=0"
    ;;
esac

cd "$build"
exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  ctest --output-on-failure -j "${TALVOR_TEST_JOBS:-2}" "$@"
