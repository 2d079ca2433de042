#!/usr/bin/env bash
# The plug-in validator pluginval at its strictest (--strictness-level 10,
# without its editor tests) on the built plug-ins, as plug-in developers and
# hosts' certification run it:
#   1. the VST3 plug-in in pluginval's own order;
#   2. the VST3 plug-in in random order, --repeat REPEAT --randomise, once per
#      seed in SEEDS (a seed repeats its run exactly, so a failure can be
#      looked at again with the seed it prints);
#   3. the LV2 plug-in in pluginval's own order. (In random order the LV2 runs
#      fail on JUCE 7.0.5's LV2 *host*, which learns parameter values only from
#      messages sent while audio is processed; see README.)
# pluginval is built once from its source folder (PLUGINVAL_SRC, which has
# build.sh) into PLUGINVAL_BUILD and reused afterwards. Every run gets an empty
# HOME of its own, so no copy of Korvane installed in ~/.vst3 or ~/.lv2 can
# stand in for the one under test, and runs under xvfb-run: pluginval opens a
# display even without its editor tests. A test that prints nothing for two
# minutes fails the run (pluginval's own default, 30 s, is short for a build
# machine shared by several builds).
#
# usage: validate-plugins.sh VST3_BUNDLE LV2_BUNDLE LV2_URI LOGDIR
# Environment (all optional): PLUGINVAL_SRC, PLUGINVAL_BUILD, PLUGINVAL_SEEDS,
# PLUGINVAL_REPEAT, PLUGINVAL_ONLY (vst3, random or lv2: one kind of run).
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 VST3_BUNDLE LV2_BUNDLE LV2_URI LOGDIR" >&2
  exit 2
fi
vst3=$(realpath "$1")
lv2=$(realpath "$2")
uri=$3
logs=$4
src=${PLUGINVAL_SRC:-}
build=${PLUGINVAL_BUILD:?PLUGINVAL_BUILD must name the folder pluginval is built in}
seeds=${PLUGINVAL_SEEDS:?PLUGINVAL_SEEDS must list the seeds of the random-order runs}
repeat=${PLUGINVAL_REPEAT:-5}
only=${PLUGINVAL_ONLY:-}

for bundle in "$vst3" "$lv2"; do
  if [ ! -d "$bundle" ]; then
    echo "validate: no plug-in bundle at $bundle" >&2
    exit 1
  fi
done
if ! command -v xvfb-run >/dev/null || ! command -v xauth >/dev/null; then
  echo "validate: xvfb-run and xauth are needed: scripts/install-deps.sh installs them" >&2
  exit 1
fi

bin="$build/build/pluginval_artefacts/Release/pluginval"
if [ ! -x "$bin" ]; then
  if [ -z "$src" ] || [ ! -x "$src/build.sh" ]; then
    echo "validate: pluginval's source not found (looked for ${src:-nothing}); set PLUGINVAL_SRC to the folder with its build.sh" >&2
    exit 1
  fi
  echo "validate: building pluginval from $src into $build (a few minutes, once)"
  "$src/build.sh" "$build"
fi

mkdir -p "$logs"
failed=()

# run NAME PLUGINVAL-ARGUMENTS...: one pluginval process with an empty HOME.
run() {
  local name=$1 log="$logs/$1.log" home status=0 start
  shift
  home=$(mktemp -d)
  start=$(date +%s)
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    LV2_PATH="$(dirname "$lv2")" \
    xvfb-run -a "$bin" --strictness-level 10 --skip-gui-tests --timeout-ms 120000 "$@" >"$log" 2>&1 || status=$?
  rm -rf "$home"
  # pluginval ends a run that passed with "SUCCESS"; look at its words too,
  # not only its exit status.
  if [ $status -eq 0 ] && grep -q '^SUCCESS' "$log" && ! grep -q '!!! Test .* failed' "$log"; then
    echo "validate: $name passed ($(($(date +%s) - start)) s)"
  else
    grep -E '!!! Test|FAILED|\*\*\* FAILED' "$log" | head -n 20 || true
    tail -n 5 "$log"
    echo "validate: $name FAILED (exit $status, $(($(date +%s) - start)) s, log $log)"
    failed+=("$name")
  fi
}

if [ -z "$only" ] || [ "$only" = vst3 ]; then
  run vst3 --validate "$vst3"
fi
if [ -z "$only" ] || [ "$only" = random ]; then
  for seed in $seeds; do
    run "vst3-random-$seed" --repeat "$repeat" --randomise --random-seed "$seed" --validate "$vst3"
  done
fi
if [ -z "$only" ] || [ "$only" = lv2 ]; then
  run lv2 --validate "$uri"
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "validate: failed: ${failed[*]}"
  exit 1
fi
echo "validate: every run passed"
