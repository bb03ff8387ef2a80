#!/bin/sh
# A headless KDE Plasma session, run by kde-session.mjs as the leader of a
# process group of its own: everything started here (the session bus, KWin
# with its Xwayland, kded5, kactivitymanagerd, plasmashell) stays in that
# group, so that one signal to the group ends the session.
#
# Takes from the environment: SESSION_DIR (a fresh directory: home, runtime,
# logs), KWIN (a copy of kwin_wayland without its file capability, which this
# kind of sandbox refuses to run), SOCKET (the Wayland socket's name), WIDTH,
# HEIGHT. HOME and XDG_RUNTIME_DIR are already set to directories of
# SESSION_DIR. Prints "ENV NAME=VALUE" lines and then "READY" on stdout, or
# "FAILED why" and ends.
set -u

fail() {
  echo "FAILED $*"
  exit 1
}

# Tries the command that follows every tenth of a second, $1 seconds long at most.
within() {
  tenths=$(($1 * 10))
  shift
  while ! "$@" >/dev/null 2>&1; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
  done
}

logs="$SESSION_DIR/logs"
mkdir -p "$logs"

# The session bus.
bus="$XDG_RUNTIME_DIR/bus"
dbus-daemon --session --nofork --nopidfile --address="unix:path=$bus" >"$logs/dbus.log" 2>&1 &
within 5 test -S "$bus" || fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"
# No system bus here: nothing of this session reaches the machine's.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$SESSION_DIR/no-system-bus"
export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY

# Xwayland puts its socket in /tmp/.X11-unix, which a machine without any X
# server has not made yet.
[ -d /tmp/.X11-unix ] || { mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; }

# KWin runs the program named after its options once Xwayland is up, with
# the session's WAYLAND_DISPLAY, DISPLAY and XAUTHORITY: that program writes
# them down here.
envfile="$SESSION_DIR/display.env"
cat >"$SESSION_DIR/report-displays.sh" <<EOF
#!/bin/sh
printf 'WAYLAND_DISPLAY=%s\nDISPLAY=%s\nXAUTHORITY=%s\n' "\$WAYLAND_DISPLAY" "\$DISPLAY" "\${XAUTHORITY:-}" >"$envfile.part"
mv "$envfile.part" "$envfile"
EOF
chmod +x "$SESSION_DIR/report-displays.sh"

QT_QPA_PLATFORM=offscreen KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
  "$KWIN" --virtual --width "$WIDTH" --height "$HEIGHT" --xwayland --no-lockscreen --socket "$SOCKET" \
  "$SESSION_DIR/report-displays.sh" >"$logs/kwin.log" 2>&1 &
kwin=$!
within 15 test -s "$envfile" || fail "KWin did not start Xwayland (see $logs/kwin.log)"
kill -0 "$kwin" 2>/dev/null || fail "KWin ended (see $logs/kwin.log)"
. "$envfile"
export WAYLAND_DISPLAY DISPLAY
[ -n "$XAUTHORITY" ] && export XAUTHORITY || unset XAUTHORITY

QT_QPA_PLATFORM=wayland kded5 >"$logs/kded5.log" 2>&1 &
QT_QPA_PLATFORM=wayland /usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd >"$logs/kactivitymanagerd.log" 2>&1 &
QT_QPA_PLATFORM=wayland plasmashell --no-respawn >"$logs/plasmashell.log" 2>&1 &

names() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListNames
}
gdbus wait --session --timeout 15 org.kde.kded5 >/dev/null 2>&1 || fail "kded5 did not start (see $logs/kded5.log)"
gdbus call --session --dest org.kde.kded5 --object-path /kded --method org.kde.kded5.loadModule statusnotifierwatcher >/dev/null ||
  fail "kded5 could not load statusnotifierwatcher"
# plasmashell's system tray registers itself as a StatusNotifierHost.
host_registered() {
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered | grep -q true &&
    names | grep -q "'org.kde.StatusNotifierHost-"
}
within 20 host_registered || fail "plasmashell's tray did not register (see $logs/plasmashell.log)"
gdbus wait --session --timeout 10 org.freedesktop.Notifications >/dev/null 2>&1 || fail "plasmashell's notification service did not start"

for name in WAYLAND_DISPLAY DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS; do
  eval "value=\${$name:-}"
  [ -n "$value" ] && echo "ENV $name=$value"
done
echo READY
wait
