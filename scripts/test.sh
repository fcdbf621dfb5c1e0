#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test label, then builds the tests a
# second time with clang under AddressSanitizer + UndefinedBehaviorSanitizer and runs them again
# (all labels but e2e and keychain), then runs the fuzz targets of that build (scripts/fuzz.sh;
# LIRVANE_SKIP_SANITIZERS=1 skips both). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

JOBS=$(nproc)
START=$SECONDS
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/lirvane-ccache}"
# Paths are hashed relative to the checkout, so a fresh clone elsewhere still hits the cache.
export CCACHE_BASEDIR="$PWD"
# Compiles that use a precompiled header (the stand-in server's) are cached only when the cache
# may ignore the header's own macros and time stamps; without this every such compile misses.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
# Debug builds hash the working folder by default; leave it out so clones elsewhere share the cache.
export CCACHE_NOHASHDIR=1
export QT_QPA_PLATFORM=offscreen
# A soak variable left in the environment would cut the soak to one seed or a few scenarios.
unset LIRVANE_SOAK_SEED LIRVANE_SOAK_SCENARIOS

# Debug: quicker to compile than an optimised build, and GCC 12 raises false
# maybe-uninitialized / stringop-overflow warnings inside the standard library at -O3.
# The library, the tests and the benchmarks compile in batches, and with line tables only (-g1):
# a sanitizer report and a crash's backtrace still name file and line, and a fresh build does less
# than with full -g.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLIRVANE_WERROR=ON -DLIRVANE_UNITY=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1
cmake --build build -j "$JOBS"

# The keychain tests need a session bus and an unlocked Secret Service.
# A keyring folder of its own, so a keyring left by an earlier run with another password is never used.
KEYRING_HOME=$(mktemp -d)
trap 'rm -rf "$KEYRING_HOME"' EXIT
(cd build && XDG_DATA_HOME="$KEYRING_HOME" dbus-run-session -- bash -c '
  echo -n "lirvane-ci" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  ctest --output-on-failure --no-tests=error --output-junit ctest-junit.xml -j '"$JOBS"' --timeout 300
')
# A skip reads like a pass in the summary: only the skips that a machine may force are allowed.
python3 scripts/check_skips.py build/ctest-junit.xml
# The machine's zone never decides the business day: the unit and screen tests once more, same
# build, on a machine behind the back office's day (UTC-5 in winter, the server's is UTC-4).
(cd build && TZ=America/Havana ctest --output-on-failure --no-tests=error --output-junit ctest-junit-havana.xml \
  -j "$JOBS" --timeout 300 -L 'unit|screen')
python3 scripts/check_skips.py build/ctest-junit-havana.xml

echo "Build and tests (GCC, Debug): $((SECONDS - START)) s"
START=$SECONDS

if [ "${LIRVANE_SKIP_SANITIZERS:-0}" != "1" ]; then
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
  # Instrumented code runs several times slower: the tests' hang guards grow with it.
  export LIRVANE_TEST_TIME_FACTOR=3
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DLIRVANE_SANITIZE=ON -DLIRVANE_BUILD_APP=OFF -DLIRVANE_BUILD_BENCH=OFF -DLIRVANE_FUZZ=ON \
    -DLIRVANE_UNITY=ON -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only
  cmake --build build-asan -j "$JOBS" --target lirvane_tests fuzz_targets
  # The photo-scaling case passes under the sanitizers, but LeakSanitizer's own tracer crashes
  # while it checks that process at exit (signal 11 in the tracer, no leak reported) on this
  # machine's image libraries; it runs in the GCC round above.
  (cd build-asan && ctest --output-on-failure --no-tests=error --output-junit ctest-junit.xml \
    -j "$JOBS" --timeout 600 -LE 'e2e|keychain' -E 'ReceiptPhotoScaling\.WiderPhotosComeDownToTheLineNarrowerOnesStay')
  python3 scripts/check_skips.py build-asan/ctest-junit.xml
  echo "Build and tests under the sanitizers (clang): $((SECONDS - START)) s"
  # The same build (coverage instrumentation included) runs the fuzz targets.
  bash scripts/fuzz.sh
fi
