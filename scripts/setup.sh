#!/usr/bin/env bash
# Installs every Debian package that building, running and testing TALVOR needs.
# Idempotent; prints nothing when everything is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config ccache git
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libgl-dev
  libflac-dev libvorbis-dev libogg-dev libfftw3-dev libpng-dev libjpeg-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # running
  jackd2 jack-tools xvfb xauth fonts-open-sans fonts-dejavu-core libgl1-mesa-dri
  # test peers and tools
  openbox xdotool x11-utils imagemagick
  liblo-tools libltc-dev sox espeak-ng zam-plugins
  python3 python3-mir-eval libqm-dsp-dev fluidsynth fluid-soundfont-gm
  clang libfuzzer-14-dev valgrind strace libxml2-utils jq
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks about realtime priority; answer it up front.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections 2>/dev/null || true
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
