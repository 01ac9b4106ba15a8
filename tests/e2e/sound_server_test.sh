#!/usr/bin/env bash
# The real program under Xvfb plays a rising sweep through a private PipeWire session as a desktop
# runs it (pipewire, wireplumber, pipewire-pulse on a private bus; a null sink recorded with parec).
# The three servers are killed while it plays and started again: with no key pressed, the sound
# comes back and goes on at the pitch where it stopped. Skipped without the PipeWire packages.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 <korvane> <e2e_fixture>" >&2
    exit 2
fi
korvane=$1 fixture=$2
here=$(dirname "$0")
source "$here/alsa_env.sh"
source "$here/../../bench/pipewire_env.sh"
if ! pw_available || ! command -v pactl >/dev/null; then
    echo "SKIP: the PipeWire packages are not installed"
    exit 77
fi

e2e_env_setup
e2e_xvfb_start
caption="Zelvo's MP3 Player"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork >"$E2E_DIR/dbus.log" 2>&1 &
e2e_track_pid $!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.02; done

# The sink is part of PipeWire's own configuration, so that it is there again after a restart.
mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/korvane-sink.conf" <<'EOF'
context.objects = [
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = korvane_sink media.class = Audio/Sink
               audio.position = [ FL FR ] audio.rate = 44100 priority.session = 5000 } }
]
EOF
cat >"$HOME/.asoundrc" <<'ASOUND'
</usr/share/alsa/alsa.conf.d/50-pipewire.conf>
pcm.!default {
    type pipewire
    playback_node "-1"
}
ctl.!default {
    type pipewire
}
ASOUND

SERVERS=()
# Starts the three servers and records the sink's monitor into $1.
servers_up() {
    local rec=$1 i
    SERVERS=()
    pipewire >>"$E2E_DIR/pipewire.log" 2>&1 &
    SERVERS+=($!)
    for i in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.02; done
    wireplumber >>"$E2E_DIR/wireplumber.log" 2>&1 &
    SERVERS+=($!)
    pipewire-pulse >>"$E2E_DIR/pipewire-pulse.log" 2>&1 &
    SERVERS+=($!)
    for pid in "${SERVERS[@]}"; do e2e_track_pid "$pid"; done
    for i in $(seq 100); do pactl list short sinks 2>/dev/null | grep -q korvane_sink && break; sleep 0.05; done
    pactl list short sinks | grep -q korvane_sink || e2e_fail "no sink: $(cat "$E2E_DIR/pipewire.log")"
    pactl set-default-sink korvane_sink
    parec -d korvane_sink.monitor --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 \
        >"$rec" 2>>"$E2E_DIR/parec.log" &
    RECORDER=$!
    e2e_track_pid "$RECORDER"
}
servers_down() {
    local pid
    # The recorder first, so that it keeps what it has taken in.
    kill -INT "$RECORDER" 2>/dev/null || true
    e2e_reap "$RECORDER" || true
    kill -KILL "${SERVERS[@]}" 2>/dev/null || true
    for pid in "${SERVERS[@]}"; do e2e_reap "$pid" || true; done
    rm -f "$XDG_RUNTIME_DIR"/pipewire-0 "$XDG_RUNTIME_DIR"/pipewire-0.lock "$XDG_RUNTIME_DIR"/pipewire-0-manager*
}

# Pitch of the left channel in the first or last 200 ms of sound of a recording, in Hz, from the
# zero crossings around its mean (the sweep has a little offset).
pitch() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
left = struct.unpack('<%dh' % (len(data) // 2), data[: len(data) // 4 * 4])[0::2]
win = 8820
step = 441
# Sound all through: every 10 ms of it reaches the sweep's amplitude.
def loud(i):
    return all(max(abs(x) for x in left[j:j + step]) > 3000 for j in range(i, i + win, step))
starts = range(0, len(left) - win, step)
i = next((i for i in starts if loud(i)), None) if sys.argv[2] == 'first' else \
    next((i for i in reversed(starts) if loud(i)), None)
if i is None:
    print(0)
    sys.exit()
w = left[i:i + win]
m = sum(w) / len(w)
crossings = sum(1 for a, b in zip(w, w[1:]) if (a - m) < 0 <= (b - m))
print(crossings * 44100 / win)
PY
}

"$fixture" sweep-list "$E2E_DIR" 1 30 >/dev/null || e2e_fail "cannot make the sweep"
mkdir "$E2E_DIR/app"
cp "$korvane" "$E2E_DIR/app/korvane"
e2e_write_settings "$E2E_DIR/app" 100 0

servers_up "$E2E_DIR/before.raw"
"$E2E_DIR/app/korvane" "$E2E_DIR/t1.mp3" >"$E2E_DIR/player.log" 2>&1 &
player=$!
e2e_track_pid "$player"
e2e_wait_window "$caption" 794x568 30 >/dev/null || e2e_fail "no window: $(cat "$E2E_DIR/player.log")"
sleep 10
[ "$(pitch "$E2E_DIR/before.raw" last)" != 0 ] || e2e_fail "nothing was heard before the restart"
servers_down
sleep 1
servers_up "$E2E_DIR/after.raw"
for _ in $(seq 100); do
    [ "$(stat -c %s "$E2E_DIR/after.raw")" -gt $((176400 * 3)) ] && [ "$(pitch "$E2E_DIR/after.raw" first)" != 0 ] && break
    sleep 0.1
done
e2e_alive "$player" || e2e_fail "the program died: $(cat "$E2E_DIR/player.log")"
before=$(pitch "$E2E_DIR/before.raw" last)
after=$(pitch "$E2E_DIR/after.raw" first)
[ "$after" != 0 ] || e2e_fail "no sound after the servers came back: $(cat "$E2E_DIR/player.log")"
# The sweep rises 200-fold over its 30 s: a second is a factor of 1.19. The recording stops a little
# before the servers do, on a busy machine more; the frame-exact resume is the unit tests' to check.
python3 -c "import sys; r = $after / $before; sys.exit(0 if 1 / 1.19 < r < 1.19 else 1)" ||
    e2e_fail "the sound came back at $after Hz, having stopped at $before Hz"
echo "the sound stopped at $before Hz and came back at $after Hz"
kill -TERM "$player"
e2e_wait_end "$player" "SIGTERM did not end the program"
e2e_reap "$player" || true
servers_down
echo PASS
