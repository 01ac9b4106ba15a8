#!/usr/bin/env bash
# Time from the Play key to the first sound at the paced device, with the real program under Xvfb:
# a track is paused long enough for the output device to rest, then resumed by key; and, for
# comparison, paused only briefly. Also the time from the pause key to the last sound. Prints each
# round's figures in ms. The paced device's own pipe holds up to 93 ms that no program can take back,
# which the pause figure includes.
# Usage: bench/play_latency.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [ROUNDS]}
rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/alsa_env.sh"
korvane=$build/src/korvane
input=$build/tests/e2e/e2e_x_input
fixture=$build/tests/e2e/e2e_fixture
pacer=$build/tests/e2e/e2e_pacer

e2e_env_setup
e2e_xvfb_start
mkdir "$E2E_DIR/app"
cp "$korvane" "$E2E_DIR/app/korvane"
e2e_write_settings "$E2E_DIR/app" 100 0
"$fixture" wav "$E2E_DIR/tone.wav" 120 440 >/dev/null || e2e_fail "cannot make the WAV"
printf '#EXTM3U\r\n#EXTINF:120,Tone\r\n%s\r\n' "$E2E_DIR/tone.wav" >"$E2E_DIR/list.m3u"
E2E_PACER_LIMIT=$((60 + 10 * rounds)) e2e_pacer_start "$pacer" "$E2E_DIR/out.raw" --hold

caption="Zelvo's MP3 Player"
"$E2E_DIR/app/korvane" "$E2E_DIR/list.m3u" >"$E2E_DIR/player.log" 2>&1 &
e2e_track_pid $!
e2e_wait_window "$caption" 794x568 30 >/dev/null || e2e_fail "no window: $(cat "$E2E_DIR/player.log")"
"$input" focus "$caption"
sleep 1

# Pauses for PAUSE seconds, presses Play; prints the time from the pause key to the last sound and
# from the Play key to the first.
resume_after() {
    local pause=$1 tp ts t0 t1
    tp=$(e2e_now_us)
    "$input" key space # pause
    sleep "$pause"
    t0=$(e2e_now_us)
    "$input" key space # play on
    sleep 1
    t1=$(e2e_pacer_sound_start_us "$t0") || e2e_fail "no sound after the Play key (pause $pause s)"
    ts=$(e2e_pacer_sound_stop_us "$tp") || e2e_fail "the sound did not stop after the pause key"
    echo "$(((ts - tp) / 1000)) $(((t1 - t0) / 1000))"
}

for round in $(seq "$rounds"); do
    read -r rested_stop rested < <(resume_after 2)
    read -r running_stop running < <(resume_after 0.3)
    echo "round $round: Play key to first sound: after a long pause $rested ms, after a short one $running ms;" \
        "pause key to silence $rested_stop ms, $running_stop ms"
done
