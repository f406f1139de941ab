#!/usr/bin/env bash
# Sets up, builds and starts TALVOR. With no sound card it first starts a private JACK
# server with the dummy backend so the mixer can run audio; with no display it runs
# TALVOR under Xvfb and says so.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" --target TALVOR
app="${TALVOR_BUILD_DIR:-$here/build}/src/TALVOR_artefacts/RelWithDebInfo/TALVOR"

jack_pid=""
cleanup() { [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null || true; }
trap cleanup EXIT

if ! ls /dev/snd/pcm* >/dev/null 2>&1 && ! jack_wait -c >/dev/null 2>&1; then
  echo "No sound card found: starting a private JACK server (dummy backend, 48 kHz, 8 in / 8 out)."
  export JACK_DEFAULT_SERVER="talvor-$(id -u)"
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 -C 8 -P 8 >/dev/null 2>&1 &
  jack_pid=$!
  jack_wait -w -t 10 -s "$JACK_DEFAULT_SERVER" >/dev/null
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "No display found: running TALVOR under Xvfb (virtual screen, nothing visible)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$app" "$@"
fi
"$app" "$@"
