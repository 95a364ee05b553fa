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
  libssl-dev openssl        # the FTP client's TLS; the tests' certificates
  vsftpd curl libnss-myhostname
  rsync                     # the file-time tests
  vim tmux                  # the editors' saves through a mount
  clang libclang-rt-14-dev  # the fuzz build (scripts/fuzz.sh)
  # What the unpacked ProFTPD and Pure-FTPd load (see below).
  libacl1 libcap2 libcrypt1 libhiredis0.14 libidn2-0 libmemcached11
  libmemcachedutil2 libncursesw6 libpcre2-8-0 libpcre2-posix3 libsodium23
  libssl3 libtinfo6 zlib1g
  # The desktop program, its Korean font and the secret store it keeps the
  # password in; the screenshots' X server, window manager and tray host.
  qt6-base-dev qt6-qpa-plugins qtkeychain-qt6-dev fonts-nanum
  qt6-translations-l10n     # Qt's own Korean texts (standard buttons)
  gnome-keyring dbus-daemon dbus-x11 libsecret-tools
  xvfb xauth openbox tint2 xdotool imagemagick x11-utils x11-xserver-utils
  # The package (scripts/package.sh) and its checks (scripts/package_check.sh).
  dpkg-dev file lintian desktop-file-utils appstream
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

# The two other FTP servers that NAS boxes ship, beside the installed vsftpd.
# Their packages conflict with vsftpd's (each is "the" FTP server and starts
# a service), so only their files are unpacked, into a folder of the
# project's; the tests start each with a configuration of their own.
bash scripts/ftp_test_servers.sh

# The tests' FTP account: a local user with a fixed password, known only to
# the test harness and the demo (see testing/ftp_server.h).
bash scripts/ftp_test_account.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} ${CMAKE_ARGS:-} >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" "${targets[@]}"
