#!/bin/sh
# Takes the pictures the README shows, from two copies of the program on a private X server:
# they connect, exchange a few lines, send a file and play both games, and the windows are
# photographed on the way into docs/screenshots/. Run it (`make screenshots`) whenever a
# window changes, look at the pictures, and commit them.
#
#   scripts/screenshots.sh [path/to/tolchat]
#
# Needs Xvfb, xdotool, imagemagick and ss (scripts/install-deps.sh screenshots). The copies
# use 127.0.0.1 and 127.0.0.2 on the usual ports, so no other copy may be running.
set -eu

BIN=$(realpath "${1:-build/src/app/tolchat}")
OUT=$(pwd)/docs/screenshots
# A fixed folder, since the file window shows the path of the file it sends.
WORK=${TMPDIR:-/tmp}/tolchat-screenshots
A_ADDR=127.0.0.1
B_ADDR=127.0.0.2
FILE_MB=600

XVFB_PID=""
A_PID=""
B_PID=""
cleanup() {
    for pid in $A_PID $B_PID; do
        kill -CONT "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
    done
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "screenshots: $*" >&2
    exit 1
}

# Runs the command until it succeeds, for at most $1 seconds.
wait_for() {
    limit=$1
    shift
    tries=$((limit * 20))
    while ! "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

# A short rest for the windows to paint what the last click changed.
settle() { sleep "${1:-0.4}"; }

[ -x "$BIN" ] || fail "no program at $BIN; build it first"
for tool in Xvfb xdotool import ss; do
    command -v "$tool" >/dev/null || fail "$tool is missing: sh scripts/install-deps.sh screenshots"
done
if ss -Hltn | grep -Eq '(^|[[:space:]])(0\.0\.0\.0|\*|\[::\]|127\.0\.0\.[12]):(1030|7777)[[:space:]]'; then
    fail "something listens on port 1030 or 7777 already; end it first"
fi

rm -rf "$WORK"
mkdir -p "$WORK/photos" "$OUT"
truncate -s "${FILE_MB}M" "$WORK/photos/weekend-photos.zip"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB_PID=$!
wait_for 10 test -s "$WORK/display" || fail "Xvfb did not start (see $WORK/xvfb.log)"
DISPLAY=:$(cat "$WORK/display")
export DISPLAY

# Each copy gets a home, a data folder and a temporary folder of its own, and no session bus.
start_copy() {
    name=$1
    address=$2
    mkdir -p "$WORK/$name/home" "$WORK/$name/tmp"
    (
        cd "$WORK/$name" &&
            exec env HOME="$WORK/$name/home" XDG_DATA_HOME="$WORK/$name/home/.local/share" \
                XDG_CONFIG_HOME="$WORK/$name/home/.config" XDG_RUNTIME_DIR="$WORK/$name/tmp" \
                TMPDIR="$WORK/$name/tmp" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" \
                QT_QPA_PLATFORM=xcb LANG=C.UTF-8 "$BIN" --bind "$address" \
                >"$WORK/$name.log" 2>&1
    ) &
}

# The visible window of a process whose title matches a regular expression.
window_of() {
    id=$(xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n 1)
    [ -n "$id" ] && echo "$id"
}
find_window() {
    wait_for 10 window_of "$1" "$2" || fail "no window \"$2\" appeared"
    window_of "$1" "$2"
}

click() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
    settle 0.15
}

# Types a line into a copy's outgoing editor and presses Enter.
say() {
    click "$1" 200 180
    xdotool type --delay 25 "$2"
    xdotool key Return
    settle
}

# Takes sticks by number, then presses OK.
take() {
    window=$1
    shift
    for stick in "$@"; do
        click "$window" $((58 + 8 * (stick - 1))) 115
    done
    click "$window" 244 115
    settle
}

shoot() {
    import -window root -crop "$2" +repage -strip "$OUT/$1"
}

start_copy a "$A_ADDR"
A_PID=$!
start_copy b "$B_ADDR"
B_PID=$!
CHAT="^Tolvex's Chat$"
A=$(find_window "$A_PID" "$CHAT")
B=$(find_window "$B_PID" "$CHAT")
# There is no window manager: the windows have no frames, and go where they are put.
xdotool windowmove "$A" 8 8
xdotool windowmove "$B" 420 8
settle

# b dials a: "Подключиться", the address, Enter.
click "$B" 110 12
DIALOG=$(find_window "$B_PID" "^С кем соединяемся")
xdotool mousemove --window "$DIALOG" 100 40
xdotool type --delay 25 "$A_ADDR"
xdotool key Return
control_link_up() { ss -Htn state established "( dport = :1130 )" | grep -q "$B_ADDR"; }
wait_for 10 control_link_up || fail "the copies did not connect"
# At their first meeting both copies show the pairing code; each user trusts the other.
# "Отмена" is the default button, so the keys go back to "Доверять" first.
for pid in "$A_PID" "$B_PID"; do
    PAIRING=$(find_window "$pid" "^Сверка ключей$")
    xdotool windowactivate --sync "$PAIRING" 2>/dev/null || xdotool windowfocus --sync "$PAIRING"
    xdotool key --window "$PAIRING" shift+Tab space
    settle
done
settle

say "$B" "Привет! Как дела?"
say "$A" "Отлично. Сейчас пришлю фото с выходных."
say "$B" "Давай, жду. А пока партию в палочки?"

# a starts the sticks game; the players take turns.
click "$A" 30 115
settle
take "$A" 1 2 3
take "$B" 4 5
take "$A" 6
take "$B" 7 8 9
settle
shoot chat.png 804x373+8+8

# a sends the file: "Обмен файлами", "Обзор...", the path, Enter, "Отправить!".
click "$A" 100 40
FILES=$(find_window "$A_PID" "^Обмен файлами$")
xdotool windowmove "$FILES" 8 400
settle
click "$FILES" 324 43
# Qt's own open dialog, in Russian; its name field has the keyboard.
OPEN=$(find_window "$A_PID" "^Открыть")
xdotool windowactivate --sync "$OPEN" 2>/dev/null || true
xdotool type --delay 10 "$WORK/photos/weekend-photos.zip"
xdotool key Return
settle
click "$FILES" 45 84
# Over the loopback a file goes in a second: the receiver is paused once it holds a third,
# so the sender's window is caught halfway, then let go.
part_third() {
    size=$(stat -c %s "$WORK"/b/tmp/tolchat-*/strm-*.part 2>/dev/null | head -n 1)
    [ "${size:-0}" -ge $((FILE_MB * 1024 * 1024 / 3)) ]
}
wait_for 20 part_third || fail "the file did not start to arrive"
kill -STOP "$B_PID"
# The sender's display follows once a second.
settle 2.2
shoot files.png 363x268+8+400
kill -CONT "$B_PID"
received() { ls "$WORK"/b/tmp/tolchat-*/kept-*.tmp; }
wait_for 60 received || fail "the file did not arrive"
B_FILES=$(find_window "$B_PID" "^Обмен файлами$")
xdotool windowmove "$B_FILES" 420 400

# a starts tennis, and its player moves the bat with the arrow keys.
click "$A" 310 115
click "$A" 200 60
xdotool keydown Left
settle 0.3
xdotool keyup Left
shoot game.png 392x128+8+8

echo "screenshots: wrote $(ls "$OUT"/*.png | tr '\n' ' ')"
