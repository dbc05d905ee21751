#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a given time.
#   ./scripts/fuzz.sh SECONDS [TARGET ...]     default: every target
# Each target first replays its kept crash inputs (fuzz/regressions/<target>/),
# then fuzzes from the seeds (fuzz/corpus/<target>/) plus the corpus it grew
# in earlier runs (build-fuzz/corpus/<target>/). New crash inputs land in
# build-fuzz/artifacts/<target>/, logs in build-fuzz/logs/. The last lines
# print executions and coverage per target. Exits non-zero on any crash.
# FUZZ_JOBS=2 runs two targets at a time; FUZZ_RUNS=N also stops a target
# after N executions, whichever comes first; FUZZ_TIMEOUT=S is how long one
# input may take before it counts as a hang (default 10 s; raise it on a
# machine busy with other work).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

SECONDS_EACH=${1:?usage: fuzz.sh SECONDS [TARGET ...]}
shift
ALL=(server_data data_file color_set region_file settings window_size history_args report_args fiap_answer fetcher_settings mqtt_payload mqtt_settings lang_catalog)
TARGETS=("$@")
if ((${#TARGETS[@]} == 0)); then TARGETS=("${ALL[@]}"); fi
JOBS=${FUZZ_JOBS:-1}
RUNS=${FUZZ_RUNS:--1}
TIMEOUT=${FUZZ_TIMEOUT:-10}
BUILD=$ROOT/build-fuzz

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends clang libclang-rt-14-dev
fi

SAN="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DMIZAREL_FUZZ=ON -DMIZAREL_TESTS=OFF -DMIZAREL_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$SAN" -DCMAKE_CXX_FLAGS="$SAN" >/dev/null
targets=()
for t in "${TARGETS[@]}"; do targets+=(--target "fuzz_$t"); done
cmake --build "$BUILD" -j2 "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export SDL_VIDEODRIVER=offscreen
# The kit's libraries (fontconfig, SDL) keep caches for the process's life.
LSAN_SUPP=$PWD/fuzz/lsan.supp
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$LSAN_SUPP:print_suppressions=0}
mkdir -p "$BUILD/logs"

run_target() {
  local t=$1 bin=$BUILD/fuzz/fuzz_$1 log=$BUILD/logs/$1.log
  local corpus=$BUILD/corpus/$t artifacts=$BUILD/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  : >"$log"
  # The targets work in a directory of their own: every path given is absolute.
  if compgen -G "$ROOT/fuzz/regressions/$t/*" >/dev/null; then
    if ! "$bin" "$ROOT"/fuzz/regressions/$t/* >>"$log" 2>&1; then
      echo "$t: a kept crash input crashes again (see $log)"
      return 1
    fi
  fi
  local seeds=()
  if [ -d "$ROOT/fuzz/corpus/$t" ]; then seeds=("$ROOT/fuzz/corpus/$t"); fi
  "$bin" -max_total_time="$SECONDS_EACH" -runs="$RUNS" -max_len=8192 -timeout="$TIMEOUT" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >>"$log" 2>&1
}

summary() {
  local t=$1 log=$BUILD/logs/$1.log
  local execs cov ft
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  printf '%-18s executions %-12s coverage %-6s features %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}"
}

failed=0
pids=()
names=()
for t in "${TARGETS[@]}"; do
  run_target "$t" &
  pids+=($!)
  names+=("$t")
  if ((${#pids[@]} >= JOBS)); then
    if ! wait "${pids[0]}"; then echo "FAILED: ${names[0]} (log $BUILD/logs/${names[0]}.log)"; failed=1; fi
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then echo "FAILED: ${names[$i]} (log $BUILD/logs/${names[$i]}.log)"; failed=1; fi
done
for t in "${TARGETS[@]}"; do summary "$t"; done
exit $failed
