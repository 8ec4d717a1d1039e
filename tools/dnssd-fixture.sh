#!/bin/bash
# A real DNS-SD responder for tests, isolated from the machine's network.
#
#   TAVRO_DNSSD_DIR=/tmp/tavro-zc-NAME tools/dnssd-fixture.sh start
#   TAVRO_DNSSD_DIR=/tmp/tavro-zc-NAME tools/dnssd-fixture.sh stop
#
# start: runs avahi-daemon (IPv4 only, on 'lo' only) inside a private network namespace,
#   with a private D-Bus "system" bus whose socket lives in $TAVRO_DNSSD_DIR. It returns
#   once the responder is running and writes $TAVRO_DNSSD_DIR/env, KEY=VALUE lines:
#     DBUS_SYSTEM_BUS_ADDRESS=unix:path=$TAVRO_DNSSD_DIR/bus.sock  (set it in a client
#         before its first DNS-SD call; the client itself need not enter the namespace)
#     TAVRO_DNSSD_NETNS=<namespace>   TAVRO_DNSSD_HOST=<responder host name, no domain>
#   The env file is also printed. Starting again over a running instance of the same
#   directory replaces it; start and stop of one directory are serialised by a lock.
# stop: ends the responder and its bus, deletes the namespace and the directory.
#
# Needs root, avahi-daemon, dbus-daemon and ip (iproute2). Without them, start fails when
# CI=true; otherwise it writes the reason to $TAVRO_DNSSD_DIR/skip, exits 0, and the tests
# skip with that reason. Use one directory per build tree (the ctest fixture derives it
# from the build directory), so that several test runs can proceed side by side.
set -euo pipefail

dir=${TAVRO_DNSSD_DIR:-/tmp/tavro-zc}
case "$dir" in /*) ;; *) echo "TAVRO_DNSSD_DIR must be an absolute path" >&2; exit 2 ;; esac
dir=${dir%/}
# The namespace name follows from the directory: one responder per directory.
netns="tavro-zc-$(printf '%s' "$dir" | cksum | cut -d' ' -f1)"
host="tavro-zc"

stop_instance() {
  local pid i
  for f in avahi.pid dbus.pid; do
    [ -f "$dir/$f" ] || continue
    pid=$(cat "$dir/$f" 2>/dev/null || true)
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    for i in $(seq 1 100); do  # up to 5 s for it to go
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  ip netns del "$netns" 2>/dev/null || true
  rm -rf "$dir"
}

# Closes every descriptor above 2 of the calling (sub)shell.
close_inherited() {
  local fd
  for fd in $(ls /proc/$BASHPID/fd); do
    [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
  done
  return 0
}

skip_or_fail() {
  if [ "${CI:-}" = true ]; then
    echo "dnssd-fixture: cannot start a responder in CI: $1" >&2
    exit 1
  fi
  mkdir -p "$dir"
  echo "$1" > "$dir/skip"
  echo "dnssd-fixture: skipped: $1"
  exit 0
}

wait_running() {
  local i pid
  pid=$(cat "$dir/avahi.pid")
  for i in $(seq 1 200); do  # up to 10 s
    if DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus.sock" dbus-send --system --print-reply \
         --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'; then
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "dnssd-fixture: avahi-daemon ended:" >&2; cat "$dir/avahi.log" >&2; return 1
    fi
    sleep 0.05
  done
  echo "dnssd-fixture: avahi-daemon not running after 10 s" >&2; cat "$dir/avahi.log" >&2; return 1
}

start_instance() {
  [ "$(id -u)" = 0 ] || skip_or_fail "needs root (network namespace and responder)"
  local tool
  for tool in avahi-daemon dbus-daemon dbus-send ip; do
    command -v "$tool" >/dev/null || skip_or_fail "$tool is not installed"
  done
  stop_instance
  mkdir -p "$dir"
  ip netns add "$netns"
  ip -n "$netns" link set lo up

  cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus.sock</listen>
  <auth>EXTERNAL</auth>
  <pidfile>$dir/dbus.pid</pidfile>
  <policy context="default">
    <allow user="*"/> <allow own="*"/>
    <allow send_type="method_call"/> <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/> <allow receive_type="method_return"/>
    <allow receive_type="error"/> <allow receive_type="signal"/>
  </policy>
  <!-- every DNS-SD operation of a client is a bus connection of its own -->
  <limit name="max_connections_per_user">4096</limit>
  <limit name="max_completed_connections">4096</limit>
  <limit name="max_incomplete_connections">256</limit>
</busconfig>
CONF
  # The daemons must inherit no descriptor of the caller: not the lock (fd 9), not the
  # caller's output (ctest waits for the end of a test's output).
  (close_inherited; exec dbus-daemon --config-file="$dir/bus.conf" --fork) < /dev/null > "$dir/dbus.log" 2>&1

  cat > "$dir/avahi.conf" <<CONF
[server]
host-name=$host
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
  mkdir -p /run/avahi-daemon  # mount point; the daemon gets a private tmpfs on it (pid file)
  (close_inherited; exec ip netns exec "$netns" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus.sock" sh -c \
    "mount -t tmpfs tmpfs /run/avahi-daemon && exec avahi-daemon -f '$dir/avahi.conf' --no-drop-root --no-chroot --no-rlimits") \
    > "$dir/avahi.log" 2>&1 < /dev/null &
  echo $! > "$dir/avahi.pid"
  if ! wait_running; then stop_instance; exit 1; fi

  {
    echo "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/bus.sock"
    echo "TAVRO_DNSSD_NETNS=$netns"
    echo "TAVRO_DNSSD_HOST=$host"
  } > "$dir/env.tmp"
  mv "$dir/env.tmp" "$dir/env"
  cat "$dir/env"
}

command=${1:-}
case "$command" in
  start|stop) ;;
  *) echo "usage: TAVRO_DNSSD_DIR=/abs/dir $0 start|stop" >&2; exit 2 ;;
esac

# Serialise start and stop of one directory (the lock lives beside it, not inside).
exec 9> "$dir.lock"
flock 9
if [ "$command" = start ]; then
  start_instance
else
  stop_instance
  rm -f "$dir.lock"  # nothing is left to serialise
fi
