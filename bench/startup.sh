#!/usr/bin/env bash
# Start-up time of the real program under Xvfb, on a private session bus, with a private HOME whose
# default ALSA device is the paced null device of the end-to-end tests: from exec to the first mapped
# window and to the first complete frame (bench/startup_watch). The same with a 100 000-entry M3U
# list on the command line, whose first entry is a silent WAV that starts playing ("list"), and with
# a 5-minute MP3 of pink noise, as a file manager's "Open with" starts a player ("song": its moving
# displays never settle, so only the window's time counts there). Interleaved, in the same rounds,
# the peers that are installed: qmmp and Audacious (its default interface).
# Every run starts from first-run settings in a fresh HOME: the player without a settings file, each
# peer with a copy of the clean profile that one uncounted start without a list left behind (its
# caches, such as Audacious's plugin registry, are there as on any later day). Then our own
# start-up by phase, from the marks the program prints under KORVANE_STARTUP_TIMES: the median
# time since exec at which each phase ended, and what it took.
# The spread between runs is large on a shared machine: look at the load, compare within a run.
# Usage: bench/startup.sh BUILD_DIR [ROUNDS=7] [CASES=regex over "PROGRAM empty|list|song"]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [ROUNDS] [CASES]}
rounds=${2:-7}
cases=${3:-.}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
# Peers and player alike register on the session bus: a private one, which ends with the run.
if [ -z "${KORVANE_STARTUP_BUS:-}" ]; then
    KORVANE_STARTUP_BUS=1 E2E_OWN_BUS=1 exec dbus-run-session -- bash "$0" "$build" "$rounds" "$cases"
fi
source "$root/tests/e2e/alsa_env.sh"
watch=$build/bench/startup_watch
entries=100000

e2e_env_setup
e2e_xvfb_start
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb GDK_BACKEND=x11
asoundrc=$E2E_DIR/asoundrc
cp "$HOME/.asoundrc" "$asoundrc"
E2E_PACER_LIMIT=$((rounds * 120 + 120)) e2e_pacer_start "$build/tests/e2e/e2e_pacer" /dev/null --hold
mkdir "$E2E_DIR/app"
cp "$build/src/korvane" "$E2E_DIR/app/"

# 30 s of digital silence, 16-bit stereo at 44.1 kHz: it plays without moving a meter.
silent_wav() {
    local bytes=$((30 * 44100 * 4))
    le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
    {
        printf 'RIFF'
        le32 $((36 + bytes))
        printf 'WAVEfmt '
        le32 16
        printf '\x01\x00\x02\x00'
        le32 44100
        le32 $((44100 * 4))
        printf '\x04\x00\x10\x00data'
        le32 "$bytes"
        head -c "$bytes" /dev/zero
    } >"$1"
}
silent_wav "$E2E_DIR/silence.wav"
"$build/tests/e2e/e2e_fixture" pink "$E2E_DIR/song.mp3" 300 || e2e_fail "cannot make the MP3"
# Paths and titles of the lengths a real music folder has; only the first file exists.
awk -v n="$entries" -v first="$E2E_DIR/silence.wav" 'BEGIN {
    printf "#EXTM3U\r\n#EXTINF:30,Silence\r\n%s\r\n", first
    for (i = 1; i < n; ++i) {
        a = int(i / 12)
        printf "#EXTINF:%d,Artist %d - Song Title %d\r\n/home/listener/Music/Artist %d/Album %d/%d Song Title.mp3\r\n",
               120 + i % 400, a, i, a, a, i
    }
}' >"$E2E_DIR/big.m3u"

peers=()
command -v qmmp >/dev/null && peers+=(qmmp)
command -v audacious >/dev/null && peers+=(audacious)
[ ${#peers[@]} -gt 0 ] || echo "no peer installed (qmmp, audacious): our own figures only"

# A clean HOME for PROGRAM: the peer's profile as its first start left it, else an empty one.
fresh_home() {
    local program=$1 home=$2
    if [ -d "$E2E_DIR/profiles/$program" ]; then
        cp -a "$E2E_DIR/profiles/$program" "$home"
    else
        mkdir -p "$home/.config" "$home/.cache" "$home/.local/share"
        cp "$asoundrc" "$home/.asoundrc"
    fi
}

# One start of PROGRAM with nothing, the list or the song (CASE empty, list, song) in a fresh HOME; appends
# "map MS frame MS" to the case's results, and our phase marks to the phase file.
run_one() {
    local program=$1 case=$2 run home log result
    run=$E2E_DIR/runs/$program-$case-$round
    home=$run/home
    log=$run/stderr
    mkdir -p "$run"
    fresh_home "$program" "$home"
    local -a args=() ignore=() marks=()
    [ "$case" = list ] && args=("$E2E_DIR/big.m3u")
    [ "$case" = song ] && args=("$E2E_DIR/song.mp3")
    local -a command
    case $program in
    korvane)
        rm -f "$E2E_DIR/app/ZelvosMP3Player.dat"
        # The clock ticks and the countdown counts while the window settles.
        ignore=(--ignore 259,12,121,24 --ignore 260,158,121,24)
        marks=(KORVANE_STARTUP_TIMES=1) # given to the watcher: no extra exec inside the time measured
        command=("$E2E_DIR/app/korvane")
        ;;
    *) command=("$program") ;;
    esac
    result=$(env "${marks[@]}" HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
        XDG_DATA_HOME="$home/.local/share" "$watch" --limit 10 "${ignore[@]}" --log "$log" -- "${command[@]}" \
        "${args[@]}") || {
        # Counted apart: one run that hangs says nothing of the others.
        printf '  %-10s %-5s no window within 10 s: %s\n' "$program" "$case" "$(tail -n 3 "$log" | tr '\n' ' ')"
        echo "$program $case" >>"$E2E_DIR/results/failed"
        rm -rf "$run"
        return 0
    }
    echo "$result" >>"$E2E_DIR/results/$program-$case"
    printf '  %-10s %-5s %s\n' "$program" "$case" "$result"
    if [ "$program" = korvane ]; then
        awk 'NR == 1 {t0 = $3} / start-up: / {printf "%s %.1f\n", $3, ($4 - t0) / 1000}' "$log" \
            >>"$E2E_DIR/results/phases-$case"
    fi
    [ "$round" = profile ] || rm -rf "$run"
}

# min/median/max of the numbers on standard input.
spread() {
    sort -n | awk '{v[NR] = $1} END {
        if (NR == 0) { print "-"; exit }
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%6.0f %6.0f %6.0f", v[1], m, v[NR] }'
}

mkdir -p "$E2E_DIR/results" "$E2E_DIR/profiles"
# The first start on a new session bus may wait for services the bus starts (qmmp did, now and then,
# for more than 10 s): a second try, and these starts are not counted.
started=()
for program in "${peers[@]}"; do
    round=profile
    for _ in 1 2; do
        run_one "$program" empty >/dev/null
        [ -d "$E2E_DIR/runs/$program-empty-profile/home" ] && break
    done
    if [ -d "$E2E_DIR/runs/$program-empty-profile/home" ]; then
        mv "$E2E_DIR/runs/$program-empty-profile/home" "$E2E_DIR/profiles/$program"
        started+=("$program")
    else
        echo "$program showed no window on its first start: left out"
    fi
done
peers=("${started[@]}")
rm -rf "$E2E_DIR/results"/*
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
    echo "round $round (load $(cut -d' ' -f1 /proc/loadavg))"
    for case in empty list song; do
        # Each round in another order, so that no program always follows the same one.
        programs=(korvane "${peers[@]}")
        shift_by=$((round % ${#programs[@]}))
        programs=("${programs[@]:shift_by}" "${programs[@]:0:shift_by}")
        for program in "${programs[@]}"; do
            [[ "$program $case" =~ $cases ]] || continue
            run_one "$program" "$case"
        done
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -f "$E2E_DIR/results/failed" ] && echo "runs without a window (left out): $(sort "$E2E_DIR/results/failed" | uniq -c | tr '\n' ' ')"

echo
echo "ms from exec, min median max over $rounds runs (a frame of -1: the window never settled)"
printf '%-10s %-6s %22s %22s\n' program case "first mapped window" "first complete frame"
for case in empty list song; do
    for program in korvane "${peers[@]}"; do
        file=$E2E_DIR/results/$program-$case
        [ -f "$file" ] || continue
        printf '%-10s %-6s %22s %22s\n' "$program" "$case" "$(awk '{print $2}' "$file" | spread)" \
            "$(awk '{print $4}' "$file" | spread)"
    done
done

for case in empty list song; do
    file=$E2E_DIR/results/phases-$case
    [ -f "$file" ] || continue
    echo
    echo "korvane $case by phase: median ms from exec at the phase's end, and the phase's share"
    # Phases in the order the program reached them.
    awk '!seen[$1]++ {print $1}' "$file" | while read -r phase; do
        at=$(awk -v p="$phase" '$1 == p {print $2}' "$file" | spread | awk '{print $2}')
        echo "$phase $at"
    done | awk '{printf "  %-14s %7.1f %7.1f\n", $1, $2, $2 - last; last = $2}'
done
