#!/usr/bin/env bash
# Korvane in Ardour, headless: a session with Korvane on a MIDI track, the
# factory kit "909" chosen from Ardour's preset list, Kick Decay turned up,
# saved; then reopened in a fresh ardour7-lua process, where the plug-in must
# come back exactly as saved. Ardour runs on its "None (Dummy)" backend with
# a private HOME, so nothing outside WORKDIR is read or written.
#
# usage: ardour-session-test.sh VST3|LV2 BUNDLE WORKDIR
#   BUNDLE   the built Korvane.vst3 or Korvane.lv2 (a copy of it is tested)
#   WORKDIR  scratch folder, emptied first
# ARDOUR_LUA and ARDOUR_LIBDIR override where Ardour 7 is found.
set -euo pipefail

if [ $# -ne 3 ] || { [ "$1" != VST3 ] && [ "$1" != LV2 ]; }; then
  echo "usage: $0 VST3|LV2 BUNDLE WORKDIR" >&2
  exit 2
fi
format=$1
bundle=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
lua=${ARDOUR_LUA:-ardour7-lua}
ardour_lib=${ARDOUR_LIBDIR:-/usr/lib/ardour7}

if ! command -v "$lua" >/dev/null; then
  echo "$lua not found: scripts/install-deps.sh installs Debian's ardour" >&2
  exit 1
fi
if [ ! -d "$bundle" ]; then
  echo "no plug-in bundle at $bundle: build Korvane_$format first" >&2
  exit 1
fi

rm -rf "$work"
mkdir -p "$work/home" "$work/plugins/vst3" "$work/plugins/lv2"
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
# Ardour looks for plug-ins only here: the copy under test, no installed one.
export VST3_PATH="$work/plugins/vst3" LV2_PATH="$work/plugins/lv2"

folder="$work/plugins/$(echo "$format" | tr '[:upper:]' '[:lower:]')"
cp -a "$bundle" "$folder/"
copy="$folder/$(basename "$bundle")"
if [ "$format" = VST3 ]; then
  # Ardour takes a VST3 plug-in from its scan cache, and only while the
  # bundle is older than the cache entry: date the copy back, then index it
  # with Ardour's own scanner.
  find "$copy" -exec touch -h -d @946684800 {} +
  if ! LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
      "$ardour_lib/ardour-vst3-scanner" -q "$copy" >"$work/scan.log" 2>&1; then
    cat "$work/scan.log"
    echo "ardour-vst3-scanner could not index $copy" >&2
    exit 1
  fi
fi

run_step() {
  local step=$1 log="$work/$1.log" status=0
  KV_STEP=$step KV_FORMAT=$format KV_SESSION_DIR="$work/session" \
    timeout 180 "$lua" "$here/korvane_session.lua" >"$log" 2>&1 || status=$?
  grep -E '^KV' "$log" || true
  if [ $status -ne 0 ] || [ "$(grep -E '^KV-PASSED' "$log" | tail -n 1)" != "KV-PASSED $step" ]; then
    echo "--- $format, step $step failed (exit status $status); the end of $log:"
    tail -n 30 "$log"
    exit 1
  fi
}

run_step create
run_step reopen
echo "Korvane ($format) came back from the Ardour session as saved"
