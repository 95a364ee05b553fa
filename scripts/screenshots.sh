#!/usr/bin/env bash
# Runs the desktop program under a virtual X server with a window manager
# and a tray host, against a demo NAS on loopback (vsftpd, the DDNS
# stand-in, the charset page; as scripts/demo.sh), drives it as a user
# would, and saves screenshots into docs/images/:
#   splash.png, dialog.png (collapsed), dialog-expanded.png,
#   uploading.png (connected, an upload under way), tray-menu.png, help.png,
#   nas-unreachable.png (mounted, the NAS gone), mount-failed.png (the
#   mount's own reason), autostart-no-password.png (auto start with the
#   secret store locked or absent), startup-error.png (the cache folder
#   cannot be made)
# Needs the set-up (bash scripts/setup.sh) and root, as the demo does.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
cmake --build "$build_dir" --target tessory tessory-ddns-stand-in \
  tessory-charset-page >/dev/null
program="$build_dir/app/desktop/tessory"
ddns="$build_dir/tools/tessory-ddns-stand-in"
charset="$build_dir/tools/tessory-charset-page"
images=docs/images
port=${SHOT_PORT:-2221}
label=nas1
user=tessoryftp
password=${TESSORY_TEST_FTP_PASSWORD:-tessory-test-pw}  # scripts/ftp_test_account.sh
display=:${SHOT_DISPLAY:-97}

work=$(mktemp -d /tmp/tessory-shots.XXXXXX)
chmod 755 "$work"
root="$work/nas"
mkdir -p "$root/docs" "$root/사진" "$work/empty" "$work/config/tessory" \
  "$work/runtime" "$work/mnt"
chmod 700 "$work/runtime"
echo "Quelta Tessory: this file lives on the NAS." > "$root/readme.txt"
echo "한글 이름의 파일" > "$root/docs/한글 문서.txt"
# Big enough that its upload, slowed by the server, can be watched.
head -c 20000000 /dev/urandom > "$root/video.bin"
chown -R "$user": "$root"

cat > "$work/vsftpd.conf" <<CONF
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
secure_chroot_dir=$work/empty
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
local_max_rate=2000000
CONF
chmod 600 "$work/vsftpd.conf"

config="$work/config/tessory/tessory.ini"
write_config() {
  cat > "$config" <<CONF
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

pids=()
app_pid=
cleanup() {
  if [[ -n $app_pid ]] && kill -0 "$app_pid" 2>/dev/null; then
    kill -TERM "$app_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  mountpoint -q "$work/mnt/X" && umount -l "$work/mnt/X" || true
  rm -rf "$work"
}
trap cleanup EXIT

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
  echo "screenshots: $1 did not start" >&2
  exit 1
}

/usr/sbin/vsftpd "$work/vsftpd.conf" 2>"$work/vsftpd.log" &
vsftpd_pid=$!
pids+=($vsftpd_pid)
start_peer "$work/charset.log" "$charset" --port 0 --body utf-8
http_port=$peer_port
start_peer "$work/ddns.log" "$ddns" --config "$config" --port 0 \
  --register "$label.qt.localhost=$port/$http_port"
write_config "$peer_port"

# The desktop: an X server, a window manager, a panel with a tray.
Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xsetroot -solid '#5a7da6' 2>/dev/null || true
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
mkdir -p "$work/tint2"
cat > "$work/tint2/tint2rc" <<'RC'
rounded = 0
border_width = 0
background_color = #3c4043 100
border_color = #000000 0
panel_items = TS
panel_position = bottom right horizontal
panel_size = 100% 30
panel_background_id = 1
systray_padding = 4 4 6
systray_icon_size = 22
time1_format = %H:%M
time1_font = sans 9
clock_font_color = #ffffff 100
task_text = 0
RC
tint2 -c "$work/tint2/tint2rc" >"$work/tint2.log" 2>&1 &
pids+=($!)
sleep 1

# The program finds no session bus here, so nothing reaches a desktop's
# secret store; save-settings stays unchecked in these pictures.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
"$program" --mount-root "$work/mnt" >"$work/tessory.log" 2>&1 &
app_pid=$!

window_id() {
  for _ in $(seq 50); do
    local id
    id=$(xdotool search --onlyvisible --name '^Quelta Tessory$' 2>/dev/null | head -1) || true
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "screenshots: the window did not appear" >&2
  return 1
}
shot_window() {  # window id, file
  import -window "$1" "$images/$2"
  echo "screenshots: $images/$2"
}
click() {  # window id, x, y, [button]
  xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"
  sleep 0.3
}

win=$(window_id)
xdotool windowmove "$win" 280 120
sleep 0.6
shot_window "$win" splash.png
sleep 2.5
# Out of the way of the hot spots' hover pictures.
xdotool mousemove 900 50
sleep 0.3
shot_window "$win" dialog.png

click "$win" 200 73   # the host label field
xdotool type --delay 40 "$label"
click "$win" 200 98   # the user field
xdotool type --delay 40 "$user"
click "$win" 200 123  # the password field
xdotool type --delay 40 "$password"
click "$win" 300 231  # the expander
xdotool mousemove 900 50
sleep 0.3
shot_window "$win" dialog-expanded.png

click "$win" 277 350  # the connect button, expanded
for _ in $(seq 100); do mountpoint -q "$work/mnt/Z" && break; sleep 0.1; done
mountpoint -q "$work/mnt/Z" || { echo "screenshots: not connected" >&2; cat "$work/tessory.log" >&2; exit 1; }
sleep 4  # the status line, and the folder window's turn (no file manager here)
# An edit of a big file on the NAS: its upload, slowed by the server.
ls "$work/mnt/Z" >/dev/null
# The drive first fetches the NAS copy to merge the edit into (10 s at the
# server's rate), then sends the whole back.
printf 'HELLO' | dd of="$work/mnt/Z/video.bin" bs=1 seek=0 conv=notrunc status=none
sleep 14
xdotool mousemove 900 50
shot_window "$win" uploading.png

# The tray icon: the small window the panel holds.
tray=
for id in $(xdotool search --class tessory 2>/dev/null); do
  eval "$(xdotool getwindowgeometry --shell "$id")"
  if ((WIDTH <= 32 && HEIGHT <= 32 && WIDTH > 0)); then tray=$id; break; fi
done
if [[ -n $tray ]]; then
  eval "$(xdotool getwindowgeometry --shell "$tray")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  sleep 0.8
  import -window root -crop 300x160+$((X - 260))+$((Y - 130)) "$images/tray-menu.png"
  echo "screenshots: $images/tray-menu.png"
  xdotool key Escape
  sleep 0.3
else
  echo "screenshots: no tray icon found" >&2
fi

click "$win" 386 18  # the help button
sleep 1
help=$(xdotool search --onlyvisible --name '^Quelta Tessory 도움말$' | head -1)
xdotool windowmove "$help" 170 20
sleep 0.5
shot_window "$help" help.png
xdotool windowactivate --sync "$help" key Escape  # Esc closes it
sleep 0.5

# The NAS goes away while the drive is mounted, once the upload is done:
# the next try of its port (every 10 s) shows it in the status and the tray.
for _ in $(seq 300); do
  [[ $(head -c 5 "$root/video.bin") == HELLO ]] &&
    ! ls -a "$root" | grep -q '^\.tessory-upload' && break
  sleep 0.2
done
kill "$vsftpd_pid"
sleep 17
xdotool mousemove 900 50
shot_window "$win" nas-unreachable.png

# Exit the way a user does: the tray menu's exit (here SIGTERM, which takes
# the same road).
end_app() {
  kill -TERM "$app_pid"
  for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$app_pid" 2>/dev/null; then
    echo "screenshots: the program did not end" >&2
    cat "$work/tessory.log" >&2
    if [[ -n ${SHOT_DEBUG:-} ]]; then
      gdb -p "$app_pid" -batch -ex "thread apply all bt" > /tmp/tessory-stuck.txt 2>&1 || true
    fi
    exit 1
  fi
  app_pid=
}
end_app
mountpoint -q "$work/mnt/Z" && { echo "screenshots: still mounted" >&2; exit 1; }

# The window and the message box over it.
shot_around() {  # window id, file
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop 640x470+$((X - 106))+$((Y - 90)) "$images/$2"
  echo "screenshots: $images/$2"
}
start_app() {
  "$program" "$@" >"$work/tessory.log" 2>&1 &
  app_pid=$!
  win=$(window_id)
  xdotool windowmove "$win" 280 120
  sleep 3  # past the splash
  xdotool mousemove 900 50
}

# A mount that fails on this machine: the NAS is back, the mount root is
# under a file.
/usr/sbin/vsftpd "$work/vsftpd.conf" 2>"$work/vsftpd.log" &
pids+=($!)
sleep 0.5
touch "$work/not-a-folder"
start_app --mount-root "$work/not-a-folder/mnt"
click "$win" 200 73
xdotool type --delay 20 "$label"
click "$win" 200 98
xdotool type --delay 20 "$user"
click "$win" 200 123
xdotool type --delay 20 "$password"
click "$win" 277 259  # the connect button
sleep 4
shot_around "$win" mount-failed.png
xdotool key Return
end_app

# Auto start with saved settings while no secret store answers: the window
# comes up without logging in and says why.
cat >> "$config" <<'CONF'
[software\Quelta_Tessory]
AutoStart = TRUE
SaveInfo = TRUE
[software\Quelta_Tessory\Server_Info]
URL = nas1
ID = tessoryftp
DrivePath = Z:\
CONF
start_app --mount-root "$work/mnt" /AutoStart
sleep 3
shot_window "$win" autostart-no-password.png
end_app

# A start whose cache folder cannot be made: the message stays until closed.
XDG_DATA_HOME="$work/not-a-folder" start_app --mount-root "$work/mnt"
shot_around "$win" startup-error.png
box=$(xdotool search --onlyvisible --name '^Quelta Tessory$' | grep -v "^$win$" | head -1)
[[ -n $box ]] && xdotool windowactivate --sync "$box" key Return
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$app_pid" 2>/dev/null && { echo "screenshots: the start-up error did not end the program" >&2; exit 1; }
app_pid=
echo "screenshots: done"
