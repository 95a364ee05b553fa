#!/usr/bin/env bash
# Builds the package, installs it on this machine with apt, runs both
# installed programs and the validators, and removes it again. As root, on
# Debian 12; the last step of scripts/test.sh. A tessory package installed
# before is left as it was (the check is skipped).
set -euo pipefail
cd "$(dirname "$0")/.."

if dpkg-query -W -f='${Status}' tessory 2>/dev/null | grep -q "install ok installed"; then
  echo "package check: a tessory package is installed here; not replaced" >&2
  exit 0
fi
deb=$(bash scripts/package.sh | tail -n 1)
echo "package check: $deb"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
trap 'apt-get purge -y -qq tessory >/dev/null' EXIT

# Both programs answer without a display.
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/tessory --version
/usr/bin/tessory-cli --version
desktop-file-validate /usr/share/applications/tessory.desktop
appstreamcli validate --no-net /usr/share/metainfo/kr.quelta.Tessory.metainfo.xml
# Errors fail the check; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb"
for f in /usr/share/icons/hicolor/{16x16,48x48,256x256}/apps/tessory.png \
  /usr/share/icons/hicolor/scalable/apps/tessory.svg \
  /usr/share/tessory/help_Tessory.html /usr/lib/systemd/user/tessory-mount@.service \
  /usr/share/man/man1/tessory.1.gz /usr/share/man/man1/tessory-cli.1.gz \
  /usr/share/doc/tessory/copyright /usr/share/doc/tessory/changelog.gz; do
  test -f "$f" || { echo "package check: $f is missing" >&2; exit 1; }
done
echo "package check: installed, ran, validated; removing"
