#!/usr/bin/env bash
# Runs the sound-card tests for real, against a JACK server of their own with the
# software "dummy" backend (no sound hardware needed):
#
#   jackd -n NAME -L 2 -d dummy -r 48000 -p 256
#
# `-L 2` adds the server's loopback ports: a client "loopback" whose playback_1/2 ports
# come back on its capture_1/2 ports one period later, bit for bit. PortAudio lists that
# client as the duplex device "loopback" and, when a stream starts, connects our outputs
# 1 and 2 to loopback:playback_1/2 and loopback:capture_1 to our input 1. So the left
# output returns on the recorded input. This script adds one connection,
# loopback:capture_2 -> loopback:playback_1, so that the right output returns there
# too, one period behind the left: both loudspeakers of a measurement then reach the one
# recorded channel, at different delays.
#
# The server gets a unique name and clients never start one of their own
# (JACK_NO_START_SERVER=1). It is stopped by its PID when the script ends, also on
# failure. Usage: run_loopback.sh TEST_BINARY [gtest options]
set -euo pipefail

test_binary=$1
shift

period=256
rate=48000
if ! command -v jackd >/dev/null 2>&1 || ! command -v jack_lsp >/dev/null 2>&1; then
  echo "soundcard test: jackd and jack_lsp are needed (Debian package jackd2; scripts/setup installs it)" >&2
  exit 1
fi

name="sondrel-test-$$-$RANDOM"
export JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER="$name"
log=$(mktemp "${TMPDIR:-/tmp}/sondrel-jackd.XXXXXX")

jackd -n "$name" -L 2 -d dummy -r "$rate" -p "$period" >"$log" 2>&1 &
jack_pid=$!

stop_server() {
  local status=$?
  trap - EXIT INT TERM
  if kill -0 "$jack_pid" 2>/dev/null; then
    kill -TERM "$jack_pid" 2>/dev/null || true
    # jackd takes a moment to shut down; give it five seconds, then end it.
    for _ in $(seq 1 50); do
      kill -0 "$jack_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$jack_pid" 2>/dev/null || true
  fi
  wait "$jack_pid" 2>/dev/null || true
  rm -f "$log"
  exit "$status"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Wait until the server answers, at most ten seconds.
ready=0
for _ in $(seq 1 100); do
  if ! kill -0 "$jack_pid" 2>/dev/null; then
    echo "soundcard test: the JACK server did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  if jack_lsp >/dev/null 2>&1; then
    ready=1
    break
  fi
  sleep 0.1
done
if [ "$ready" != 1 ]; then
  echo "soundcard test: the JACK server $name did not answer within 10 s:" >&2
  cat "$log" >&2
  exit 1
fi
jack_connect loopback:capture_2 loopback:playback_1

echo "soundcard test: JACK server $name (pid $jack_pid, dummy backend, $rate Hz, period $period)"
set +e
SONDREL_JACK_PERIOD=$period "$test_binary" "$@"
status=$?
set -e
if [ "$status" != 0 ]; then
  echo "soundcard test: the JACK server's log:" >&2
  cat "$log" >&2
fi
exit "$status"
