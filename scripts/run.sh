#!/usr/bin/env bash
# Builds and starts the TAVRO program with a device to control.
#
#   scripts/run.sh            a simulated TAVRO device (tools/device_simulator) announced on
#                             a private DNS-SD responder (tools/dnssd-fixture.sh), and the
#                             program pointed at that responder; needs root (the responder
#                             runs in a network namespace of its own)
#   scripts/run.sh --lan      the program alone, on the machine's own DNS-SD service, for
#                             real devices on the local network
#
# Options:
#   --screenshot FILE   save a picture of the window after --after milliseconds (default
#                       4000), then close the program (for checking it without a screen)
#   --after MS          see --screenshot
#   --build-dir DIR     build into DIR (default build/run)
#   --no-build          use what DIR already holds
#
# On a fresh Debian 12 machine, as root, it first installs what is missing
# (scripts/packages.txt). In the simulated set-up the program keeps its settings in a scratch
# folder; when it closes, the device, the responder and every file of the run are gone.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
lan=0
screenshot=
after_ms=4000
build_dir=$top/build/run
build=1

usage() { sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --lan) lan=1 ;;
    --screenshot) screenshot=${2:?--screenshot needs a file}; shift ;;
    --after) after_ms=${2:?--after needs milliseconds}; shift ;;
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift ;;
    --no-build) build=0 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
case "$after_ms" in ''|*[!0-9]*) echo "run.sh: --after needs a number of milliseconds" >&2; exit 2 ;; esac
if [ -n "$screenshot" ]; then
  case "$screenshot" in /*) ;; *) screenshot=$PWD/$screenshot ;; esac
fi

# A window needs a screen. Say how to get one rather than letting Qt fail.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
run.sh: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set).
Run it on a desktop session, or on a virtual screen and save a picture of the window:
  xvfb-run -a -s '-screen 0 1024x768x24' scripts/run.sh --screenshot tavro.png
MSG
  exit 2
fi

if [ "$build" = 1 ]; then
  # shellcheck source=scripts/deps.sh
  source "$top/scripts/deps.sh"
  install_dependencies
  echo "=== building the program and the simulated device in $build_dir"
  mkdir -p "$build_dir"
  cmake -S "$top" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build_dir.configure.log" 2>&1 \
    || { cat "$build_dir.configure.log"; exit 1; }
  cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target TAVRO tavro-device-sim
fi
program=$build_dir/app/TAVRO
simulator=$build_dir/tools/device_simulator/tavro-device-sim
[ -x "$program" ] || { echo "run.sh: $program is not built" >&2; exit 1; }

export AVAHI_COMPAT_NOWARN=1
work=
pids=()
program_pid=

cleanup() {
  local pid
  trap - EXIT INT TERM
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "$work" ]; then
    TAVRO_DNSSD_DIR=$work/dnssd "$top/tools/dnssd-fixture.sh" stop > /dev/null 2>&1 || true
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "$lan" = 0 ]; then
  [ -x "$simulator" ] || { echo "run.sh: $simulator is not built" >&2; exit 1; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/tavro-run.XXXXXX")
  echo "=== files of this run (removed at the end): $work"
  export TAVRO_DNSSD_DIR=$work/dnssd
  "$top/tools/dnssd-fixture.sh" start > "$work/dnssd.log"
  if [ -f "$TAVRO_DNSSD_DIR/skip" ]; then
    echo "run.sh: the private DNS-SD responder cannot start: $(cat "$TAVRO_DNSSD_DIR/skip")" >&2
    echo "run.sh: run it as root, or use 'scripts/run.sh --lan' for real devices" >&2
    exit 1
  fi
  DBUS_SYSTEM_BUS_ADDRESS=$(sed -n 's/^DBUS_SYSTEM_BUS_ADDRESS=//p' "$TAVRO_DNSSD_DIR/env")
  export DBUS_SYSTEM_BUS_ADDRESS

  # The device on a loopback port of the system's choosing.
  "$simulator" --port 0 < /dev/null > "$work/device.log" 2>&1 &
  pids+=($!)
  port=
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/device.log")
    [ -n "$port" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "run.sh: the simulated device did not start:" >&2; cat "$work/device.log" >&2; exit 1; }

  # Announced as a TAVRO device would announce itself: its host name tells its kind.
  host=TAVRO_100012
  service="TAVRO 100012"
  avahi-publish -a -R "$host.local" 127.0.0.1 > "$work/address.log" 2>&1 &
  pids+=($!)
  avahi-publish -s -H "$host.local" "$service" _http._tcp "$port" > "$work/service.log" 2>&1 &
  pids+=($!)
  echo "=== simulated device '$service' on 127.0.0.1:$port"

  # The demonstration keeps the user's own settings of the program untouched.
  export XDG_CONFIG_HOME=$work/config
fi
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
  [ -n "$work" ] || work=$(mktemp -d "${TMPDIR:-/tmp}/tavro-run.XXXXXX")
  mkdir -p -m 700 "$work/runtime"
  export XDG_RUNTIME_DIR=$work/runtime
fi

echo "=== starting $program"
"$program" &
program_pid=$!

if [ -n "$screenshot" ]; then
  sleep "$(awk "BEGIN { print $after_ms / 1000 }")"
  window=$(xdotool search --pid "$program_pid" --name 'CORVANE' 2>/dev/null | head -n 1 || true)
  if [ -z "$window" ]; then
    echo "run.sh: the program shows no window" >&2
    exit 1
  fi
  import -window "$window" "$screenshot"
  echo "=== saved $screenshot"
  kill "$program_pid" 2>/dev/null || true
fi
status=0
wait "$program_pid" || status=$?
program_pid=
[ -n "$screenshot" ] && status=0
exit $status
