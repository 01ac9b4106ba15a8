#!/usr/bin/env bash
# Time from the Play key to the first sound at the paced device, with the real program under Xvfb:
# a track is paused long enough for the output device to rest, then resumed by key; and, for
# comparison, paused only briefly. Also the time from the pause key to the last sound. Prints each
# round's figures in ms. The paced device's own pipe holds up to 93 ms that no program can take back,
# which the pause figure includes. With --pipewire the program plays through PipeWire as a desktop
# runs it instead (pipewire_env.sh), the figures then include the capture's few ms.
# Usage: bench/play_latency.sh [--pipewire] BUILD_DIR [ROUNDS]
set -euo pipefail
pipewire=0
if [ "${1:-}" = --pipewire ]; then
    pipewire=1
    shift
fi
build=${1:?usage: $0 [--pipewire] BUILD_DIR [ROUNDS]}
rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/alsa_env.sh"
source "$here/pipewire_env.sh"
if [ "$pipewire" = 1 ] && ! pw_available; then
    echo "SKIP: PipeWire (pipewire, wireplumber, pipewire-pulse, pipewire-alsa, pulseaudio-utils) is not installed"
    exit 77
fi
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
if [ "$pipewire" = 1 ]; then
    pw_start "$build/bench/level_watch"
else
    E2E_PACER_LIMIT=$((60 + 10 * rounds)) e2e_pacer_start "$pacer" "$E2E_DIR/out.raw" --hold
fi

caption="Zelvo's MP3 Player"
"$E2E_DIR/app/korvane" "$E2E_DIR/list.m3u" >"$E2E_DIR/player.log" 2>&1 &
e2e_track_pid $!
e2e_wait_window "$caption" 794x568 30 >/dev/null || e2e_fail "no window: $(cat "$E2E_DIR/player.log")"
"$input" focus "$caption"
sleep 1

# Presses KEY (space pauses, s stops), waits PAUSE seconds, presses Play; prints the time from KEY to
# the last sound and from the Play key to the first.
resume_after() {
    local key=$1 pause=$2 tp ts t0 t1
    tp=$(e2e_now_us)
    "$input" key "$key"
    sleep "$pause"
    t0=$(e2e_now_us)
    "$input" key space # play on, or from the start after a stop
    sleep 1
    t1=$(e2e_pacer_sound_start_us "$t0") || e2e_fail "no sound after the Play key ($key, pause $pause s)"
    ts=$(e2e_pacer_sound_stop_us "$tp") || e2e_fail "the sound did not stop after the $key key"
    echo "$(((ts - tp) / 1000)) $(((t1 - t0) / 1000))"
}

for round in $(seq "$rounds"); do
    read -r rested_stop rested < <(resume_after space 2)
    read -r running_stop running < <(resume_after space 0.5)
    read -r stopped_stop stopped < <(resume_after s 0.5)
    echo "round $round: Play key to first sound: after a long pause $rested ms, after a short one $running ms," \
        "after Stop $stopped ms; pause key to silence $rested_stop ms, $running_stop ms; Stop key to silence" \
        "$stopped_stop ms"
done
