#!/usr/bin/env bash
# CPU and memory of the whole player while it plays a 5-minute MP3 with reverb and the nine bands on,
# under Xvfb into the paced ALSA file device: with each display (3.7 kHz and 15 kHz analyser,
# envelope), with the window unmapped (what minimising does to it), and idle with nothing loaded;
# against `mpg123` playing the same file to the same device in the same run, and against the floor
# the platform sets: a bare Qt window with a 10 ms timer, idle and repainting a display-sized area
# on every tick (bench/qt_frame_floor).
# Usage: bench/cpu_playing.sh BUILD_DIR [SECONDS=20]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [SECONDS]}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
source "$root/tests/e2e/alsa_env.sh"
E2E_PACER_LIMIT=$((seconds * 3 + 60))

e2e_env_setup
e2e_xvfb_start
mkdir "$E2E_DIR/app"
cp "$build/src/korvane" "$E2E_DIR/app/"
echo "making a 5-minute 192 kbit/s MP3 ..."
"$build/tests/e2e/e2e_fixture" mp3 "$E2E_DIR/song.mp3" "$E2E_DIR/ref.wav" 300

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# Prints "cpu% rssMB" of PID over the measuring window.
measure() {
    local pid=$1 t0 t1 start end
    t0=$(ticks "$pid")
    start=$(e2e_now_us)
    sleep "$seconds"
    t1=$(ticks "$pid")
    end=$(e2e_now_us)
    local rss
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
    awk -v d=$((t1 - t0)) -v hz="$hz" -v us=$((end - start)) -v rss="$rss" \
        'BEGIN { printf "%.2f %% of one core, %.1f MB resident\n", 100 * d / hz / (us / 1e6), rss / 1024 }'
}

# One run of the player: DISPLAY (4k, 15k, env), then "unmap" to hide the window, or "idle" to
# start it without a file.
player_case() {
    local display=$1 how=${2:-} player
    e2e_write_settings "$E2E_DIR/app" 80 1 50 "$display"
    e2e_pacer_start "$build/tests/e2e/e2e_pacer" /dev/null --hold
    if [ "$how" = idle ]; then
        "$E2E_DIR/app/korvane" >"$E2E_DIR/player.log" 2>&1 &
    else
        "$E2E_DIR/app/korvane" "$E2E_DIR/song.mp3" >"$E2E_DIR/player.log" 2>&1 &
    fi
    player=$!
    e2e_track_pid "$player"
    sleep 3 # start-up, the first buffers, the envelope scan
    if [ "$how" = unmap ]; then
        "$build/tests/e2e/e2e_x_input" unmap "Zelvo's MP3 Player" sleep 500 || e2e_fail "cannot unmap the window"
    fi
    printf '%-28s %s\n' "korvane $display ${how:-shown}:" "$(measure "$player")"
    kill "$player"
    e2e_reap "$player" || true
    e2e_pacer_stop || true
}

player_case 4k
player_case 15k
player_case env
player_case 4k unmap
player_case 4k idle

e2e_pacer_start "$build/tests/e2e/e2e_pacer" /dev/null --hold
mpg123 -q -o alsa "$E2E_DIR/song.mp3" >"$E2E_DIR/mpg123.log" 2>&1 &
peer=$!
e2e_track_pid "$peer"
sleep 3
printf '%-28s %s\n' "mpg123:" "$(measure "$peer")"
kill "$peer"
e2e_reap "$peer" || true
e2e_pacer_stop || true

for how in timer frames; do
    "$build/bench/qt_frame_floor" "$how" >"$E2E_DIR/floor.log" 2>&1 &
    floor=$!
    e2e_track_pid "$floor"
    sleep 2
    printf '%-28s %s\n' "bare Qt, 10 ms $how:" "$(measure "$floor")"
    kill "$floor"
    e2e_reap "$floor" || true
done
