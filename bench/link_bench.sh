#!/bin/bash
# The drive over a link with delay, next to rclone's mount and curl.
#
#   bench/link_bench.sh [BUILD_DIR]      (as root; see bench/README.md)
#
# A network namespace holds a vsftpd; two TUN devices, one here and one
# there, are joined by bench/delay_link, which holds every packet for half
# the round trip (the kernel has no netem). For each round trip in
# $ROUND_TRIPS_MS (default "0 20") the same work runs through:
#   tessory      this tree's tessory-cli
#   before       $BEFORE_CLI, when set (an older tessory-cli to compare)
#   rclone-off   rclone mount --vfs-cache-mode off
#   rclone-full  rclone mount --vfs-cache-mode full --vfs-write-back 0s
#   curl         where the work has a direct FTP form
#   tessory-bg   this tree's tessory-cli with --background-uploads
# ($KINDS, when set, names the mounts to run, e.g. "before tessory".)
# and prints seconds, the server's logins and the commands it received (about
# one round trip each; vsftpd and ProFTPD log them) per piece of work, and
# the commands per file or read. Every piece of work reads what no earlier
# piece of the same mount read, and a write is timed until the server holds
# every file of it.
# SERVER=vsftpd (default), proftpd or pureftpd: the server in the namespace
# (ProFTPD and Pure-FTPd from scripts/ftp_test_servers.sh; Pure-FTPd logs no
# logins, its counts show as -).
# LINK_ID=N (default 0): a namespace, devices and addresses of its own, so
# that several runs can share the machine.
# TLS=1: the server requires explicit TLS for logins and data (with session
# reuse, a self-signed certificate made here), tessory-cli mounts with
# --tls=require --accept-new-certificate, rclone with --ftp-explicit-tls
# --ftp-no-check-certificate, curl with --ssl-reqd --insecure. rclone's
# data connections do not resume the control connection's session, which
# vsftpd requires by default: TLS_REUSE=NO lets them in.
#
# STEPS="first cat random find ls cp tar du git rm" (default: all) names the
# pieces of work to run (du and rm work on what tar wrote). TRACE=1 runs this
# tree's drive with TESSORY_DEBUG=ftp and keeps each mount's output as
# /tmp/qtbench-trace-KIND-RTT.log, one line per command and reply.
#
# With STRESS="WORKERS SEED OPERATIONS" it runs no benchmark: for each round
# trip it mounts this tree's drive and runs testing/tessory-name-stress (that
# many processes side by side, each checking its reads against its model),
# then compares what the server holds with the models and counts the
# server's deletes that no model explains. STRESS_KIND=tessory-bg runs it
# with background uploads (the comparison waits for the unmount, which
# sends what is queued).
set -euo pipefail

BUILD=${1:-build}
CLI=${CLI:-$BUILD/app/tessory-cli}
LINK=$BUILD/bench/delay_link
BEFORE_CLI=${BEFORE_CLI:-}
ROUND_TRIPS_MS=${ROUND_TRIPS_MS:-"0 20"}
SEQ_MIB=${SEQ_MIB:-256}
SMALL_FILES=${SMALL_FILES:-1000}
SMALL_FILES_DELAYED=${SMALL_FILES_DELAYED:-200}
RANDOM_READS=${RANDOM_READS:-200}
LIST_ENTRIES=${LIST_ENTRIES:-10000}
TLS=${TLS:-0}
SERVER=${SERVER:-vsftpd}
LINK_ID=${LINK_ID:-0}
SERVERS_DIR=${TESSORY_FTP_SERVERS_DIR:-/opt/tessory-test-ftp-servers}
# The headers a `tar x` writes, and the repository a `git clone` copies.
TAR_FOLDERS=${TAR_FOLDERS:-"linux asm-generic x86_64-linux-gnu/asm sound rdma mtd misc xen"}
GIT_SOURCE=${GIT_SOURCE:-$(cd "$(dirname "$0")/.." && pwd)}
TLS_REUSE=${TLS_REUSE:-YES}
CURL_TLS=()
CLI_TLS=()
RCLONE_TLS=()
if [ "$TLS" = 1 ]; then
  CURL_TLS=(--ssl-reqd --insecure)
  CLI_TLS=(--tls=require --accept-new-certificate)
  RCLONE_TLS=(--ftp-explicit-tls --ftp-no-check-certificate)
fi

NS=qtbench
DEV_HERE=qtb0
DEV_THERE=qtb1
if [ "$LINK_ID" != 0 ]; then
  NS=qtbench$LINK_ID DEV_HERE=qtb${LINK_ID}a DEV_THERE=qtb${LINK_ID}b
fi
NET=10.203.$((57 + LINK_ID))
HERE=$NET.1
THERE=$NET.2
USER_NAME=tessoryftp
PASSWORD=tessory-test-pw
WORK=$(mktemp -d /tmp/qtbench.XXXXXX)
chmod 755 "$WORK"  # the FTP user reaches its folder through it
ROOT=$WORK/root            # the FTP user's folder
LOG=$WORK/server.log
SRC=/dev/shm/qtbench$LINK_ID-src   # sources of the copies
LINK_PID=
FTPD_PID=
MOUNT_PID=

die() { echo "link_bench: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || die "needs root (network namespace, TUN, mounts)"
tools="curl vsftpd ip"
[ -n "${STRESS:-}" ] || tools="rclone fio git tar $tools"
for tool in $tools; do
  command -v $tool >/dev/null || die "$tool is missing: run bench/setup.sh"
done
[ -x "$CLI" ] && [ -x "$LINK" ] || die "build $CLI and $LINK first"

cleanup() {
  set +e
  unmount_all
  [ -n "$FTPD_PID" ] && kill "$FTPD_PID" 2>/dev/null
  [ -n "$LINK_PID" ] && kill "$LINK_PID" 2>/dev/null
  wait 2>/dev/null
  ip netns del $NS 2>/dev/null
  rm -rf "$WORK" "$SRC"
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
case $SERVER in
  vsftpd) LOGIN_MARK="OK LOGIN" ;;
  proftpd) LOGIN_MARK="PASS 2" ;;
  pureftpd) LOGIN_MARK= ;;
  *) die "SERVER is vsftpd, proftpd or pureftpd" ;;
esac
logins() {
  if [ -z "$LOGIN_MARK" ]; then echo 0; return; fi
  grep -c "$LOGIN_MARK" "$LOG" 2>/dev/null || true
}
# The commands the server received (each costs about one round trip; a
# transfer's costs two), where the server logs them.
COMMAND_LOG=$LOG
[ "$SERVER" = proftpd ] && COMMAND_LOG=$WORK/commands.log
commands() {
  if [ -z "$LOGIN_MARK" ]; then echo 0; return; fi
  grep -c "FTP command: " "$COMMAND_LOG" 2>/dev/null || true
}
drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }

# ---- the link and the server ------------------------------------------------
start_link() {  # round trip in ms
  ip netns del $NS 2>/dev/null || true
  ip netns add $NS
  "$LINK" /run/netns/$NS $DEV_HERE $DEV_THERE "$1" > "$WORK/link.out" &
  LINK_PID=$!
  for _ in $(seq 50); do grep -q ready "$WORK/link.out" && break; sleep 0.1; done
  ip addr add $HERE/24 dev $DEV_HERE
  ip link set $DEV_HERE mtu 65000 up
  ip -n $NS link set lo up
  ip -n $NS addr add $THERE/24 dev $DEV_THERE
  ip -n $NS link set $DEV_THERE mtu 65000 up
}

stop_link() {
  kill "$LINK_PID" 2>/dev/null || true
  wait "$LINK_PID" 2>/dev/null || true
  LINK_PID=
  ip netns del $NS 2>/dev/null || true
}

write_vsftpd_conf() {
  cat > "$WORK/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=$THERE
listen_port=21
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=YES
allow_writeable_chroot=YES
local_root=$ROOT
secure_chroot_dir=$WORK/empty
seccomp_sandbox=NO
pam_service_name=tessory-test-ftp
pasv_enable=YES
pasv_address=$THERE
pasv_min_port=30000
pasv_max_port=30999
utf8_filesystem=YES
delay_failed_login=0
max_clients=200
max_per_ip=200
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=YES
vsftpd_log_file=$LOG
syslog_enable=NO
EOF
  if [ "$TLS" = 1 ]; then
    cat >> "$WORK/vsftpd.conf" <<EOF
ssl_enable=YES
rsa_cert_file=$WORK/nas.pem
rsa_private_key_file=$WORK/nas.key
ssl_ciphers=HIGH
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=$TLS_REUSE
EOF
  fi
  chmod 600 "$WORK/vsftpd.conf"
}

write_proftpd_conf() {
  cat > "$WORK/proftpd.conf" <<EOF
ServerType standalone
ServerName "tessory bench"
DefaultAddress $THERE
SocketBindTight on
UseIPv6 off
Port 21
PassivePorts 30000 30999
MaxInstances 200
User nobody
Group nogroup
Umask 022
AllowOverwrite on
DefaultRoot $ROOT
AuthOrder mod_auth_unix.c
RequireValidShell off
UseReverseDNS off
DelayEngine off
WtmpLog off
TransferLog none
PidFile $WORK/proftpd.pid
ScoreboardFile $WORK/proftpd.scoreboard
SystemLog $WORK/proftpd-system.log
LogFormat events "%m %s"
ExtendedLog $LOG AUTH,WRITE events
LogFormat commands "FTP command: %m"
ExtendedLog $WORK/commands.log ALL commands
EOF
  if [ "$TLS" = 1 ]; then
    cat >> "$WORK/proftpd.conf" <<EOF
ModulePath $SERVERS_DIR/usr/lib/proftpd
LoadModule mod_tls.c
TLSEngine on
TLSLog $WORK/tls.log
TLSProtocol TLSv1.2 TLSv1.3
TLSRSACertificateFile $WORK/nas.pem
TLSRSACertificateKeyFile $WORK/nas.key
TLSVerifyClient off
TLSRenegotiate none
TLSRequired on
EOF
  fi
}

start_server() {
  mkdir -p "$ROOT" "$WORK/empty"
  chown $USER_NAME "$ROOT"
  if [ "$TLS" = 1 ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=$THERE \
      -keyout "$WORK/nas.key" -out "$WORK/nas.pem" 2>/dev/null
  fi
  case $SERVER in
    vsftpd)
      write_vsftpd_conf
      ip netns exec $NS vsftpd "$WORK/vsftpd.conf" &
      ;;
    proftpd)
      write_proftpd_conf
      ip netns exec $NS "$SERVERS_DIR/usr/sbin/proftpd" -n -q \
        -c "$WORK/proftpd.conf" &
      ;;
    pureftpd)
      # A virtual user for the local account: its password hash and ids,
      # the root folder as its home ("/./" makes it the chroot).
      printf "%s:%s:%s:%s::%s/./::::::::::::\n" $USER_NAME \
        "$(getent shadow $USER_NAME | cut -d: -f2)" "$(id -u $USER_NAME)" \
        "$(id -g $USER_NAME)" "$ROOT" > "$WORK/pureftpd.passwd"
      chmod 600 "$WORK/pureftpd.passwd"
      "$SERVERS_DIR/usr/bin/pure-pw" mkdb "$WORK/pureftpd.pdb" \
        -f "$WORK/pureftpd.passwd" > /dev/null
      local tls=()
      [ "$TLS" = 1 ] && tls=(-Y 3 -2 "$WORK/nas.pem,$WORK/nas.key")
      ip netns exec $NS "$SERVERS_DIR/usr/sbin/pure-ftpd" -S $THERE,21 \
        -p 30000:30999 -l "puredb:$WORK/pureftpd.pdb" -E -A -H -c 200 -C 200 \
        -O "clf:$LOG" -f none "${tls[@]}" &
      ;;
  esac
  FTPD_PID=$!
  for _ in $(seq 50); do
    curl -s "${CURL_TLS[@]}" -o /dev/null --max-time 2 \
      "ftp://$USER_NAME:$PASSWORD@$THERE/" && return
    sleep 0.1
  done
  die "$SERVER did not start"
}

stop_server() {
  kill "$FTPD_PID" 2>/dev/null || true
  wait "$FTPD_PID" 2>/dev/null || true
  FTPD_PID=
}

# ---- mounts -----------------------------------------------------------------
MNT=$WORK/mnt
mount_drive() {  # kind
  mkdir -p "$MNT" "$WORK/cache" "$WORK/mroot"
  case $1 in
    tessory | tessory-bg | before)
      local cli=$CLI extra=()
      [ "$1" = before ] && cli=$BEFORE_CLI
      [ "$1" = tessory-bg ] && extra=(--background-uploads)
      rm -rf "$WORK/cache" "$WORK/mroot"; mkdir -p "$WORK/cache" "$WORK/mroot"
      local debug=
      [ "${TRACE:-0}" = 1 ] && debug=ftp
      TESSORY_DEBUG=$debug TESSORY_PASSWORD=$PASSWORD XDG_CONFIG_HOME=$WORK/config \
        "$cli" mount --server $THERE:21 --user $USER_NAME --drive X \
        --cache "$WORK/cache" --mount-root "$WORK/mroot" "${CLI_TLS[@]}" "${extra[@]}" \
        > "$WORK/mount.out" 2>&1 &
      MOUNT_PID=$!
      MOUNTED=$WORK/mroot/X
      ;;
    rclone-off | rclone-full)
      local mode=off extra=()
      if [ "$1" = rclone-full ]; then
        mode=full
        extra=(--vfs-write-back 0s --cache-dir "$WORK/rclone-cache")
      fi
      rclone mount ":ftp:/" "$MNT" --ftp-host $THERE --ftp-user $USER_NAME \
        --ftp-pass "$(rclone obscure $PASSWORD)" --vfs-cache-mode $mode \
        "${extra[@]}" "${RCLONE_TLS[@]}" > "$WORK/mount.out" 2>&1 &
      MOUNT_PID=$!
      MOUNTED=$MNT
      ;;
  esac
  for _ in $(seq 100); do
    mountpoint -q "$MOUNTED" 2>/dev/null && return
    sleep 0.1
  done
  cat "$WORK/mount.out" >&2
  die "$1 did not mount"
}

unmount_all() {
  if [ -n "$MOUNT_PID" ]; then
    kill -INT "$MOUNT_PID" 2>/dev/null || true
    # A drive with background uploads sends what is queued first.
    for _ in $(seq 1200); do kill -0 "$MOUNT_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$MOUNT_PID" 2>/dev/null || true
    wait "$MOUNT_PID" 2>/dev/null || true
    MOUNT_PID=
  fi
  for m in "$MNT" "$WORK"/mroot/*; do
    mountpoint -q "$m" 2>/dev/null && { fusermount3 -uz "$m" 2>/dev/null || umount -l "$m"; }
  done
  return 0
}

# ---- the work -----------------------------------------------------------------
row() {  # label kind seconds logins commands [per]
  local per=
  [ -n "${6:-}" ] && per=$(awk -v c="$5" -v n="$6" 'BEGIN { printf "  (%.1f each)", c / n }')
  printf "  %-34s %-12s %9.2f s  %6d logins %7d commands%s\n" "$1" "$2" "$3" "$4" "$5" "$per"
}

# Waits until the server's folder holds every file of the source folder with
# its size (a mount that uploads after close returns is timed until then).
# Folders named .git are left out: their contents differ by design.
tree_sizes() { (cd "$1" && find . -name .git -prune -o -type f -printf "%P %s\n" | sort); }
wait_tree() {  # source server_folder
  local want; want=$(tree_sizes "$1")
  for _ in $(seq 12000); do
    [ -d "$2" ] && [ "$(tree_sizes "$2")" = "$want" ] && return
    sleep 0.05
  done
  echo "link_bench: $2 never matched $1" >&2
}

prepare_data() {
  rm -rf "$ROOT"/* "$SRC"; mkdir -p "$SRC/small" "$ROOT/list" "$ROOT/tree" "$ROOT/deep/a/b/c/d"
  head -c $((SEQ_MIB << 20)) /dev/urandom > "$ROOT/big.bin"
  head -c $((SEQ_MIB << 20)) /dev/urandom > "$ROOT/random.bin"
  head -c 4096 /dev/urandom > "$ROOT/deep/a/b/c/d/first.bin"
  for i in $(seq "$SMALL_FILES"); do head -c 4096 /dev/urandom > "$SRC/small/f$i"; done
  (cd "$ROOT/list" && seq -f "entry-%05g" "$LIST_ENTRIES" | xargs touch)
  for d in $(seq 50); do
    mkdir -p "$ROOT/tree/d$d"
    (cd "$ROOT/tree/d$d" && seq -f "f%03g" 100 | xargs touch)
  done
  # shellcheck disable=SC2086
  tar cf "$SRC/headers.tar" -C /usr/include $TAR_FOLDERS
  mkdir -p "$SRC/headers" && tar xf "$SRC/headers.tar" -C "$SRC/headers"
  TAR_COUNT=$(find "$SRC/headers" -type f | wc -l)
  git clone -q --bare "$GIT_SOURCE" "$SRC/repo.git"
  git clone -q "$SRC/repo.git" "$SRC/checkout"
  GIT_COUNT=$(git -C "$SRC/checkout" ls-files | wc -l)
  chown -R $USER_NAME "$ROOT"
}

# Seconds since $T and the logins and commands since $L and $C, as a row;
# with a third argument, the commands per file of that many files.
done_row() {
  row "$1" "$2" "$(elapsed "$T")" $(( $(logins) - L )) $(( $(commands) - C )) "${3:-}"
}
want() { [ -z "${STEPS:-}" ] || [[ " $STEPS " == *" $1 "* ]]; }
start() { L=$(logins); C=$(commands); T=$(now); }

run_kind() {  # kind rtt
  local kind=$1 rtt=$2 files=$SMALL_FILES
  [ "$rtt" != 0 ] && files=$SMALL_FILES_DELAYED
  rm -rf "$ROOT/copy" "$ROOT/headers" "$ROOT/clone" "$SRC/small-$files"
  mkdir -p "$SRC/small-$files"
  for i in $(seq "$files"); do ln "$SRC/small/f$i" "$SRC/small-$files/f$i"; done
  drop_caches
  L=$(logins); C=$(commands)
  mount_drive "$kind"
  T=$(now)
  head -c 1 "$MOUNTED/deep/a/b/c/d/first.bin" > /dev/null
  done_row "first byte 4 folders down" "$kind"

  if want cat; then
    drop_caches; start
    cat "$MOUNTED/big.bin" > /dev/null
    done_row "cat of $SEQ_MIB MiB" "$kind"
  fi

  if want random; then
    drop_caches; start
    fio --name=r --filename="$MOUNTED/random.bin" --rw=randread --bs=4k \
      --number_ios="$RANDOM_READS" --size=$((SEQ_MIB << 20)) --ioengine=psync \
      --readonly --invalidate=0 > "$WORK/fio.out" 2>&1 || true
    done_row "$RANDOM_READS random 4 KiB reads" "$kind" "$RANDOM_READS"
  fi

  if want find; then
    start
    find "$MOUNTED/tree" -type f -exec stat -c %s {} + > /dev/null
    done_row "find + stat of 50 x 100 files" "$kind"
  fi

  if want ls; then
    start
    ls -l "$MOUNTED/list" > /dev/null
    done_row "ls -l of $LIST_ENTRIES entries" "$kind"
  fi

  if want cp; then
    start
    cp -r "$SRC/small-$files" "$MOUNTED/copy"
    wait_tree "$SRC/small-$files" "$ROOT/copy"
    done_row "cp -r of $files files of 4 KiB" "$kind" "$files"
  fi

  if want tar; then
    start
    mkdir "$MOUNTED/headers" && tar xf "$SRC/headers.tar" -C "$MOUNTED/headers"
    wait_tree "$SRC/headers" "$ROOT/headers"
    done_row "tar x of $TAR_COUNT files" "$kind" "$TAR_COUNT"
  fi

  if want du; then
    start
    du -s "$MOUNTED/headers" > /dev/null
    done_row "du -s of what tar x wrote" "$kind"
  fi

  if want git; then
    start
    if git clone -q "$SRC/repo.git" "$MOUNTED/clone" 2> "$WORK/git.out"; then
      wait_tree "$SRC/checkout" "$ROOT/clone"
      done_row "git clone of $GIT_COUNT files" "$kind"
    else
      printf "  %-34s %-12s %9s    (%s)\n" "git clone of $GIT_COUNT files" "$kind" \
        failed "$(head -c 60 "$WORK/git.out" | tr '\n' ' ')"
    fi
  fi

  if want rm; then
    start
    rm -r "$MOUNTED/headers"
    done_row "rm -r of $TAR_COUNT files" "$kind"
  fi

  if [ "$kind" != rclone-off ] && [ "$kind" != rclone-full ]; then
    printf "  %-34s %-12s %9s    %6s MiB peak\n" "memory of the mount process" \
      "$kind" "" "$(awk '/VmHWM/ {printf "%.1f", $2 / 1024}' /proc/$MOUNT_PID/status)"
  fi
  unmount_all
  if [ "${TRACE:-0}" = 1 ]; then cp "$WORK/mount.out" "/tmp/qtbench-trace-$kind-$rtt.log"; fi
}

run_curl() {  # rtt
  local t l c
  l=$(logins); c=$(commands); t=$(now)
  curl -s "${CURL_TLS[@]}" -o /dev/null "ftp://$USER_NAME:$PASSWORD@$THERE/big.bin"
  row "cat of $SEQ_MIB MiB" curl "$(elapsed "$t")" $(( $(logins) - l )) $(( $(commands) - c ))
}

# The names stress over the link: STRESS="WORKERS SEED OPERATIONS".
run_stress() {  # round trip
  local workers seed operations
  read -r workers seed operations <<<"$STRESS"
  local stress=$BUILD/testing/tessory-name-stress
  [ -x "$stress" ] || die "build $stress first"
  rm -rf "$ROOT/stress" "$WORK/models"  # each round starts empty
  mount_drive "${STRESS_KIND:-tessory}"
  local t=$(now) status=0
  "$stress" "$MOUNTED/stress" "$workers" "$seed" "$operations" "$WORK/models" || status=$?
  local took=$(elapsed "$t")
  unmount_all
  if [ $status = 0 ] && diff -r "$WORK/models" "$ROOT/stress" > "$WORK/diff.out"; then
    echo "  $workers workers x $operations operations (seeds $seed..): every name as its model, $took s"
  else
    echo "  FAILED: exit $status; the NAS against the models:"; head -20 "$WORK/diff.out"
    return 1
  fi
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$WORK/config/tessory"
# CONNECTIONS=N: the drive's [drive] connections setting.
if [ -n "${CONNECTIONS:-}" ]; then
  printf '[drive]\nconnections = %s\n' "$CONNECTIONS" > "$WORK/config/tessory/tessory.ini"
fi
if [ -n "${STRESS:-}" ]; then
  failed=0
  for rtt in $ROUND_TRIPS_MS; do
    start_link "$rtt"
    start_server
    echo "round trip $rtt ms"
    run_stress "$rtt" || failed=1
    stop_server
    stop_link
  done
  exit $failed
fi
for rtt in $ROUND_TRIPS_MS; do
  start_link "$rtt"
  start_server
  prepare_data
  echo "round trip $rtt ms"
  run_curl "$rtt"
  kinds=${KINDS:-"tessory rclone-off rclone-full"}
  [ -n "$BEFORE_CLI" ] && [ -z "${KINDS:-}" ] && kinds="before $kinds"
  for kind in $kinds; do run_kind "$kind" "$rtt"; done
  stop_server
  stop_link
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
