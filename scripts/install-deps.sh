#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking Korvane needs.
# Packages already present are skipped, so a second run returns at once.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config
  googletest libgtest-dev libbenchmark-dev
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
  libxrandr-dev libxrender-dev libgl1-mesa-dev
  clang libclang-rt-14-dev
  libarchive-dev
  midicsv
  ardour
  hydrogen drumgizmo polyphone fluidsynth
  # Hydrogen's extra drumkits: h2cli loads every installed kit at its start, so
  # the suite always runs with them, as on a producer's machine.
  hydrogen-drumkits
  libfftw3-dev libeigen3-dev libsndfile1-dev
  # Readers of the exported WAV, AIFF and FLAC files that are not ours: soxi
  # (SoX, with its FLAC reader in libsox-fmt-base) and flac -t.
  sox libsox-fmt-base flac
  # lv2info, which reads the LV2 bundle as hosts do (tests/hosting).
  lilv-utils
  # A display for the plug-in validator (make validate).
  xvfb xauth
  # The match's figures and the learned guess: the General MIDI soundfont for
  # real one-shots (rendered by fluidsynth), NumPy for training (make train and
  # its test), sox for the listening page's spectrograms, and headless
  # Chromium with its WebDriver to check that page as a browser shows it.
  musescore-general-soundfont-small python3-numpy
  chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
