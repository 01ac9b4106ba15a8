#!/usr/bin/env bash
# The installed program, started by a user who cannot write its folder: the settings file goes to
# $XDG_CONFIG_HOME/korvane/ (made for that user only), not beside the program, and what the user
# changed comes back at the next start. The window carries the application's icon.
# As root this runs the program as "nobody" (root could write anywhere); it is skipped where the
# machine does not allow switching users. Then, as root, it runs it once more as root itself, with
# the installed folder root's own and writable: root too keeps its settings in its configuration
# folder, and nothing is written under the install prefix.
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: $0 <build-dir> <e2e_pacer> <e2e_x_input>" >&2
    exit 2
fi
build=$1 pacer=$2 input=$3
source "$(dirname "$0")/../e2e/alsa_env.sh"

run_as=()
if [ "$(id -u)" -eq 0 ]; then
    uid=$(id -u nobody 2>/dev/null) && gid=$(id -g nobody) || {
        echo "SKIP: no user \"nobody\" to run the program as"
        exit 77
    }
    run_as=(setpriv --reuid="$uid" --regid="$gid" --clear-groups --)
    "${run_as[@]}" true 2>/dev/null || {
        echo "SKIP: cannot switch to user \"nobody\" here"
        exit 77
    }
else
    uid=$(id -u) gid=$(id -g)
fi

e2e_env_setup
chmod 0755 "$E2E_DIR"
DESTDIR=$E2E_DIR/root cmake --install "$build" --prefix /usr/local >"$E2E_DIR/install.log" 2>&1 ||
    e2e_fail "install: $(cat "$E2E_DIR/install.log")"
bin=$E2E_DIR/root/usr/local/bin
chmod 0555 "$bin"
# The test's private home, runtime folder and sound FIFO belong to the user the program runs as.
chown -R "$uid:$gid" "$HOME" "$XDG_RUNTIME_DIR" "$E2E_FIFO"
"${run_as[@]}" test -w "$bin" && e2e_fail "the program's folder is writable for the test user"
e2e_xvfb_start
e2e_pacer_start "$pacer" "$E2E_DIR/out.raw" --hold

caption="Zelvo's MP3 Player"
x() { "$input" "$@" || e2e_fail "input: $*"; }
start_player() {
    "${run_as[@]}" "$bin/korvane" >>"$E2E_DIR/player.log" 2>&1 &
    player=$!
    e2e_track_pid "$player"
    window_info=$(e2e_wait_window "$caption" 794x568 30) || e2e_fail "no window: $(cat "$E2E_DIR/player.log")"
    sleep 0.5
    x focus "$caption"
}
close_player() {
    x close "$caption"
    e2e_wait_end "$player" "the program did not end after its window was closed"
    e2e_reap "$player" || e2e_fail "the program ended with an error: $(tail -n 5 "$E2E_DIR/player.log")"
}
# The Volume field of a settings file: after the place, ten faders and four counted texts.
settings_volume() {
    local file=$1 offset=48 i count
    for i in 1 2 3 4; do
        count=$(od -An -tu4 -j "$offset" -N4 "$file" | tr -d ' ')
        offset=$((offset + 4 + count))
    done
    od -An -td4 -j $((offset + 1)) -N4 "$file" | tr -d ' '
}

config=$XDG_CONFIG_HOME/korvane
settings=$config/ZelvosMP3Player.dat

start_player
window_id=$(sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p' <<<"$window_info")
# Read whole before matching: grep -q stopping early would end xprop with SIGPIPE, failing the pipe.
icon=$(xprop -id "$window_id" _NET_WM_ICON 2>&1) || e2e_fail "xprop on window '$window_id': $icon"
grep -q 'Icon (' <<<"$icon" || e2e_fail "the window has no icon: $(head -c 200 <<<"$icon")"
echo "the window has its icon"
x key equal key equal key equal sleep 200
close_player
[ -e "$bin/ZelvosMP3Player.dat" ] && e2e_fail "a settings file beside the installed program"
[ -f "$settings" ] || e2e_fail "no settings file in $config: $(ls -la "$XDG_CONFIG_HOME"; cat "$E2E_DIR/player.log")"
[ "$(stat -c %a "$config")" = 700 ] || e2e_fail "$config has mode $(stat -c %a "$config")"
[ "$(stat -c %u "$settings")" = "$uid" ] || e2e_fail "the settings file belongs to $(stat -c %U "$settings")"
volume=$(settings_volume "$settings")
[ "$volume" -gt 0 ] || e2e_fail "the raised volume was not kept (volume $volume)"
echo "settings in \$XDG_CONFIG_HOME/korvane/ (0700), volume $volume"

before=$(od -An -tx1 -v "$settings")
start_player
close_player
[ "$(settings_volume "$settings")" = "$volume" ] || e2e_fail "volume $(settings_volume "$settings") after the second start"
[ "$(od -An -tx1 -v "$settings")" = "$before" ] || e2e_fail "the second start did not keep the settings as read"
echo "the second start read them back"

if [ "$(id -u)" -eq 0 ]; then
    chmod 0755 "$bin"
    before=$(cd "$E2E_DIR/root" && find . | sort)
    export XDG_CONFIG_HOME=$E2E_DIR/root-config XDG_RUNTIME_DIR=$E2E_DIR/root-runtime
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    run_as=()
    start_player
    x key equal sleep 200
    close_player
    after=$(cd "$E2E_DIR/root" && find . | sort)
    [ "$before" = "$after" ] || e2e_fail "root wrote under the install prefix: $(diff <(echo "$before") <(echo "$after") | grep '^>')"
    [ -f "$XDG_CONFIG_HOME/korvane/ZelvosMP3Player.dat" ] || e2e_fail "root's settings are not in its configuration folder"
    echo "as root: settings in the configuration folder, nothing under the prefix"
fi
echo PASS
