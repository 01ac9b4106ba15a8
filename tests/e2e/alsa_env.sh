# shellcheck shell=bash disable=SC2034  # E2E_* results are read by the sourcing script
# Sourced by the end-to-end scripts. Gives the test a private HOME whose ALSA default device writes
# into a FIFO, a pacer that drains that FIFO at real-time pace and keeps the samples, a private
# 0700 XDG_RUNTIME_DIR, and cleanup of every process and file on exit.
#
#   e2e_env_setup                          E2E_DIR, HOME, E2E_FIFO, XDG_RUNTIME_DIR; EXIT trap
#                                          (E2E_ALSA_RATE: the device's rate, 44100 unless set)
#   e2e_pacer_start <pacer> <out.raw> [--hold] [pacer options: --device, --late ...]
#                                          (E2E_PACER_RATE: bytes a second, 176400 unless set)
#   e2e_run <seconds> <command...>         runs under timeout; E2E_RUN_MS = wall time in ms,
#                                          E2E_RUN_START_US = when it started
#   e2e_pacer_wait [seconds]               waits for the pacer to see the device close
#   e2e_pacer_stop                         SIGTERM: the pacer keeps what is in the pipe and exits
#   e2e_pacer_first_byte_us                when the device received its first byte (us, wall clock)
#   e2e_pacer_sound_start_us <after_us>    when sound next started after silence, from that time on
#   e2e_pacer_sound_stop_us <after_us>     when sound next stopped, from that time on (known once it
#                                          started again or the pacer ended)
#   e2e_xvfb_start [WxHxDEPTH]             a private X server (1024x768x24 unless given); DISPLAY
#   e2e_track_pid <pid>                    killed on exit (for Xvfb and the like); e2e_reap <pid> waits
#   e2e_fail <message>, e2e_now_us
# Set E2E_KEEP=1 to keep the temporary directory for a look after a failure.

E2E_PIDS=()
declare -A E2E_PID_STARTS=()
E2E_PACER_PID=

e2e_fail() {
    echo "FAIL: $*" >&2
    # A window test that lost its display says whether its X server is still there.
    if [ -n "${E2E_XVFB_PID:-}" ]; then
        if e2e_alive "$E2E_XVFB_PID"; then
            echo "X server $E2E_XVFB_PID on $DISPLAY: running; lock holds $(cat "/tmp/.X${DISPLAY#:}-lock" 2>/dev/null);" \
                "a client connects now: $(xdpyinfo >/dev/null 2>&1 && echo yes || echo no); its log: $(cat "$E2E_DIR/xvfb.log" 2>/dev/null)" >&2
        else
            echo "X server $E2E_XVFB_PID on $DISPLAY: gone; its log: $(cat "$E2E_DIR/xvfb.log" 2>/dev/null)" >&2
        fi
    fi
    exit 1
}

e2e_now_us() { echo "${EPOCHREALTIME/./}"; }

# When the process with this pid started (clock ticks after boot), empty when there is none. The
# shell reaps a background child as soon as it ends, and the pid is then free for any other process,
# another test's X server included: a pid names the same process only while this stays the same.
e2e_pid_start() {
    local stat
    local -a fields
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    read -ra fields <<<"$stat"
    echo "${fields[19]}"
}

e2e_track_pid() {
    E2E_PIDS+=("$1")
    E2E_PID_STARTS[$1]=$(e2e_pid_start "$1")
}

# Whether a tracked pid still names the process that was tracked.
e2e_tracked_alive() {
    local start
    start=$(e2e_pid_start "$1")
    [ -n "$start" ] && [ "$start" = "${E2E_PID_STARTS[$1]:-}" ]
}

# Once reaped, a pid may be reused: forget it so the cleanup cannot signal a stranger.
e2e_untrack_pid() {
    local -a kept=()
    local pid
    for pid in "${E2E_PIDS[@]}"; do
        [ "$pid" = "$1" ] || kept+=("$pid")
    done
    E2E_PIDS=("${kept[@]}")
    unset "E2E_PID_STARTS[$1]"
}

e2e_reap() {
    local rc=0
    wait "$1" || rc=$?
    e2e_untrack_pid "$1"
    return "$rc"
}

# Running and not yet a zombie (an exited child stays visible to kill -0 until it is reaped); for a
# tracked pid, still the process tracked.
e2e_alive() {
    local stat
    local -a fields
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    read -ra fields <<<"${stat##*) }"
    [ "${fields[0]}" != Z ] || return 1
    [ -z "${E2E_PID_STARTS[$1]:-}" ] || [ "${fields[19]}" = "${E2E_PID_STARTS[$1]}" ]
}

# Waits up to 10 s for the program to end by itself; fails with WHAT when it does not. The exit
# status is left to the caller (e2e_reap).
e2e_wait_end() {
    local pid=$1 what=$2 i
    for i in $(seq 100); do
        e2e_alive "$pid" || return 0
        sleep 0.1
    done
    e2e_fail "$what"
}

e2e_cleanup() {
    local pid
    # Only processes that are still the ones tracked: a pid that ended may be somebody else's now.
    local -a ours=()
    for pid in "${E2E_PIDS[@]}"; do
        e2e_tracked_alive "$pid" && ours+=("$pid")
    done
    for pid in "${ours[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${ours[@]}"; do
        # A short grace, then no more asking.
        for _ in $(seq 20); do
            e2e_alive "$pid" || break
            sleep 0.05
        done
        # Processes started under timeout lead their own group: take the child with them.
        if e2e_tracked_alive "$pid"; then
            kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
        fi
        wait "$pid" 2>/dev/null || true
    done
    E2E_PIDS=()
    if [ -n "${E2E_DIR:-}" ] && [ -d "$E2E_DIR" ]; then
        if [ "${E2E_KEEP:-0}" = 1 ]; then
            echo "kept $E2E_DIR" >&2
        else
            rm -rf -- "$E2E_DIR"
        fi
    fi
}

# Nothing in the environment may send the program's sound anywhere but the test device.
e2e_scrub_audio_env() {
    local name
    for name in $(compgen -e); do
        case "$name" in
        PULSE_* | PIPEWIRE_* | JACK_* | ALSA_* | PA_ALSA_* | AUDIODEV) unset "$name" ;;
        esac
    done
    # PortAudio's JACK host API probes at start-up: never start a server, never join a running one.
    export JACK_NO_START_SERVER=1
    export JACK_DEFAULT_SERVER=korvane-e2e-no-server
}

e2e_env_setup() {
    E2E_DIR=$(mktemp -d -t korvane-e2e.XXXXXX) || e2e_fail "mktemp"
    trap e2e_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    case "$E2E_DIR" in
    *[\"%\\]*) e2e_fail "temporary path $E2E_DIR has a character ALSA's file name would misread" ;;
    esac

    # The program reaches no session bus but one the test started itself (dbus-run-session, with
    # E2E_OWN_BUS=1): on a desktop's own bus its media controls and screen reader would find it,
    # and two tests would vie for its name there.
    [ -n "${E2E_OWN_BUS:-}" ] || unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
    export HOME=$E2E_DIR/home
    # ALSA reads $XDG_CONFIG_HOME/alsa/asoundrc after ~/.asoundrc; keep a user's one out.
    export XDG_CONFIG_HOME=$HOME/.config
    export XDG_RUNTIME_DIR=$E2E_DIR/run
    mkdir -p "$HOME" "$XDG_CONFIG_HOME"
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    e2e_scrub_audio_env

    E2E_FIFO=$E2E_DIR/pcm.fifo
    mkfifo -m 0600 "$E2E_FIFO"
    # The plug converts whatever the program opens to the capture format. The file plugin writes each
    # block into the FIFO as it is committed; its slave "null" swallows everything at once, so the
    # only pace is the FIFO write blocking until the pacer has read.
    cat >"$HOME/.asoundrc" <<EOF
pcm.!default {
    type plug
    slave {
        pcm {
            type file
            slave.pcm "null"
            file "$E2E_FIFO"
            format "raw"
        }
        format S16_LE
        rate ${E2E_ALSA_RATE:-44100}
        channels 2
    }
}
EOF
}

# Start before the program: ALSA's open of the FIFO (inside Pa_OpenStream) blocks until a reader exists.
e2e_pacer_start() {
    local pacer=$1 out=$2
    shift 2
    local -a opts=("$@")
    E2E_PACER_LOG=$E2E_DIR/pacer.log
    timeout -s TERM "${E2E_PACER_LIMIT:-60}" "$pacer" "${opts[@]}" "$E2E_FIFO" "$out" ${E2E_PACER_RATE:+"$E2E_PACER_RATE"} \
        2>>"$E2E_PACER_LOG" &
    E2E_PACER_PID=$!
    e2e_track_pid "$E2E_PACER_PID"
}

e2e_pacer_wait() {
    local limit_us=$((${1:-5} * 1000000)) start
    start=$(e2e_now_us)
    while e2e_alive "$E2E_PACER_PID"; do
        if [ $(($(e2e_now_us) - start)) -gt "$limit_us" ]; then
            echo "pacer still reading after ${1:-5} s; stopping it" >&2
            e2e_pacer_stop
            return 1
        fi
        sleep 0.02
    done
    e2e_pacer_reap
}

e2e_pacer_stop() {
    kill -TERM "$E2E_PACER_PID" 2>/dev/null || true
    e2e_pacer_reap
}

e2e_pacer_reap() {
    local rc=0
    e2e_reap "$E2E_PACER_PID" || rc=$?
    tail -n 1 "$E2E_PACER_LOG" >&2
    return "$rc"
}

# Wall-clock time (us) of the first byte the last pacer run received: when the device started playing.
# The first time sound started (after silence) at or after unix time AFTER_US, in us; empty if never.
e2e_pacer_sound_start_us() {
    local after=$1 stamp
    for stamp in $(sed -n 's/.*sound starts at unix time \([0-9]*\.[0-9]*\)$/\1/p' "$E2E_PACER_LOG"); do
        if [ "${stamp/./}" -ge "$after" ]; then
            echo "${stamp/./}"
            return 0
        fi
    done
    return 1
}

e2e_pacer_sound_stop_us() {
    local after=$1 stamp
    for stamp in $(sed -n 's/.*sound stops at unix time \([0-9]*\.[0-9]*\)$/\1/p' "$E2E_PACER_LOG"); do
        if [ "${stamp/./}" -ge "$after" ]; then
            echo "${stamp/./}"
            return 0
        fi
    done
    return 1
}

e2e_pacer_first_byte_us() {
    local stamp
    stamp=$(sed -n 's/.*(unix time \([0-9]*\.[0-9]*\)).*/\1/p' "$E2E_PACER_LOG" | tail -n 1)
    [ -n "$stamp" ] && echo "${stamp/./}"
}

# In the background and waited for, so a SIGTERM to the test runs the cleanup at once; stdin is /dev/null.
e2e_run() {
    local limit=$1 start pid rc=0
    shift
    start=$(e2e_now_us)
    E2E_RUN_START_US=$start
    timeout -k 2 "$limit" "$@" &
    pid=$!
    e2e_track_pid "$pid"
    e2e_reap "$pid" || rc=$?
    E2E_RUN_MS=$((($(e2e_now_us) - start) / 1000))
    [ "$rc" -eq 124 ] && echo "timed out after $limit s: $*" >&2
    return "$rc"
}

# A private X server for window tests: sets DISPLAY. Starts Xvfb on a display number of its own, not
# the lowest free one (-displayfd): tests run side by side, and a test that kills its server leaves a
# stale lock that two servers starting at once may both take over, so that one test ends up on the
# other's server. A random number in a wide range keeps servers apart, and the server answering must
# be the one whose pid the lock file holds: when the number was taken, the one answering is another
# test's. -noreset: an X server resets when its last client leaves, and a program started again at
# that moment (the tests that restart the player) now and then could not connect.
e2e_xvfb_start() {
    local screen=${1:-1024x768x24} n try i
    for try in $(seq 20); do
        n=$((100 + RANDOM % 900))
        Xvfb ":$n" -nolisten tcp -noreset -audit 1 -screen 0 "$screen" >"$E2E_DIR/xvfb.log" 2>&1 &
        E2E_XVFB_PID=$!
        e2e_track_pid "$E2E_XVFB_PID"
        for i in $(seq 200); do
            if [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")" = "$E2E_XVFB_PID" ] &&
                DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
                export DISPLAY=":$n"
                return 0
            fi
            # Another server holds that number: pick again.
            e2e_alive "$E2E_XVFB_PID" || break
            sleep 0.05
        done
        kill -KILL "$E2E_XVFB_PID" 2>/dev/null || true
        e2e_reap "$E2E_XVFB_PID" || true
    done
    e2e_fail "Xvfb did not start: $(cat "$E2E_DIR/xvfb.log")"
}

# Waits until a mapped top-level window with this exact name is WIDTHxHEIGHT; prints its xwininfo.
# (Qt also makes a hidden 1 x 1 window of the same name, so the name alone is not enough.)
e2e_wait_window() {
    local name=$1 size=$2 limit=${3:-10} i id info
    for i in $(seq $((limit * 20))); do
        id=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$name\"" | grep -F " ${size}+" | awk '{print $1}' | head -n 1)
        if [ -n "$id" ] && info=$(xwininfo -id "$id" 2>/dev/null) && grep -q 'IsViewable' <<<"$info"; then
            echo "$info"
            return 0
        fi
        sleep 0.05
    done
    return 1
}

# Writes the player's settings file into DIR: window at 0,0, faders at POSITION (0..100), empty
# texts, hints on, VOLUME (0..100), balance 0, DISPLAY (4k, 15k or env; 4k when not given), meters
# on "Out", EFFECTS (0/1).
e2e_write_settings() {
    local dir=$1 volume=$2 effects=$3 position=${4:-50} display=${5:-4k} i modes
    int32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x00\\x00"; }
    {
        int32 0
        int32 0
        for i in $(seq 10); do int32 "$position"; done
        for i in 1 2 3 4; do
            int32 1
            printf '\x00'
        done
        printf '\x01'
        int32 "$volume"
        int32 0
        case $display in
        15k) modes='\x00\x01\x00' ;;
        env) modes='\x00\x00\x01' ;;
        *) modes='\x01\x00\x00' ;;
        esac
        printf "$modes"
        printf '\x00'
        printf "\\x0$effects"
    } >"$dir/ZelvosMP3Player.dat"
}
