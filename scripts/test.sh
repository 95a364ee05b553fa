#!/usr/bin/env bash
# Set-up, build, every test, then the package built, installed and checked.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j2 --timeout 900
# The package: built, installed, run, validated and removed again.
bash scripts/package_check.sh
