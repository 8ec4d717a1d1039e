#!/bin/bash
# The DNS-SD responder fixture (tools/dnssd-fixture.sh) must touch only what it made: a
# directory without its marker is neither used nor removed, and a pid file that names a
# process it did not start does not get that process signalled.
set -uo pipefail
fixture=$1
work=$(mktemp -d /tmp/tavro-fixture-safety.XXXXXX)
bystander_pid=
cleanup() {
  [ -n "$bystander_pid" ] && kill "$bystander_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# A process the fixture did not start, and a directory it did not make.
sleep 300 &
bystander_pid=$!
foreign=$work/foreign
mkdir "$foreign"
echo keep > "$foreign/data"
echo "$bystander_pid" > "$foreign/avahi.pid"
echo "$bystander_pid" > "$foreign/dbus.pid"

TAVRO_DNSSD_DIR=$foreign "$fixture" stop > "$work/stop.out" 2>&1
check "stop on a foreign directory fails" test $? -ne 0
check "stop on a foreign directory says why" grep -q "not made by this fixture" "$work/stop.out"
check "the foreign directory is kept" test -f "$foreign/data" -a -f "$foreign/avahi.pid"
check "the process its pid files name lives" kill -0 "$bystander_pid"

TAVRO_DNSSD_DIR=$foreign "$fixture" start > "$work/start.out" 2>&1
check "start refuses a foreign directory" test $? -ne 0
check "the foreign directory is still kept" test -f "$foreign/data"
lock=/tmp/tavro-dnssd-fixture-$(printf '%s' "$foreign" | cksum | cut -d' ' -f1).lock
check "nothing of the fixture is left behind" test ! -e "$lock"

# A directory the fixture made (as after a skipped start), whose pid files were replaced by
# ones naming the bystander, and which holds a file of someone else: the bystander lives,
# the fixture's own files go, the other file and so the directory stay.
own=$work/own
mkdir "$own"
printf '%s\n' "made by tools/dnssd-fixture.sh for $own" > "$own/.tavro-dnssd-fixture"
echo "reason" > "$own/skip"
echo "$bystander_pid" > "$own/avahi.pid"
echo "$bystander_pid" > "$own/dbus.pid"
echo keep > "$own/someone-elses"
TAVRO_DNSSD_DIR=$own "$fixture" stop > "$work/stop2.out" 2>&1
check "stop on its own directory succeeds" test $? -eq 0
check "a pid it did not start is left alone" kill -0 "$bystander_pid"
check "its own files are removed" test ! -e "$own/skip" -a ! -e "$own/avahi.pid" -a ! -e "$own/.tavro-dnssd-fixture"
check "another's file is kept, and so the directory" test -f "$own/someone-elses"

# Its own directory with nothing else in it goes entirely.
rm "$own/someone-elses"
printf '%s\n' "made by tools/dnssd-fixture.sh for $own" > "$own/.tavro-dnssd-fixture"
TAVRO_DNSSD_DIR=$own "$fixture" stop > /dev/null 2>&1
check "its own empty directory is removed" test ! -e "$own"

exit $((failures > 0))
