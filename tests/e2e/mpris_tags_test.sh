#!/usr/bin/env bash
# Tags and cover art in the desktop's media controls (run under dbus-run-session): the real program
# under Xvfb plays files tagged at test time through TagLib, each opened by address as a file
# manager would, and playerctl reads back what a shell's media panel shows.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: $0 <korvane> <e2e_pacer> <e2e_fixture> <e2e_tag>" >&2
    exit 2
fi
korvane=$1 pacer=$2 fixture=$3 tagger=$4
source "$(dirname "$0")/alsa_env.sh"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || e2e_fail "no session bus: run under dbus-run-session"
command -v playerctl >/dev/null || e2e_fail "playerctl is not installed (scripts/setup installs it)"

e2e_env_setup
e2e_xvfb_start
mkdir "$E2E_DIR/app" "$E2E_DIR/music" "$E2E_DIR/beside"
cp "$korvane" "$E2E_DIR/app/korvane"
e2e_write_settings "$E2E_DIR/app" 0 0
music=$E2E_DIR/music
"$tagger" picture "$E2E_DIR/cover.png" || e2e_fail "cannot draw the picture"
mp3() { "$fixture" mp3 "$1" "$E2E_DIR/ref.wav" 20 >/dev/null || e2e_fail "cannot make $1"; }
wav() { "$fixture" wav "$1" 20 440 || e2e_fail "cannot make $1"; }
tag() { "$tagger" "$@" || e2e_fail "cannot tag: $*"; }

mp3 "$music/v24.mp3"
tag id3v2.4 "$music/v24.mp3" "Añoranza" "Ana Ærø" "Álbum" "Varios" 5 "Jazz" "$E2E_DIR/cover.png"
mp3 "$music/v23.mp3"
tag id3v2.3 "$music/v23.mp3" "Second Song" "Bob" "Two" "The Band" 2 "Rock" "$E2E_DIR/cover.png"
mp3 "$music/v1.mp3"
tag id3v1 "$music/v1.mp3" "Only v1 tags" "Old Artist" "Old Album" "" 7 "Blues"
mp3 "$music/ape.mp3"
tag ape "$music/ape.mp3" "Ape Title" "Ape Artist" "Ape Album" "Ape Band" 3 "Pop" "$E2E_DIR/cover.png"
wav "$music/chunk.wav"
tag id3chunk "$music/chunk.wav" "Wave Title" "Wave Artist" "Wave Album" "Wave Band" 4 "Funk" "$E2E_DIR/cover.png"
wav "$music/info.wav"
tag info "$music/info.wav" "Info Title" "Info Artist" "Info Album" "" 9 "Folk"
mp3 "$music/05 - v1 tags only.mp3"
mp3 "$E2E_DIR/beside/song.mp3"
tag id3v2.3 "$E2E_DIR/beside/song.mp3" "Beside" "Someone" "" "" 1 ""
cp "$E2E_DIR/cover.png" "$E2E_DIR/beside/Folder.PNG"

meta() { timeout 20 playerctl --player=korvane metadata --format "{{$1}}" 2>>"$E2E_DIR/playerctl.log"; }

e2e_pacer_start "$pacer" "$E2E_DIR/out.raw"
"$E2E_DIR/app/korvane" >>"$E2E_DIR/player.log" 2>&1 &
player=$!
e2e_track_pid "$player"
e2e_wait_window "Zelvo's MP3 Player" 794x568 20 >/dev/null || e2e_fail "no window"
for i in $(seq 100); do
    playerctl --list-all 2>/dev/null | grep -qx korvane && break
    sleep 0.1
done

# file | title | artist | album | album artist | track | genre | picture: cache, beside or none
cases=(
    "$music/v24.mp3|Añoranza|Ana Ærø|Álbum|Varios|5|Jazz|cache"
    "$music/v23.mp3|Second Song|Bob|Two|The Band|2|Rock|cache"
    "$music/v1.mp3|Only v1 tags|Old Artist|Old Album||7|Blues|none"
    "$music/ape.mp3|Ape Title|Ape Artist|Ape Album|Ape Band|3|Pop|cache"
    "$music/chunk.wav|Wave Title|Wave Artist|Wave Album|Wave Band|4|Funk|cache"
    "$music/info.wav|Info Title|Info Artist|Info Album||9|Folk|none"
    "$music/05 - v1 tags only.mp3|05 - v1 tags only||||||none"
    "$E2E_DIR/beside/song.mp3|Beside|Someone|||1||beside"
)
for c in "${cases[@]}"; do
    IFS='|' read -r file title artist album band track genre picture <<<"$c"
    name=${file##*/}
    timeout 20 playerctl --player=korvane open "file://$file" || e2e_fail "playerctl open $name"
    # The tags come once read, off the UI thread; the file's name is the title until then.
    for i in $(seq 100); do
        [ "$(meta xesam:url)" = "file://${file// /%20}" ] && [ "$(meta xesam:title)" = "$title" ] &&
            [ "$(meta xesam:artist)" = "$artist" ] && break
        sleep 0.1
    done
    got=$(meta xesam:title)'|'$(meta xesam:artist)'|'$(meta xesam:album)'|'$(meta xesam:albumArtist)'|'$(meta xesam:trackNumber)'|'$(meta xesam:genre)
    want="$title|$artist|$album|$band|$track|$genre"
    [ "$got" = "$want" ] || e2e_fail "$name: expected '$want', got '$got'"
    art=$(meta mpris:artUrl)
    case $picture in
    cache)
        [[ $art == "file://$HOME/.cache/korvane/"*.png ]] || e2e_fail "$name: picture at '$art'"
        cmp -s "${art#file://}" "$E2E_DIR/cover.png" || e2e_fail "$name: $art is not the embedded picture"
        ;;
    beside) [ "$art" = "file://$E2E_DIR/beside/Folder.PNG" ] || e2e_fail "$name: picture at '$art'" ;;
    none) [ -z "$art" ] || e2e_fail "$name: a picture at '$art'" ;;
    esac
    echo "$name: $got${art:+, $picture picture}"
done

# One picture, one file, in a folder only the user can read.
[ "$(stat -c %a "$HOME/.cache/korvane")" = 700 ] || e2e_fail "the picture folder is open to others"
pictures=$(find "$HOME/.cache/korvane" -type f | wc -l)
[ "$pictures" = 1 ] || e2e_fail "$pictures files for one picture"

timeout 20 playerctl --player=korvane stop || true
kill -TERM "$player"
e2e_wait_end "$player" "the program did not end"
e2e_reap "$player" || true
e2e_pacer_stop || true
echo PASS
