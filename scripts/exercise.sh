#!/usr/bin/env bash
# The random file exerciser, for longer runs than the tests make
# (docs/exercise.md).
#
#   bash scripts/exercise.sh                  # 20 seeds x 2000 operations on
#                                             # a drive mounted on vsftpd
#   bash scripts/exercise.sh SEEDS OPERATIONS [FIRST_SEED]
#   bash scripts/exercise.sh --file PATH SEED OPERATIONS
#                                             # one run on a file of a drive
#                                             # that is already mounted
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}

if [[ ${1:-} == --file ]]; then
  shift
  [[ $# -eq 3 ]] || { echo "usage: $0 --file PATH SEED OPERATIONS" >&2; exit 2; }
  cmake --build "$build_dir" --target tessory-exercise >/dev/null
  exec "$build_dir/testing/tessory-exercise" "$1" "$2" "$3"
fi

seeds=${1:-20}
operations=${2:-2000}
first=${3:-1}
cmake --build "$build_dir" --target fs_tests >/dev/null
TESSORY_EXERCISE_SEEDS=$seeds TESSORY_EXERCISE_OPERATIONS=$operations \
  TESSORY_EXERCISE_FIRST_SEED=$first \
  "$build_dir/fs/fs_tests" --gtest_filter='ExerciserTest.*'
