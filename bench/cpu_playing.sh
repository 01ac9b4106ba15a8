#!/usr/bin/env bash
# CPU of the whole player and of the X server while it plays a 5-minute 192 kbit/s MP3 with the
# effects on (the reverb; the nine bands flat), under Xvfb into the paced ALSA file device, and the
# frames its window presents (the X server's damage reports, bench/frame_counter). Pink noise, so
# every analyser bar moves on every frame, with each display (3.7 kHz and 15 kHz analyser,
# envelope), with the window unmapped (what minimising does to it), and idle with nothing loaded;
# the tone of the other tests with the 3.7 kHz analyser.
# In the same rounds, on the same device: qmmp with its analyser window (when installed), `mpg123`,
# and the player's audio engine alone (tests/e2e/play_file), with its effects off and on (the reverb
# at -12 dB, the nine bands flat, as the faders' middle places set them); with KORVANE_BASELINE_BUILD
# set to another build folder, that build's engine alone too, in the same rounds, so a change can be
# weighed against what came before it on the same busy machine. And the floor the platform sets
# (bench/qt_frame_floor): a bare Qt window woken once per 60 Hz frame that does nothing ("timer") or
# repaints a display-sized area ("frames"), and one that shows the time in a label once a second, as
# the idle player does ("clock").
# The spread between runs is large on a shared machine: compare the figures within a round.
# Usage: bench/cpu_playing.sh BUILD_DIR [SECONDS=20] [ROUNDS=2] [CASES=regex of case names]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [SECONDS] [ROUNDS] [CASES]}
seconds=${2:-20}
rounds=${3:-2}
cases=${4:-.}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
source "$root/tests/e2e/alsa_env.sh"
E2E_PACER_LIMIT=$(((seconds + 10) * 12 * rounds + 120))
caption="Zelvo's MP3 Player"

e2e_env_setup
e2e_xvfb_start
mkdir "$E2E_DIR/app"
cp "$build/src/korvane" "$E2E_DIR/app/"
echo "making 5-minute 192 kbit/s MP3s of pink noise and of a tone ..."
"$build/tests/e2e/e2e_fixture" pink "$E2E_DIR/pink.mp3" 300
"$build/tests/e2e/e2e_fixture" mp3 "$E2E_DIR/tone.mp3" "$E2E_DIR/ref.wav" 300

# CPU time of every thread of PID so far, in microseconds (the scheduler's own count, finer than ticks).
cpu_us() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ns += $1} END {printf "%d\n", ns / 1000}'; }

# Prints "program% + X server% = sum%, frames/s, resident MB" of PID over the measuring window;
# frames are counted on the window named WINDOW, when given.
measure() {
    local pid=$1 window=${2:-} t0 x0 t1 x1 start end rss frames=-
    t0=$(cpu_us "$pid")
    x0=$(cpu_us "$E2E_XVFB_PID")
    start=$(e2e_now_us)
    if [ -n "$window" ]; then
        frames=$("$build/bench/frame_counter" "$window" "$seconds" | awk '{print $1}') || frames=?
    else
        sleep "$seconds"
    fi
    t1=$(cpu_us "$pid")
    x1=$(cpu_us "$E2E_XVFB_PID")
    end=$(e2e_now_us)
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
    awk -v p=$((t1 - t0)) -v x=$((x1 - x0)) -v us=$((end - start)) -v rss="$rss" -v f="$frames" \
        'BEGIN { printf "%5.2f %% + X %5.2f %% = %5.2f %%, %5s frames/s, %.1f MB\n",
                 100 * p / us, 100 * x / us, 100 * (p + x) / us, f, rss / 1024 }'
}

# One run of the player: DISPLAY (4k, 15k, env) playing FILE, then "unmap" to hide the window, or
# "idle" to start it without a file.
player_case() {
    local display=$1 file=$2 how=${3:-} player window=$caption
    [[ "korvane $display $file ${how:-shown}" =~ $cases ]] || return 0
    e2e_write_settings "$E2E_DIR/app" 80 1 50 "$display"
    e2e_pacer_start "$build/tests/e2e/e2e_pacer" /dev/null --hold
    if [ "$how" = idle ]; then
        "$E2E_DIR/app/korvane" >"$E2E_DIR/player.log" 2>&1 &
    else
        "$E2E_DIR/app/korvane" "$E2E_DIR/$file.mp3" >"$E2E_DIR/player.log" 2>&1 &
    fi
    player=$!
    e2e_track_pid "$player"
    # The window shows once the file is open; its envelope is scanned and the first buffers go out.
    e2e_wait_window "$caption" 794x568 120 >/dev/null || e2e_fail "no window: $(cat "$E2E_DIR/player.log")"
    sleep 3
    if [ "$how" = unmap ]; then
        "$build/tests/e2e/e2e_x_input" unmap "$caption" sleep 500 || e2e_fail "cannot unmap the window"
        window=
    fi
    printf '%-32s %s\n' "korvane $display $file ${how:-shown}:" "$(measure "$player" "$window")"
    kill "$player"
    e2e_reap "$player" || true
    e2e_pacer_stop || true
}

# A peer player on the same device: NAME COMMAND...
peer_case() {
    local name=$1 peer
    shift
    [[ "$name" =~ $cases ]] || return 0
    e2e_pacer_start "$build/tests/e2e/e2e_pacer" /dev/null --hold
    "$@" >"$E2E_DIR/peer.log" 2>&1 &
    peer=$!
    e2e_track_pid "$peer"
    sleep 3
    printf '%-32s %s\n' "$name:" "$(measure "$peer")"
    kill "$peer"
    e2e_reap "$peer" || true
    e2e_pacer_stop || true
}

# qmmp with its analyser window, playing through ALSA.
mkdir -p "$HOME/.qmmp"
printf '[Visualization]\nenabled_plugins=analyzer\n\n[Output]\ncurrent_plugin=alsa\n' >"$HOME/.qmmp/qmmprc"

for round in $(seq "$rounds"); do
    echo "---- round $round"
    player_case 4k pink
    command -v qmmp >/dev/null && peer_case "qmmp analyser pink" qmmp "$E2E_DIR/pink.mp3"
    peer_case "mpg123 pink" mpg123 -q -o alsa "$E2E_DIR/pink.mp3"
    # The player's own audio engine with no window and no effects: what is left of a minimised player.
    peer_case "engine alone pink" "$build/tests/e2e/e2e_play_file" "$E2E_DIR/pink.mp3"
    peer_case "engine alone pink effects" "$build/tests/e2e/e2e_play_file" --effects "$E2E_DIR/pink.mp3"
    if [ -n "${KORVANE_BASELINE_BUILD:-}" ]; then
        peer_case "baseline engine pink" "$KORVANE_BASELINE_BUILD/tests/e2e/e2e_play_file" "$E2E_DIR/pink.mp3"
        peer_case "baseline engine pink effects" "$KORVANE_BASELINE_BUILD/tests/e2e/e2e_play_file" --effects \
            "$E2E_DIR/pink.mp3"
    fi
    player_case 15k pink
    player_case env pink
    player_case 4k pink unmap
    player_case 4k pink idle
    player_case 4k tone
    for how in timer frames clock; do
        [[ "bare Qt $how" =~ $cases ]] || continue
        "$build/bench/qt_frame_floor" "$how" >"$E2E_DIR/floor.log" 2>&1 &
        floor=$!
        e2e_track_pid "$floor"
        sleep 2
        label="bare Qt, 60 Hz $how:"
        [ "$how" = clock ] && label="bare Qt, 1 Hz clock:"
        printf '%-32s %s\n' "$label" "$(measure "$floor" qt_frame_floor)"
        kill "$floor"
        e2e_reap "$floor" || true
    done
done
