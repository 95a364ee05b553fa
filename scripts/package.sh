#!/usr/bin/env bash
# Builds the Debian package of both programs with CPack (dependencies found
# by dpkg-shlibdeps) into build/package/: tessory_<version>_<arch>.deb.
# Installs what the build needs first (scripts/setup.sh). As root.
#
#   bash scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
# Only the packaged targets are built: CPack's install step must not build
# every test and benchmark first.
CMAKE_ARGS="${CMAKE_ARGS:-} -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON" \
  bash scripts/setup.sh tessory tessory-cli tessory_icons package_files
out="$PWD/$build_dir/package"
rm -rf "$out"
(cd "$build_dir" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
