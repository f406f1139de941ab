#!/usr/bin/env bash
# Sets up, builds and starts TALVOR. With no sound card it first starts a private JACK
# server with the dummy backend so the mixer can run audio; with no display it runs
# TALVOR on a virtual X display (Xvfb) and says so.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" --target TALVOR
app="${TALVOR_BUILD_DIR:-$here/build}/src/TALVOR_artefacts/RelWithDebInfo/TALVOR"

jack_pid=""
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null || true
}
trap cleanup EXIT

if ! ls /dev/snd/pcm* >/dev/null 2>&1 && ! jack_wait -c 2>/dev/null | grep -qx running; then
  echo "No sound card found: starting a private JACK server (dummy backend, 48 kHz, 8 in / 8 out)."
  export JACK_DEFAULT_SERVER="talvor-$(id -u)"
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 -C 8 -P 8 >/dev/null 2>&1 &
  jack_pid=$!
  jack_wait -w -t 10 -s "$JACK_DEFAULT_SERVER" >/dev/null 2>&1
fi

if [ -z "${DISPLAY:-}" ]; then
  display=""
  for n in $(seq 90 190); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
  done
  echo "No display found: running TALVOR on a virtual display (Xvfb :$display); nothing is visible."
  Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
fi

# Ctrl+C and kill reach TALVOR, which autosaves and quits; the servers go with it.
trap 'kill -TERM "$app_pid" 2>/dev/null || true' INT TERM
"$app" "$@" &
app_pid=$!
wait "$app_pid" || wait "$app_pid" || true
