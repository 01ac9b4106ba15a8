#!/usr/bin/env bash
# Sound on a busy machine: a tone played by the real program under Xvfb while one core is kept busy,
# into a paced device that plays like a sound card (what comes late is heard as silence) and wakes
# late now and then; prints the silences heard inside the tone and the stretches of it never heard,
# read from the capture by capture_check. Beside it, where installed, mpg123 and qmmp play the same
# file on the same device (a reference point only). No sound server is needed.
# Usage: bench/load_bench.sh BUILD_DIR [SECONDS] [LATE_EVERY_MS:LATE_MS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [SECONDS] [LATE_EVERY_MS:LATE_MS]}
seconds=${2:-60}
late=${3:-3000:40}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/alsa_env.sh"
korvane=$build/src/korvane
fixture=$build/tests/e2e/e2e_fixture
pacer=$build/tests/e2e/e2e_pacer
check=$build/bench/capture_check

e2e_env_setup
e2e_xvfb_start
mkdir "$E2E_DIR/app"
cp "$korvane" "$E2E_DIR/app/korvane"
e2e_write_settings "$E2E_DIR/app" 100 0
"$fixture" mp3 "$E2E_DIR/tone.mp3" "$E2E_DIR/tone-ref.wav" "$seconds" || e2e_fail "cannot make the tone"

# One core kept busy for the whole run.
if command -v stress-ng >/dev/null; then
    stress-ng --cpu 1 --timeout $((4 * seconds + 60))s >/dev/null 2>&1 &
    busy="stress-ng --cpu 1"
else
    timeout $((4 * seconds + 60)) sh -c 'while :; do :; done' &
    busy="a shell loop"
fi
e2e_track_pid $!
echo "one core busy with $busy; the device is late by ${late#*:} ms every ${late%:*} ms"

# Plays the tone with the command line given, into OUT, for as long as it lasts and a little more.
run() {
    local out=$1 pid
    shift
    E2E_PACER_LIMIT=$((seconds + 30)) e2e_pacer_start "$pacer" "$out" --hold --device --late "$late"
    "$@" >>"$E2E_DIR/player.log" 2>&1 &
    pid=$!
    e2e_track_pid "$pid"
    sleep $((seconds + 4))
    kill -TERM "$pid" 2>/dev/null || true
    e2e_reap "$pid" || true
    e2e_pacer_stop >/dev/null 2>&1 || true
    "$check" dropouts "$out" "$E2E_DIR/tone-ref.wav" | tail -n 12 || true
}

echo "== korvane, $seconds s"
run "$E2E_DIR/korvane.raw" "$E2E_DIR/app/korvane" "$E2E_DIR/tone.mp3"
if command -v mpg123 >/dev/null; then
    echo "== mpg123 $(mpg123 --version 2>/dev/null | head -n 1 | awk '{print $2}'), $seconds s"
    run "$E2E_DIR/mpg123.raw" mpg123 -q -o alsa "$E2E_DIR/tone.mp3"
fi
if command -v qmmp >/dev/null; then
    echo "== qmmp, $seconds s"
    run "$E2E_DIR/qmmp.raw" qmmp "$E2E_DIR/tone.mp3"
else
    echo "(qmmp is not installed: no figures for it)"
fi
