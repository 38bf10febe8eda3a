#!/usr/bin/env bash
# Fuzzing campaigns with libFuzzer (clang, AddressSanitizer, UBSan).
#
#   tools/fuzz.sh [SECONDS] [TARGET...]   a campaign of SECONDS per target
#                                         (default 600), one target at a time
#   tools/fuzz.sh --smoke [TARGET...]     a fixed number of executions per
#                                         target with a fixed seed (the test run)
#
# Targets: ini, profiles, media (default: all). The clang build lives in
# build-fuzz/ (made or updated here). Each campaign grows its corpus in
# build-fuzz/corpus/<target>/, starting from seeds made by fuzz/make_seeds.sh
# and the inputs in fuzz/regressions/<target>/. An input that crashes, hangs
# or breaks a target's property is saved in build-fuzz/findings/<target>/;
# once its fault is fixed, copy it into fuzz/regressions/<target>/, where
# every test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz

smoke=0
duration=600
if [ "${1:-}" = --smoke ]; then
  smoke=1
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  duration=$1
  shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(ini profiles media)

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz.sh: needs clang and libFuzzer (bash tools/install-deps.sh installs them)" >&2
  exit 1
fi

# Build under the machine's build lock; two jobs at most.
lock=/tmp/velorin-build.lock
jobs=${FUZZ_BUILD_JOBS:-2}
if [ ! -f "$build/CMakeCache.txt" ]; then
  flock "$lock" env CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELORIN_BUILD_GUI=OFF -DVELORIN_FUZZ=ON >/dev/null
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
flock "$lock" cmake --build "$build" -j"$jobs" --target "${build_targets[@]}" >/dev/null

seeds=$build/seeds
[ -d "$seeds/media" ] || bash fuzz/make_seeds.sh "$seeds" >/dev/null

# Per target: the longest input worth trying, executions of the smoke run,
# and the time one input may take before it counts as a hang.
declare -A max_len=([ini]=4096 [profiles]=8192 [media]=65536)
declare -A smoke_runs=([ini]=5000 [profiles]=1000 [media]=40)
declare -A timeout=([ini]=10 [profiles]=10 [media]=120)

export VELORIN_BIN=$build/bin
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${targets[@]}"; do
  findings=$build/findings/$t
  mkdir -p "$findings" "$build/corpus/$t"
  log=$build/fuzz-$t.log
  args=(-max_len="${max_len[$t]}" -timeout="${timeout[$t]}" -rss_limit_mb=4096
        -artifact_prefix="$findings/" -print_final_stats=1)
  if [ $smoke = 1 ]; then
    # A fresh, throw-away corpus: the same inputs in the same order each time.
    work=$(mktemp -d)
    set +e
    "$build/bin/fuzz_$t" "${args[@]}" -runs="${smoke_runs[$t]}" -seed=1 \
      "$work" "$seeds/$t" "fuzz/regressions/$t" >"$log" 2>&1
    rc=$?
    set -e
    rm -rf "$work"
  else
    set +e
    "$build/bin/fuzz_$t" "${args[@]}" -max_total_time="$duration" \
      "$build/corpus/$t" "$seeds/$t" "fuzz/regressions/$t" >"$log" 2>&1
    rc=$?
    set -e
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  corpus=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$log" | tail -1)
  echo "fuzz $t: ${runs:-?} executions, ${cov:-no coverage line}, ${corpus:-}"
  if [ $rc != 0 ]; then
    echo "fuzz $t: FAILED (exit $rc); input kept in $findings/, log in $log" >&2
    grep -m5 -E 'ERROR|fuzz property failed|runtime error|Test unit written' "$log" >&2 || true
    status=1
  fi
done
exit $status
