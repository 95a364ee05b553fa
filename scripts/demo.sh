#!/usr/bin/env bash
# Set-up, then a demo NAS on loopback: vsftpd serving a folder of sample
# files, mounted with tessory-cli and listed. Stays mounted until Ctrl-C.
#
#   bash scripts/demo.sh                # mount folder ~/Tessory/X
#   DEMO_DRIVE=Y bash scripts/demo.sh   # another letter
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build_dir=${BUILD_DIR:-build}
cli="$build_dir/app/tessory-cli"
drive=${DEMO_DRIVE:-X}
port=${DEMO_PORT:-2121}
user=tessoryftp
password=${TESSORY_TEST_FTP_PASSWORD:-tessory-test-pw}  # scripts/ftp_test_account.sh

demo=$(mktemp -d /tmp/tessory-demo.XXXXXX)
chmod 755 "$demo"  # the FTP user must reach its root inside
root="$demo/nas"
mkdir -p "$root/docs/old" "$root/photos" "$demo/empty"
echo "Quelta Tessory demo: this file lives on the NAS." > "$root/readme.txt"
printf 'an older report\n' > "$root/docs/old/report-2019.txt"
head -c 3000000 /dev/urandom > "$root/photos/big.bin"
printf '\x89PNG\r\n\x1a\n' > "$root/photos/tiny.png"
echo "한글 이름의 파일" > "$root/docs/한글.txt"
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

/usr/sbin/vsftpd "$demo/vsftpd.conf" 2>"$demo/vsftpd.log" &
ftpd=$!
cli_pid=
cleanup() {
  [[ -n $cli_pid ]] && kill "$cli_pid" 2>/dev/null && wait "$cli_pid" 2>/dev/null || true
  kill "$ftpd" 2>/dev/null || true
  wait "$ftpd" 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

mount_folder="$HOME/Tessory/$drive"
TESSORY_PASSWORD=$password "$cli" mount --server "127.0.0.1:$port" \
  --user "$user" --drive "$drive" --charset utf-8 --cache "$demo/cache" &
cli_pid=$!
for _ in $(seq 100); do
  mountpoint -q "$mount_folder" && break
  kill -0 "$cli_pid" 2>/dev/null || { echo "demo: the mount failed"; exit 1; }
  sleep 0.1
done

echo
echo "== ls -l $mount_folder"
ls -l "$mount_folder"
echo "== ls -l $mount_folder/docs"
ls -l "$mount_folder/docs"
echo "== cat $mount_folder/readme.txt"
cat "$mount_folder/readme.txt"
echo
echo "Mounted at $mount_folder. Press Ctrl-C to unmount and stop."
# Ctrl-C reaches tessory-cli too (same process group): it unmounts and ends.
wait "$cli_pid" || true
cli_pid=
