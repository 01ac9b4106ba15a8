#!/usr/bin/env bash
# The player's stream as a desktop's sound settings list it: the real program under Xvfb plays an
# MP3 into a private PipeWire session (pipewire, wireplumber, pipewire-pulse on a private session
# bus), once through pipewire-alsa's PCM and once through the PulseAudio ALSA plugin where it is
# installed; pw-dump and pactl must show the program's icon and the media role Music, and its name
# where the plugin lets it be set (PipeWire's).
# Skipped (77) without PipeWire.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 <korvane> <e2e_fixture>" >&2
    exit 2
fi
korvane=$1 fixture=$2
here=$(dirname "$0")
source "$here/alsa_env.sh"
source "$here/../../bench/pipewire_env.sh"
for tool in pipewire wireplumber pipewire-pulse pw-dump pactl dbus-daemon python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -f /usr/share/alsa/alsa.conf.d/50-pipewire.conf ] || { echo "SKIP: pipewire-alsa is not installed"; exit 77; }

e2e_env_setup
e2e_xvfb_start
pw_session_start

mkdir "$E2E_DIR/app"
cp "$korvane" "$E2E_DIR/app/korvane"
"$fixture" mp3 "$E2E_DIR/song.mp3" "$E2E_DIR/ref.wav" 30 >/dev/null || e2e_fail "cannot make an MP3"

# The properties of the one playing stream PipeWire knows, as KEY=VALUE lines.
stream_props() {
    pw-dump 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    p = (o.get("info") or {}).get("props") or {}
    if o.get("type", "").endswith("Node") and p.get("media.class") == "Stream/Output/Audio":
        for k in sorted(p):
            print(f"{k}={p[k]}")
        break'
}
has() { grep -qxF "$2" <<<"$1" || e2e_fail "$3: no '$2' in: $(tr '\n' ' ' <<<"$1")"; }

plugins=(pipewire)
[ -f /usr/share/alsa/alsa.conf.d/50-pulseaudio.conf ] && plugins+=(pulse)
for plugin in "${plugins[@]}"; do
    cat >"$HOME/.asoundrc" <<ASOUND
</usr/share/alsa/alsa.conf.d/50-$([ "$plugin" = pulse ] && echo pulseaudio || echo pipewire).conf>
pcm.!default { type $plugin }
ASOUND
    e2e_write_settings "$E2E_DIR/app" 0 0
    "$E2E_DIR/app/korvane" "$E2E_DIR/song.mp3" >>"$E2E_DIR/player.log" 2>&1 &
    player=$!
    e2e_track_pid "$player"
    props=
    for i in $(seq 200); do
        props=$(stream_props)
        [ -n "$props" ] && break
        sleep 0.05
    done
    [ -n "$props" ] || e2e_fail "$plugin: no stream reached PipeWire: $(tail -n 5 "$E2E_DIR/player.log")"
    has "$props" "application.icon-name=org.korvane.Korvane" "$plugin"
    has "$props" "media.role=Music" "$plugin"
    # PulseAudio's plugin names its client after the program's file, whatever the environment says.
    wants=('application.icon_name = "org.korvane.Korvane"' 'media.role = "music"')
    if [ "$plugin" = pipewire ]; then
        has "$props" "application.name=Zelvo's MP3 Player" "$plugin"
        has "$props" "node.description=Zelvo's MP3 Player" "$plugin"
        has "$props" "media.name=Zelvo's MP3 Player" "$plugin"
        wants+=('application.name = "Zelvo'"'"'s MP3 Player"')
    fi
    # As PulseAudio clients (the desktop's sound settings) see it.
    inputs=$(pactl list sink-inputs)
    for want in "${wants[@]}"; do
        grep -qF "$want" <<<"$inputs" || e2e_fail "$plugin: sink input without $want: $inputs"
    done
    echo "$plugin: $(grep -E '^(application.name|media.role|node.description)=' <<<"$props" | tr '\n' ' ')"
    kill -TERM "$player"
    e2e_wait_end "$player" "the program did not end"
    e2e_reap "$player" || true
    e2e_untrack_pid "$player"
done
echo PASS
