#!/usr/bin/env bash
# Gaps at track boundaries: one rising sweep cut sample-exactly into tracks, as WAV and as MP3, played
# as a list by the real program under Xvfb into the paced device; prints the gap (positive) or
# overlap (negative) at each boundary in samples. Beside it, where installed, mpg123 and qmmp play
# the same files on the same device (a reference point only).
# Usage: bench/gap_bench.sh BUILD_DIR [TRACKS] [SECONDS_EACH]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [TRACKS] [SECONDS_EACH]}
tracks=${2:-5}
each=${3:-2}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/alsa_env.sh"
korvane=$build/src/korvane
fixture=$build/tests/e2e/e2e_fixture
pacer=$build/tests/e2e/e2e_pacer
check=$build/bench/capture_check
seconds=$(((tracks * (each + 1)) + 3)) # how long a whole list takes, with room

e2e_env_setup
e2e_xvfb_start
mkdir "$E2E_DIR/app" "$E2E_DIR/list"
cp "$korvane" "$E2E_DIR/app/korvane"
e2e_write_settings "$E2E_DIR/app" 100 0
"$fixture" sweep-list "$E2E_DIR/list" "$tracks" "$each" || e2e_fail "cannot make the tracks"

# Plays what the command line asks for SECONDS, then ends it; the capture goes to OUT.
capture() {
    local out=$1 pid
    shift
    E2E_PACER_LIMIT=$((seconds + 20)) e2e_pacer_start "$pacer" "$out" --hold
    "$@" >>"$E2E_DIR/player.log" 2>&1 &
    pid=$!
    e2e_track_pid "$pid"
    sleep "$seconds"
    kill -TERM "$pid" 2>/dev/null || true
    e2e_reap "$pid" || true
    e2e_pacer_stop >/dev/null 2>&1 || true
}

# The tracks of one kind, and the samples the player is to send for each.
files() { for n in $(seq "$tracks"); do echo "$E2E_DIR/list/t$n.$1"; done; }
refs() {
    for n in $(seq "$tracks"); do
        if [ "$1" = mp3 ]; then echo "$E2E_DIR/list/t$n-ref.wav"; else echo "$E2E_DIR/list/t$n.wav"; fi
    done
}

for kind in wav mp3; do
    list=$E2E_DIR/list/$kind.m3u
    {
        printf '#EXTM3U\r\n'
        for f in $(files "$kind"); do printf '#EXTINF:%s,%s\r\n%s\r\n' "$each" "$(basename "$f")" "$f"; done
    } >"$list"
    mapfile -t expected < <(refs "$kind")

    echo "== korvane, $tracks ${kind^^} tracks of about $each s"
    capture "$E2E_DIR/korvane-$kind.raw" "$E2E_DIR/app/korvane" "$list"
    "$check" gaps "$E2E_DIR/korvane-$kind.raw" "${expected[@]}" || true

    if command -v mpg123 >/dev/null && [ "$kind" = mp3 ]; then
        echo "== mpg123 $(mpg123 --version 2>/dev/null | head -n 1 | awk '{print $2}'), the same MP3 tracks"
        mapfile -t played < <(files "$kind")
        capture "$E2E_DIR/mpg123-$kind.raw" mpg123 -q -o alsa "${played[@]}"
        "$check" gaps "$E2E_DIR/mpg123-$kind.raw" "${expected[@]}" || true
    fi
    if command -v qmmp >/dev/null; then
        echo "== qmmp, the same ${kind^^} tracks"
        mapfile -t played < <(files "$kind")
        capture "$E2E_DIR/qmmp-$kind.raw" qmmp "${played[@]}"
        "$check" gaps "$E2E_DIR/qmmp-$kind.raw" "${expected[@]}" || true
    fi
done
command -v qmmp >/dev/null || echo "(qmmp is not installed: no figures for it)"
