#!/usr/bin/env bash
# Set-up, then a demo NAS on loopback, reached the way the program reaches a
# real one: vsftpd serving a folder of sample files, the DDNS service
# stand-in with the NAS registered under the host label "nas1", and the
# NAS's character-set page. tessory-cli connects by that label, mounts the
# share and lists it, and stays mounted until Ctrl-C.
#
#   bash scripts/demo.sh                           # mount folder ~/Tessory/X
#   DEMO_DRIVE=Y bash scripts/demo.sh              # another letter
#   DEMO_MOUNT_ROOT=/mnt/tessory bash scripts/demo.sh   # another mount root
#   DEMO_DESKTOP=1 bash scripts/demo.sh            # the desktop program instead
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the program and the two peers it talks to, not the tests and
# benchmarks.
if [[ -n ${DEMO_DESKTOP:-} ]]; then
  bash scripts/setup.sh tessory tessory-ddns-stand-in tessory-charset-page
else
  bash scripts/setup.sh tessory-cli tessory-ddns-stand-in tessory-charset-page
fi

build_dir=${BUILD_DIR:-build}
cli="$build_dir/app/tessory-cli"
ddns="$build_dir/tools/tessory-ddns-stand-in"
charset="$build_dir/tools/tessory-charset-page"
drive=${DEMO_DRIVE:-X}
mount_root=${DEMO_MOUNT_ROOT:-$HOME/Tessory}
port=${DEMO_PORT:-2121}
label=nas1
user=tessoryftp
password=${TESSORY_TEST_FTP_PASSWORD:-tessory-test-pw}  # scripts/ftp_test_account.sh

# The demo's names live under .localhost, which libnss-myhostname (installed
# by the set-up) resolves to loopback through the system's own resolver.
if ! getent hosts "$label.qt.localhost" >/dev/null; then
  echo "demo: names under .localhost do not resolve on this machine." >&2
  echo "      Install libnss-myhostname and put 'myhostname' on the hosts line" >&2
  echo "      of /etc/nsswitch.conf (for example: hosts: files myhostname dns)." >&2
  exit 1
fi

# Another demo (or any mount) at the same place, or anything on the demo's
# port, would answer for this one: say so instead.
mount_folder="$mount_root/$drive"
if mountpoint -q "$mount_folder" 2>/dev/null; then
  echo "demo: $mount_folder is mounted already (another demo still running?)." >&2
  echo "      Unmount it with '$cli unmount --drive $drive', or pick another" >&2
  echo "      letter: DEMO_DRIVE=Y bash scripts/demo.sh" >&2
  exit 1
fi
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "demo: something already listens on 127.0.0.1:$port (another demo still" >&2
  echo "      running?). Stop it, or pick another port: DEMO_PORT=2221 bash scripts/demo.sh" >&2
  exit 1
fi

demo=$(mktemp -d /tmp/tessory-demo.XXXXXX)
chmod 755 "$demo"  # the FTP user must reach its root inside
root="$demo/nas"
mkdir -p "$root/docs/old" "$root/photos" "$root/사진" "$demo/empty"
echo "Quelta Tessory demo: this file lives on the NAS." > "$root/readme.txt"
printf 'an older report\n' > "$root/docs/old/report-2019.txt"
echo "한글 이름의 파일" > "$root/docs/한글 문서.txt"
head -c 3000000 /dev/urandom > "$root/photos/big.bin"
printf '\x89PNG\r\n\x1a\n' > "$root/사진/풍경.png"
chown -R "$user": "$root"

cat > "$demo/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=YES
allow_writeable_chroot=YES
local_root=$root
secure_chroot_dir=$demo/empty
seccomp_sandbox=NO
pam_service_name=tessory-test-ftp
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$((port + 1))
pasv_max_port=$((port + 20))
utf8_filesystem=YES
use_localtime=NO
xferlog_enable=NO
syslog_enable=NO
CONF
chmod 600 "$demo/vsftpd.conf"

# The DDNS service's settings for the stand-in and the program alike: demo
# values, not a real service's. The port is filled in once the stand-in has
# one.
write_config() {
  cat > "$demo/tessory.ini" <<CONF
[ddns]
web_host = ddns.localhost
members_host = members.qt.localhost
domain_suffix = .qt.localhost
credential = ZGVtby11c2VyOmRlbW8tcHcx
key_a = demo-key-A-13
key_b = demo-key-B
port = $1
CONF
}
write_config 80

# tessory-cli speaks Korean, as the program always has. The first time one
# of its lines appears, a line of English follows it saying what it means.
declare -A english=(
  ["서버와 연결 중"]="connecting to the server"
  ["서버에 정상연결 됨"]="connected to the server: the drive is up"
  ["드라이브 폴더:"]="the drive's folder"
  ["서버와 연결종료 중"]="disconnecting from the server"
  ["서버에 연결되지 않음"]="not connected to the server: the drive is gone"
  ["업로드:"]="uploading a file to the NAS, with how far it has got"
  ["NAS에 아직 올리지 못한 파일:"]="files kept from failed uploads, sent again now"
  ["NAS에 파일을 올리지 못했습니다:"]="a file could not be uploaded to the NAS"
  ["내용은 보관되어 다음 연결 때 다시 올립니다."]="its content is kept and uploaded at the next connect"
  ["ID 혹은 비밀번호가 틀립니다."]="the user name or password is wrong"
  ["서버와 연결할 수 없습니다."]="the server cannot be reached"
)
explain() {
  # Ctrl-C is for tessory-cli, whose last lines still come through here.
  trap '' INT
  local -A said=()
  local line text
  while IFS= read -r line; do
    printf '%s\n' "$line"
    for text in "${!english[@]}"; do
      if [[ $line == "$text"* && -z ${said[$text]:-} ]]; then
        said[$text]=1
        printf '    (in English: %s)\n' "${english[$text]}"
      fi
    done
  done
}

pids=()
cli_pid=
explain_pid=
cleanup() {
  if [[ -n $cli_pid ]]; then
    kill "$cli_pid" 2>/dev/null || true
    wait "$cli_pid" 2>/dev/null || true
  fi
  if [[ -n $explain_pid ]]; then wait "$explain_pid" 2>/dev/null || true; fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$demo"
}
trap cleanup EXIT

# Starts a peer that prints "listening on 127.0.0.1:PORT"; sets $peer_port.
start_peer() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    peer_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
    [[ -n $peer_port ]] && return 0
    sleep 0.05
  done
  echo "demo: $1 did not start:" >&2
  cat "$log" >&2
  exit 1
}

/usr/sbin/vsftpd "$demo/vsftpd.conf" 2>"$demo/vsftpd.log" &
pids+=($!)
start_peer "$demo/charset.log" "$charset" --port 0 --body utf-8
http_port=$peer_port
start_peer "$demo/ddns.log" "$ddns" --config "$demo/tessory.ini" --port 0 \
  --register "$label.qt.localhost=$port/$http_port"
write_config "$peer_port"
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

echo "demo: NAS on 127.0.0.1:$port, registered as '$label' with the DDNS" \
  "stand-in on 127.0.0.1:$peer_port; character-set page on 127.0.0.1:$http_port"
if [[ -n ${DEMO_DESKTOP:-} ]]; then
  # The window asks for what the command line is given below.
  echo "demo: in the window type 서버URL '$label', 사용자 ID '$user'," \
    "사용자 암호 '$password', then press 서버연결. Exit from the tray menu."
  "$build_dir/app/desktop/tessory" --config "$demo/tessory.ini" \
    --mount-root "$mount_root" || true
  exit 0
fi
mkfifo "$demo/said"
explain <"$demo/said" &
explain_pid=$!
TESSORY_PASSWORD=$password "$cli" connect --host "$label" --user "$user" \
  --drive "$drive" --cache "$demo/cache" --config "$demo/tessory.ini" \
  --mount-root "$mount_root" >"$demo/said" 2>&1 &
cli_pid=$!
for _ in $(seq 300); do
  mountpoint -q "$mount_folder" && break
  kill -0 "$cli_pid" 2>/dev/null || { echo "demo: the connection failed" >&2; cli_pid=; exit 1; }
  sleep 0.1
done
mountpoint -q "$mount_folder" || { echo "demo: the drive did not appear" >&2; exit 1; }

echo
echo "== ls -l $mount_folder"
ls -l "$mount_folder"
echo "== ls -l $mount_folder/docs"
ls -l "$mount_folder/docs"
echo "== cat $mount_folder/readme.txt"
cat "$mount_folder/readme.txt"
echo "== cat '$mount_folder/docs/한글 문서.txt'"
cat "$mount_folder/docs/한글 문서.txt"
echo "    (in English: a file with a Korean name)"
echo
echo "Mounted at $mount_folder. Press Ctrl-C to unmount and stop."
# Ctrl-C reaches tessory-cli too (same process group): it unmounts and ends.
wait "$cli_pid" || true
cli_pid=
wait "$explain_pid" || true
explain_pid=
