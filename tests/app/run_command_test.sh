#!/usr/bin/env bash
# The run command, headless: it starts the program with the simulated device on a virtual
# screen, the picture of the window shows the browser listing the device, and once it has
# ended nothing of the run is left: no process, no network namespace, no folder.
#   run_command_test.sh <source dir> <build dir> <artefact dir>
# Exit 77 (skipped) without root or a virtual screen; CI has both.
set -euo pipefail
top=$1 build=$2 artefacts=$3

if [ "$(id -u)" != 0 ]; then echo "skipped: needs root (private DNS-SD responder)"; exit 77; fi
for tool in Xvfb xdotool import convert; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

mkdir -p "$artefacts"
shot=$artefacts/run_browser.png
rm -f "$shot"
scratch=$(mktemp -d /tmp/tavro-run-test.XXXXXX)
xvfb_pid=
end_screen() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2> /dev/null || true; wait "$xvfb_pid" 2> /dev/null || true; fi
}
trap 'end_screen; rm -rf "$scratch"' EXIT
log=$(mktemp /tmp/tavro-run-test-log.XXXXXX)

fail() { echo "FAIL: $*"; cat "$log"; rm -f "$log"; exit 1; }

# No display at all: it says how to run it instead of failing obscurely.
if env -u DISPLAY -u WAYLAND_DISPLAY "$top/scripts/run.sh" --no-build --build-dir "$build" > "$log" 2>&1; then
  fail "run.sh without a display succeeded"
fi
grep -q 'xvfb-run' "$log" || fail "run.sh without a display does not say how to run it"

# One virtual screen for both runs, which picks a free display itself: two screens started
# one after the other on a display chosen beforehand (xvfb-run -a) could meet the first one
# still going down, and a client of that display then waited for ever. It does not reset
# when its last client goes, which would drop a client connecting meanwhile.
slack=${TAVRO_TEST_SLACK:-1}
tries=$(awk -v f="$slack" 'BEGIN { if (f < 1) f = 1; printf "%d", 100 * f }')
display_file=$(mktemp /tmp/tavro-run-test-display.XXXXXX)
Xvfb -displayfd 3 -screen 0 640x520x24 -nolisten tcp -noreset 3> "$display_file" 2> /dev/null &
xvfb_pid=$!
for _ in $(seq 1 "$tries"); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
display=$(tr -dc '0-9' < "$display_file")
rm -f "$display_file"
[ -n "$display" ] || fail "Xvfb gave no display"
export DISPLAY=:$display

# The test run's offscreen platform would hide the window from the virtual screen.
TMPDIR=$scratch env -u QT_QPA_PLATFORM \
  "$top/scripts/run.sh" --no-build --build-dir "$build" --screenshot "$shot" --after 5000 > "$log" 2>&1 \
  || fail "run.sh failed"

work=$(sed -n 's/^=== files of this run (removed at the end): //p' "$log")
[ -n "$work" ] || fail "run.sh did not name its folder"
[ -f "$shot" ] || fail "no screenshot"
[ "$(identify -format '%wx%h' "$shot")" = 330x480 ] || fail "the window is not 330 x 480"

# The browser's row: the TAVRO icon's accent colour below the banner.
accent=$(convert "$shot" -crop 330x440+0+40 +repage -fuzz 12% -fill black +opaque '#a06bff' \
         -fill white -opaque '#a06bff' -format '%[fx:mean*w*h]' info:)
awk -v n="$accent" 'BEGIN { exit !(n > 50) }' || fail "the device is not listed (accent pixels: $accent)"
grep -q 'TAVRO 100012' "$log" || fail "the device was not announced"

# The user's way in: a double click on the device opens its panel, which connects.
# Waits for the device's row and for the connection are bounded, and so is each call to the
# screen; TAVRO_TEST_SLACK gives a slow machine more room (tests/slack.h).
cat > "$scratch/click.sh" <<CLICK
#!/usr/bin/env bash
"$top/scripts/run.sh" --no-build --build-dir "$build" > "$scratch/run2.log" 2>&1 &
run=\$!
for _ in \$(seq 1 $tries); do
  window=\$(timeout 10 xdotool search --name CORVANE 2>/dev/null | head -n 1 || true)
  [ -n "\$window" ] && break
  sleep 0.1
done
# The device's row, once the browser lists it (the same accent check as above).
listed=0
for _ in \$(seq 1 $tries); do
  if timeout 10 import -window "\$window" "$scratch/probe.png" 2> /dev/null; then
    accent=\$(convert "$scratch/probe.png" -crop 330x440+0+40 +repage -fuzz 12% -fill black +opaque '#a06bff' \
             -fill white -opaque '#a06bff' -format '%[fx:mean*w*h]' info: 2> /dev/null || echo 0)
    if awk -v n="\$accent" 'BEGIN { exit !(n > 50) }'; then listed=1; break; fi
  fi
  sleep 0.2
done
rm -f "$scratch/probe.png"
[ \$listed = 1 ] || { echo "the browser never listed the device"; kill \$run; wait \$run; exit 1; }
timeout 10 xdotool mousemove --window "\$window" 80 110 click --repeat 2 --delay 80 1
port=\$(sed -n "s/^=== simulated device .* on 127.0.0.1:\\([0-9]*\\)\$/\\1/p" "$scratch/run2.log")
connected=0
for _ in \$(seq 1 $tries); do
  # Both control sessions of the panel hold a connection to the device.
  if [ "\$(ss -Htn state established "( dport = :\$port )" | wc -l)" -ge 2 ]; then connected=1; break; fi
  sleep 0.1
done
sleep 1
timeout 10 import -window "\$window" "$artefacts/run_panel.png"
kill \$run
wait \$run
[ \$connected = 1 ]
CLICK
chmod +x "$scratch/click.sh"
TMPDIR=$scratch env -u QT_QPA_PLATFORM "$scratch/click.sh" > "$log" 2>&1 \
  || { cat "$scratch/run2.log" >> "$log" 2>/dev/null; fail "the panel did not connect"; }
work2=$(sed -n 's/^=== files of this run (removed at the end): //p' "$scratch/run2.log")
rm -f "$scratch/click.sh" "$scratch/run2.log"

# Nothing left behind.
[ -z "$(ls -A "$scratch")" ] || fail "left in $scratch: $(ls -A "$scratch")"
for dir in "$work" "$work2"; do
  [ -n "$dir" ] || fail "a run did not name its folder"
  [ ! -e "$dir" ] || fail "$dir is left"
  netns="tavro-zc-$(printf '%s' "$dir/dnssd" | cksum | cut -d' ' -f1)"
  if ip netns list | grep -qw "$netns"; then fail "namespace $netns is left"; fi
done
if pgrep -f "$scratch" > /dev/null; then fail "processes are left: $(pgrep -af "$scratch")"; fi
# An announcement of these runs (other runs, of other builds, may announce the same name at
# the same time: a run's own publishers speak to the bus in its folder).
for pid in $(pgrep -f 'avahi-publish .*TAVRO_100012' || true); do
  if tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qF -e "$work/" -e "$work2/"; then
    fail "an announcement is left: $(ps -o args= -p "$pid")"
  fi
done
rm -f "$log"
echo "run command: started, listed the device, connected its panel, left nothing behind"
