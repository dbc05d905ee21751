#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs the
# whole suite (unit, pixel and end-to-end tests) under a virtual X server.
#   ./test.sh              normal build in build-test/
#   ./test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

BUILD=build-test
FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  BUILD=build-asan
  FLAGS=(-DCMAKE_BUILD_TYPE=Debug -DMIZAREL_ASAN=ON -DMIZAREL_UBSAN=ON -DMIZAREL_BENCH=OFF)
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

cmake -S . -B "$BUILD" "${FLAGS[@]}" >/dev/null
cmake --build "$BUILD" -j2

cd "$BUILD"
# -noreset: by default the X server resets whenever its last client leaves,
# and a program that connects during the reset is refused ("x11 not
# available"); between two programs of one test nothing is connected.
xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" ctest --output-on-failure -j2
