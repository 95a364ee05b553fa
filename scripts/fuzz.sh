#!/usr/bin/env bash
# Builds the parsers' fuzz targets (fuzz/<target>/) with clang's libFuzzer,
# in a build folder of their own, and runs each for a given time.
#
#   bash scripts/fuzz.sh                     # every target, 60 s each
#   bash scripts/fuzz.sh 600                 # every target, 10 minutes each
#   bash scripts/fuzz.sh 30 ftp_reply        # one target
#   bash scripts/fuzz.sh --build-only        # build, run nothing
#   bash scripts/fuzz.sh --no-build 30 ...   # run what was built
#
# The seeds in fuzz/<target>/corpus are only read; inputs that reach new
# code are kept in $FUZZ_BUILD_DIR/corpus/<target> for the next run. A crash
# or a broken check stops the target, leaves its input in
# $FUZZ_BUILD_DIR/crashes/<target>/ and fails the script: add that input to
# the parser's own tests with the fix. FUZZ_BUILD_DIR defaults to
# build-fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

build=1 run=1
case ${1:-} in
  --build-only) run=0; shift ;;
  --no-build) build=0; shift ;;
esac
seconds=${1:-60}
shift || true
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/*/*_fuzz.cc; do
    targets+=("$(basename "$(dirname "$source")")")
  done
fi

if ((build)); then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build_dir" -G Ninja -DTESSORY_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" "${launcher[@]}" >/dev/null
  nice cmake --build "$build_dir" --target fuzz_targets
fi
((run)) || exit 0

failed=()
for target in "${targets[@]}"; do
  program="$build_dir/fuzz/fuzz_$target"
  if [[ ! -x $program ]]; then
    echo "fuzz: no target $target (build first, or check fuzz/$target)" >&2
    exit 2
  fi
  corpus="$build_dir/corpus/$target"
  crashes="$build_dir/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  echo "fuzz: $target for ${seconds}s"
  # New inputs go to the first folder, never to the seeds.
  if ! nice "$program" -max_total_time="$seconds" -timeout=10 \
    -max_len=16384 -print_final_stats=1 -artifact_prefix="$crashes/" \
    "$corpus" "fuzz/$target/corpus" 2>"$build_dir/$target.log"; then
    tail -n 60 "$build_dir/$target.log" >&2
    echo "fuzz: $target FAILED; the input is in $crashes/" >&2
    failed+=("$target")
  else
    grep -E '^stat::number_of_executed_units|^Done ' "$build_dir/$target.log" || true
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a finding"
