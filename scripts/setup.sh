#!/usr/bin/env bash
# Installs what the build, the tests and the demo need (Debian 12, as root),
# then configures and builds: the targets named as arguments, or everything.
# Idempotent; runs apt-get update only when a package is missing.
#
#   bash scripts/setup.sh                 # every program, test and benchmark
#   bash scripts/setup.sh tessory-cli     # only what that target needs
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libfuse3-dev fuse3
  vsftpd curl libnss-myhostname
  clang libclang-rt-14-dev  # the fuzz build (scripts/fuzz.sh)
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The tests' FTP account: a local user with a fixed password, known only to
# the test harness and the demo (see testing/vsftpd_server.h).
bash scripts/ftp_test_account.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} ${CMAKE_ARGS:-} >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" "${targets[@]}"
