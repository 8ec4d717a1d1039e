#!/bin/sh
# stop_responder.sh <fixture directory> <dnssd-fixture.sh>
# Ends the test responder of one fixture directory. Its bus daemon inherits the lock that
# the fixture's start takes, and the fixture's stop waits for that lock: so the daemons
# started for this directory are ended first, by their pid files, then the stop tidies up.
dir=$1
fixture=$2
for file in dbus.pid avahi.pid; do
  [ -f "$dir/$file" ] || continue
  pid=$(cat "$dir/$file" 2>/dev/null)
  [ -n "$pid" ] || continue
  kill "$pid" 2>/dev/null || true
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
done
TAVRO_DNSSD_DIR=$dir exec "$fixture" stop
