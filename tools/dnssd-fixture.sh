#!/bin/bash
# A real DNS-SD responder for tests, isolated from the machine's network.
#
#   TAVRO_DNSSD_DIR=/tmp/tavro-zc-NAME tools/dnssd-fixture.sh start [--ipv6] [--two-links]
#   TAVRO_DNSSD_DIR=/tmp/tavro-zc-NAME tools/dnssd-fixture.sh stop
#   TAVRO_DNSSD_DIR=/tmp/tavro-zc-NAME tools/dnssd-fixture.sh stop-responder | start-responder
#
# start: runs avahi-daemon inside a private network namespace, with a private D-Bus "system"
#   bus whose socket lives in $TAVRO_DNSSD_DIR. By default the responder uses IPv4 only and
#   the link 'lo' only. Options:
#     --ipv6       the responder uses IPv6 too, so it reports every service once per
#                  protocol on each link, as on most real networks;
#     --two-links  a second link: a veth pair from the responder's namespace to a second
#                  namespace of its own (10.231.0.1/24 here, 10.231.0.2/24 there); the
#                  responder serves it beside 'lo', so it reports every service once per link.
#   It returns once the responder is running and writes $TAVRO_DNSSD_DIR/env, KEY=VALUE lines:
#     DBUS_SYSTEM_BUS_ADDRESS=unix:path=$TAVRO_DNSSD_DIR/bus.sock  (set it in a client
#         before its first DNS-SD call; the client itself need not enter the namespace)
#     TAVRO_DNSSD_NETNS=<namespace>   TAVRO_DNSSD_HOST=<responder host name, no domain>
#     TAVRO_DNSSD_IPV6=0|1            TAVRO_DNSSD_LINKS=<the responder's links, by name>
#     with --two-links also TAVRO_DNSSD_LINK2=<the second link's name in TAVRO_DNSSD_NETNS>
#         and TAVRO_DNSSD_PEER_NETNS=<the namespace at its other end>
#   The env file is also printed. Starting again over a running instance of the same
#   directory replaces it; commands on one directory are serialised by a lock.
# stop: ends the responder and its bus, deletes the namespaces and the directory.
# stop-responder, start-responder: end the responder alone (its clients lose it; the bus
#   stays), and start it again as it was; for tests of a responder that dies and comes back.
#
# Safety: the directory must not exist before start, or must be one this script made (it
# holds the script's marker file). stop removes only the files the script writes there and
# then the directory if it is empty; a directory without the marker is left alone. A
# process named by a pid file is signalled only when it is one this directory started (the
# bus by its configuration file, the responder by its private network namespace);
# namespaces are deleted only when this directory lists them.
#
# Needs root, avahi-daemon, dbus-daemon and ip (iproute2). Without them, start fails when
# CI=true; otherwise it writes the reason to $TAVRO_DNSSD_DIR/skip, exits 0, and the tests
# skip with that reason. Use one directory per build tree (the ctest fixture derives it
# from the build directory), so that several test runs can proceed side by side.
set -euo pipefail

dir=${TAVRO_DNSSD_DIR:-/tmp/tavro-zc}
case "$dir" in /*) ;; *) echo "TAVRO_DNSSD_DIR must be an absolute path" >&2; exit 2 ;; esac
dir=${dir%/}
[ -n "$dir" ] || { echo "TAVRO_DNSSD_DIR must not be /" >&2; exit 2; }
# Namespaces and the lock follow from the directory: one responder per directory.
id_hash=$(printf '%s' "$dir" | cksum | cut -d' ' -f1)
netns="tavro-zc-$id_hash"
peer_netns="tavro-zc-$id_hash-b"
lock="/tmp/tavro-dnssd-fixture-$id_hash.lock"
host="tavro-zc"
link2="tzc0"
peer_link="tzc1"
marker=".tavro-dnssd-fixture"
marker_text="made by tools/dnssd-fixture.sh for $dir"
# Everything the script may write into the directory (the bus writes bus.sock and dbus.pid).
own_files="env env.tmp skip options netns bus.conf bus.sock dbus.pid dbus.log avahi.conf avahi.log avahi.pid"

is_ours() {
  [ -d "$dir" ] && [ ! -L "$dir" ] && [ -f "$dir/$marker" ] && [ ! -L "$dir/$marker" ] &&
    [ "$(cat "$dir/$marker" 2>/dev/null)" = "$marker_text" ]
}

# Whether pid is the bus daemon of this directory: a live process whose command line names
# this directory's bus configuration.
is_our_bus() {
  local pid=$1 cmdline
  [[ "$pid" =~ ^[1-9][0-9]*$ ]] || return 1
  cmdline=$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null) || return 1
  [[ "$cmdline" == *"--config-file=$dir/bus.conf"* ]]
}

# Whether pid is the responder of this directory: a live process inside this directory's
# private network namespace, where nothing but what this script starts runs. (The
# responder rewrites its command line, so that cannot tell.)
is_our_responder() {
  local pid=$1 mine theirs
  [[ "$pid" =~ ^[1-9][0-9]*$ ]] || return 1
  [ -e "/run/netns/$netns" ] || return 1
  mine=$(stat -L -c %d:%i "/run/netns/$netns" 2>/dev/null) || return 1
  theirs=$(stat -L -c %d:%i "/proc/$pid/ns/net" 2>/dev/null) || return 1
  [ "$mine" = "$theirs" ]
}

# Ends the process of a pid file when it is one this directory started; removes the file.
end_process() { # pid file, test that the pid is ours
  local file=$dir/$1 ours=$2 pid i
  [ -f "$file" ] || return 0
  pid=$(cat "$file" 2>/dev/null || true)
  if $ours "$pid"; then
    kill "$pid" 2>/dev/null || true
    for i in $(seq 1 100); do  # up to 5 s for it to go
      $ours "$pid" || break
      sleep 0.05
    done
    if $ours "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
  elif [ -n "$pid" ] && [ -e "/proc/$pid" ]; then
    echo "dnssd-fixture: $file names process $pid, which this fixture did not start: left alone" >&2
  fi
  rm -f "$file"
}

stop_instance() {
  if [ ! -e "$dir" ] && [ ! -L "$dir" ]; then return 0; fi
  if ! is_ours; then
    echo "dnssd-fixture: $dir was not made by this fixture (no marker): left alone" >&2
    return 1
  fi
  end_process avahi.pid is_our_responder
  end_process dbus.pid is_our_bus
  local ns
  if [ -f "$dir/netns" ]; then
    while read -r ns; do
      case "$ns" in "$netns" | "$peer_netns") ip netns del "$ns" 2>/dev/null || true ;; esac
    done < "$dir/netns"
  fi
  local f
  for f in $own_files; do rm -f "$dir/$f"; done
  rm -f "$dir/$marker"
  rmdir "$dir" 2>/dev/null || echo "dnssd-fixture: $dir holds files of others: kept" >&2
}

# Makes the directory, or takes over one this script made.
make_dir() {
  if [ -e "$dir" ] || [ -L "$dir" ]; then
    if ! is_ours; then
      echo "dnssd-fixture: $dir exists and was not made by this fixture: refusing to use it" >&2
      exit 1
    fi
    stop_instance
  fi
  mkdir -m 0755 -- "$dir"
  printf '%s\n' "$marker_text" > "$dir/$marker"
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
  is_ours || make_dir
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

start_responder() {
  mkdir -p /run/avahi-daemon  # mount point; the daemon gets a private tmpfs on it (pid file)
  (close_inherited; exec ip netns exec "$netns" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus.sock" sh -c \
    "mount -t tmpfs tmpfs /run/avahi-daemon && exec avahi-daemon -f '$dir/avahi.conf' --no-drop-root --no-chroot --no-rlimits") \
    >> "$dir/avahi.log" 2>&1 < /dev/null &
  echo $! > "$dir/avahi.pid"
  wait_running
}

start_instance() {
  local ipv6=0 two_links=0 option
  for option in "$@"; do
    case "$option" in
      --ipv6) ipv6=1 ;;
      --two-links) two_links=1 ;;
      *) echo "dnssd-fixture: unknown option $option" >&2; exit 2 ;;
    esac
  done
  [ "$(id -u)" = 0 ] || skip_or_fail "needs root (network namespace and responder)"
  local tool
  for tool in avahi-daemon dbus-daemon dbus-send ip; do
    command -v "$tool" >/dev/null || skip_or_fail "$tool is not installed"
  done
  make_dir
  echo "$*" > "$dir/options"
  # A namespace of the same name can only be a leftover of this directory's earlier run.
  ip netns del "$netns" 2>/dev/null || true
  ip netns add "$netns"
  echo "$netns" >> "$dir/netns"
  # Addresses usable at once: no duplicate address detection inside the namespaces.
  ip netns exec "$netns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 \
    2>/dev/null || true
  ip -n "$netns" link set lo up
  local links=lo
  if [ $two_links = 1 ]; then
    ip netns del "$peer_netns" 2>/dev/null || true
    ip netns add "$peer_netns"
    echo "$peer_netns" >> "$dir/netns"
    ip netns exec "$peer_netns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 \
      2>/dev/null || true
    ip link add "$link2" netns "$netns" type veth peer name "$peer_link" netns "$peer_netns"
    ip -n "$netns" addr add 10.231.0.1/24 dev "$link2"
    ip -n "$peer_netns" addr add 10.231.0.2/24 dev "$peer_link"
    ip -n "$peer_netns" link set lo up
    ip -n "$peer_netns" link set "$peer_link" up
    ip -n "$netns" link set "$link2" up
    links="lo,$link2"
  fi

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

  local use_ipv6=no
  [ $ipv6 = 1 ] && use_ipv6=yes
  cat > "$dir/avahi.conf" <<CONF
[server]
host-name=$host
use-ipv4=yes
use-ipv6=$use_ipv6
allow-interfaces=$links
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
  if ! start_responder; then stop_instance || true; exit 1; fi

  {
    echo "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/bus.sock"
    echo "TAVRO_DNSSD_NETNS=$netns"
    echo "TAVRO_DNSSD_HOST=$host"
    echo "TAVRO_DNSSD_IPV6=$ipv6"
    echo "TAVRO_DNSSD_LINKS=${links/,/ }"
    if [ $two_links = 1 ]; then
      echo "TAVRO_DNSSD_LINK2=$link2"
      echo "TAVRO_DNSSD_PEER_NETNS=$peer_netns"
    fi
  } > "$dir/env.tmp"
  mv "$dir/env.tmp" "$dir/env"
  cat "$dir/env"
}

command=${1:-}
case "$command" in
  start | stop | stop-responder | start-responder) ;;
  *) echo "usage: TAVRO_DNSSD_DIR=/abs/dir $0 start [--ipv6] [--two-links] | stop | stop-responder | start-responder" >&2
     exit 2 ;;
esac
shift

# Serialise the commands on one directory. The lock is a file of this script's own, never
# one beside or inside the caller's directory.
exec 9>> "$lock"
flock 9
# The lock outlives a command only while an instance of this directory exists.
trap 'is_ours || rm -f "$lock"' EXIT
case "$command" in
  start) start_instance "$@" ;;
  stop)
    status=0
    stop_instance || status=$?
    exit $status ;;
  stop-responder)
    is_ours && [ -f "$dir/env" ] || { echo "dnssd-fixture: no responder of this fixture in $dir" >&2; exit 1; }
    end_process avahi.pid is_our_responder ;;
  start-responder)
    is_ours && [ -f "$dir/env" ] || { echo "dnssd-fixture: no responder of this fixture in $dir" >&2; exit 1; }
    if [ -f "$dir/avahi.pid" ] && is_our_responder "$(cat "$dir/avahi.pid")"; then exit 0; fi
    start_responder ;;
esac
