#!/usr/bin/env bash
# Unpacks ProFTPD and Pure-FTPd for the tests (Debian 12, as root), without
# installing them: no service, no system configuration, nothing in conflict
# with the installed vsftpd. The harness (testing/ftp_server.h) runs
# $dir/usr/sbin/proftpd and $dir/usr/sbin/pure-ftpd from here, and loads
# ProFTPD's TLS module (proftpd-mod-crypto) from $dir/usr/lib/proftpd. Idempotent:
# a folder that already holds the packages' current versions is left alone.
set -euo pipefail
dir=${TESSORY_FTP_SERVERS_DIR:-/opt/tessory-test-ftp-servers}
packages=(proftpd-core proftpd-mod-crypto pure-ftpd)

wanted() {  # "name=version" of each package as apt would fetch it now
  for p in "${packages[@]}"; do
    printf '%s=%s\n' "$p" "$(apt-cache policy "$p" | awk '/Candidate:/ {print $2}')"
  done
}

list=$(wanted)
if grep -q '=(none)$\|=$' <<<"$list"; then
  apt-get update -qq
  list=$(wanted)
fi
if [[ -f "$dir/versions" && "$(cat "$dir/versions")" == "$list" &&
      -x "$dir/usr/sbin/proftpd" && -x "$dir/usr/sbin/pure-ftpd" &&
      -f "$dir/usr/lib/proftpd/mod_tls.so" ]]; then
  exit 0
fi

echo "ftp test servers: unpacking ${packages[*]} into $dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"  # apt fetches as its own unprivileged user
(cd "$work" && apt-get download -qq $(tr '\n' ' ' <<<"$list") 2>/dev/null) ||
  (apt-get update -qq && cd "$work" && apt-get download -qq "${packages[@]}")
rm -rf "$dir.new"
mkdir -p "$dir.new"
for deb in "$work"/*.deb; do
  dpkg-deb -x "$deb" "$dir.new"
done
printf '%s\n' "$list" > "$dir.new/versions"
rm -rf "$dir"
mv "$dir.new" "$dir"
