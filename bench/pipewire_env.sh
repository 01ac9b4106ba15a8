# shellcheck shell=bash
# Sourced by benchmarks after tests/e2e/alsa_env.sh: a private PipeWire session as a desktop runs it
# (pipewire, wireplumber, pipewire-pulse on a private session bus), a null sink as the default sink,
# and the program's ALSA default device pointed at PipeWire through pipewire-alsa's "pipewire" PCM.
# The sink's monitor is recorded with parec and watched by level_watch, whose log has the same
# "sound starts/stops at unix time" lines as the paced device's, so the same helpers read it.
# Needs the Debian packages pipewire, wireplumber, pipewire-pulse, pipewire-alsa, pulseaudio-utils.
#
#   pw_start <level_watch>     after e2e_env_setup; E2E_PACER_LOG is the watcher's log
#   pw_session_start           the bus, the servers and the sink alone (tests that set ALSA up)
#   pw_available               whether the packages are there

pw_available() {
    command -v pipewire >/dev/null && command -v wireplumber >/dev/null &&
        command -v pipewire-pulse >/dev/null && command -v parec >/dev/null &&
        [ -f /usr/share/alsa/alsa.conf.d/50-pipewire.conf ]
}

# The session bus, the three servers and the null sink as the default sink; no ALSA set-up.
pw_session_start() {
    local i
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
    dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork >"$E2E_DIR/dbus.log" 2>&1 &
    e2e_track_pid $!
    for i in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.02; done
    pipewire >"$E2E_DIR/pipewire.log" 2>&1 &
    e2e_track_pid $!
    for i in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.02; done
    wireplumber >"$E2E_DIR/wireplumber.log" 2>&1 &
    e2e_track_pid $!
    pipewire-pulse >"$E2E_DIR/pipewire-pulse.log" 2>&1 &
    e2e_track_pid $!
    for i in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
    pactl load-module module-null-sink sink_name=korvane_sink >/dev/null || e2e_fail "no null sink"
    pactl set-default-sink korvane_sink
}

pw_start() {
    local watch=$1
    pw_session_start
    cat >"$HOME/.asoundrc" <<ASOUND
</usr/share/alsa/alsa.conf.d/50-pipewire.conf>
pcm.!default {
    type pipewire
    playback_node "-1"
}
ctl.!default {
    type pipewire
}
ASOUND
    E2E_PACER_LOG=$E2E_DIR/watch.log
    parec -d korvane_sink.monitor --raw --format=s16le --rate=44100 --channels=2 --latency-msec=5 2>"$E2E_DIR/parec.log" |
        "$watch" >"$E2E_PACER_LOG" &
    e2e_track_pid $!
    sleep 0.5
}
