#!/usr/bin/env bash
# The real program on the desktops its applicants sit at, one desktop a run, each in an X
# server of its own (xvfb-run) with a session bus (dbus-run-session):
#   openbox, xfwm4, kwin_x11, mutter  a window manager: the outer size and place, the client area
#                                     that holds every control, the empty title, and the refusal
#                                     box: untitled and unowned by the program, modal and above
#                                     the window through the toolkit's hints, its whole title
#                                     drawn by the manager, closed from the keyboard
#   fcitx5                            the pinyin input method: ASCII digits and X, a composition
#                                     committed before the lookup reads the box, full-width
#                                     digits kept as typed
#   scaling                           100%, 150% and 200% by QT_SCALE_FACTOR and by the screen's
#                                     DPI, and a dark palette: screenshots of a lookup
#   atspi                             what AT-SPI, the bus a screen reader listens on, is told:
#                                     names and texts of the boxes, labels, the Tab order, the
#                                     refusal opening as an alert with its text
#   orca                              Orca itself on the same steps: what it says, in a transcript
# A desktop whose package is missing is skipped (exit 77) and says so, except in CI, where it
# fails. KWin, Mutter and Orca run only with APPLICANT_HEAVY_DESKTOPS=1.
# Usage: desktops.sh DESKTOP APP TABLE_PROBE SCREENSHOT_DIR
set -u
desktop=$1 app=$2 probe=$3 shots=$4
mkdir -p "$shots"
passed=0 failed=0
source "$(dirname "${BASH_SOURCE[0]}")/window_driver.sh"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# Each PACKAGE installed, or the run skipped (exit 77) saying which is missing; in CI, failed.
require() { # PACKAGE...
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed$' && continue
        if [[ -n ${CI:-} ]]; then
            echo "FAIL: $desktop: $p is not installed; tools/setup-debian --test installs it" >&2
            exit 1
        fi
        echo "SKIP: $desktop: $p is not installed (tools/setup-debian --test installs it)"
        exit 77
    done
}

heavy_only() {
    [[ ${APPLICANT_HEAVY_DESKTOPS:-} == 1 ]] && return 0
    echo "SKIP: $desktop runs only with APPLICANT_HEAVY_DESKTOPS=1 (tools/setup-debian --test then installs it)"
    exit 77
}

wait_for_manager() { # up to 20 s for a manager to own the screen's WM selection
    for _ in $(seq 200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    echo "FAIL: $desktop did not start" >&2
    exit 1
}

start_manager() {
    case $desktop in
    openbox) openbox >/dev/null 2>&1 & ;;
    xfwm4) xfwm4 --compositor=off >/dev/null 2>&1 & ;;
    kwin_x11) kwin_x11 --replace >/dev/null 2>&1 & ;;
    mutter) mutter --x11 --replace >/dev/null 2>&1 & ;;
    esac
    wait_for_manager
    sleep 1 # its first frames and settings
}

# The looked-up record, and the record itself as the table holds it.
looked_up() { # ROW ID_AS_TYPED
    type_into query "$2"
    click find
    check "$desktop: lookup of row $1 shows the record" equals "$(shown)" "$(row_of "$1")"
}
row_of() { "$probe" 例子.edb | sed -n "$(($1 + 1))p"; }
id_of() { row_of "$1" | cut -d'|' -f2; }

# --- The title a manager draws -----------------------------------------------------------

title_bar() { # WINDOW FILE: the title bar above the window, as the manager drew it
    local x y w h l r t b
    read -r x y w h < <(geometry "$1")
    read -r l r t b < <(frame_extents "$1")
    import -window root -crop "$((w + l + r))x$t+$((x - l))+$((y - t))" +repage "$2"
}
set_title() {
    xprop -id "$1" -f _NET_WM_NAME 8u -set _NET_WM_NAME "$2"
    xprop -id "$1" -f WM_NAME 8u -set WM_NAME "$2"
}
# The pixels of TITLE as the manager draws it on a wide, active window: the part of its title
# bar that changes when the title changes from 一 (one short stroke) to TITLE.
title_sample() { # TITLE FILE
    xmessage -geometry 600x60+600+40 -name title-sample " " 2>/dev/null &
    local p=$! w bbox
    w=$(xdotool search --sync --onlyvisible --classname title-sample | head -n 1)
    xdotool windowactivate --sync "$w"
    set_title "$w" 一 && sleep 0.3 && title_bar "$w" "$work/plain.png"
    set_title "$w" "$1" && sleep 0.3 && title_bar "$w" "$work/titled.png"
    kill "$p"
    bbox=$(convert "$work/plain.png" "$work/titled.png" -compose difference -composite -fuzz 10% -format '%@' info:)
    convert "$work/titled.png" -crop "$bbox" +repage "$2"
}
# True when SAMPLE appears, pixel for pixel, in the title bar of WINDOW; a title the manager
# cut ("笔试…查询") does not.
shows_title() { # WINDOW SAMPLE
    title_bar "$1" "$work/bar.png"
    local differing
    differing=$(compare -metric AE -fuzz 10% -subimage-search "$work/bar.png" "$2" null: 2>&1 | awk '{print $1}')
    [[ $differing =~ ^[0-9]+$ && $differing -le 2 ]] ||
        { echo "  the title bar does not show the whole title (see $shots/refusal-title.png)" >&2; return 1; }
}

# --- The refusal box ---------------------------------------------------------------------

has() { grep -q -- "$2" <<<"$1" || { echo "  [$1] lacks $2" >&2; return 1; }; }
stacked_above() { # UPPER LOWER: in the manager's stacking order
    local order
    order=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //' | tr ',' '\n' | tr -d ' ' |
        while read -r id; do printf '%d\n' "$id"; done)
    local upper lower
    upper=$(grep -nx "$1" <<<"$order" | cut -d: -f1) lower=$(grep -nx "$2" <<<"$order" | cut -d: -f1)
    [[ -n $upper && -n $lower && $upper -gt $lower ]] || { echo "  stacking: $order" >&2; return 1; }
}
active_is() { # WINDOW: waits up to 3 s for the manager to make WINDOW the active one
    for _ in $(seq 30); do
        [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]] && return 0
        sleep 0.1
    done
    return 1
}
refusal_opens() { # [keyboard] -> sets refusal: 保存修改 clicked, or reached by Tab and pressed
    click name
    active_is "$win" || echo "  the window is not active: $(xdotool getactivewindow 2>&1)" >&2
    type_into name 7 # ASCII: xdotool may drop a Chinese character while it remaps a key for it
    if [[ ${1:-} == keyboard ]]; then
        xdotool key --delay 200 Tab Tab Tab Tab Tab space
    else
        click save
    fi
    for _ in $(seq 100); do
        refusal=$(other_window "$pid" "$win")
        [[ -n $refusal ]] && { sleep 0.5; return 0; }
        sleep 0.1
    done
    import -window root -crop 800x560+0+0 +repage "$shots/no-refusal.png"
    echo "FAIL: $desktop: no refusal box appeared (see $shots/no-refusal.png)" >&2
    failed=$((failed + 1))
    return 1
}
closed_by() { # KEY: the refusal closes when KEY is pressed on its focused 确定
    xdotool key "$1"
    for _ in $(seq 30); do
        [[ $(visible_windows "$pid") -eq 1 ]] && return 0
        sleep 0.1
    done
    return 1
}

check_refusal() {
    local hints
    hints=$(xprop -id "$refusal" _NET_WM_WINDOW_TYPE _NET_WM_STATE WM_TRANSIENT_FOR)
    check "$desktop: the refusal is a dialog" has "$hints" _NET_WM_WINDOW_TYPE_DIALOG
    check "$desktop: the refusal is modal" has "$hints" _NET_WM_STATE_MODAL
    # No owner is passed: the toolkit makes it transient for the program's group.
    check "$desktop: the refusal is transient for the program" has "$hints" 'WM_TRANSIENT_FOR(WINDOW): window id # 0x'
    check "$desktop: the refusal is titled with the program's name" equals "$(title "$refusal")" 笔试成绩查询
    check "$desktop: the refusal is above the window" stacked_above "$refusal" "$win"
    check "$desktop: the manager shows the refusal's whole title" shows_title "$refusal" "$work/title.png"
    cp "$work/bar.png" "$shots/refusal-title.png"
    import -window root -crop 800x560+0+0 +repage "$shots/refusal.png"
    # A click on the window leaves the refusal above it and the window untouched.
    click query
    xdotool type --delay 20 123
    check "$desktop: the refusal stays above the clicked window" stacked_above "$refusal" "$win"
    check "$desktop: Space on 确定 closes the refusal" closed_by space
    check "$desktop: the window took no typing while the refusal was open" equals "$(read_box query)" "$(id_of 14)"
    sleep 0.5 # the manager's own closing of the box, before the window is clicked again
    refusal_opens || return
    check "$desktop: Return on 确定 closes the refusal" closed_by Return
}

run_window_manager() {
    require ${package[$desktop]}
    start_manager
    title_sample 笔试成绩查询 "$work/title.png"
    mkdir "$work/run" && cd "$work/run" || exit 1
    start_app "$work/run" || exit 1
    local x y w h l r t b
    read -r x y w h < <(geometry "$win")
    read -r l r t b < <(frame_extents "$win")
    echo "$desktop: frame $l $r $t $b, client area ${w}x$h"
    check "$desktop: framed at all" test "$l $r $t $b" != "0 0 0 0"
    check "$desktop: frame at 50,50, 310x381" equals "$(outer_geometry)" "50 50 310 381"
    # Every control lies inside the client area: the find button ends at 296, the group at 328.
    check "$desktop: the client area holds every control" test "$w" -ge 296 -a "$h" -ge 328
    check "$desktop: the title is empty" equals "$(title "$win")" ""
    looked_up 14 "$(id_of 14)"
    import -window root -crop 360x420+30+30 +repage "$shots/window.png"
    refusal_opens && check_refusal
    sleep 0.2
    check "$desktop: the client area kept its size" equals "$(geometry "$win" | cut -d' ' -f3-)" "$w $h"
    wmctrl -ic "$win"
    wait "$pid"
    check "$desktop: closing the window exits with 0" equals "$?" 0
}

# --- The input method --------------------------------------------------------------------

# Pinyin is the input method that is on, as on a Chinese desktop; the keyboard is the other.
configure_fcitx5() {
    mkdir -p "$XDG_CONFIG_HOME/fcitx5/conf"
    cat >"$XDG_CONFIG_HOME/fcitx5/profile" <<'EOF'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=pinyin

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=pinyin
Layout=

[GroupOrder]
0=Default
EOF
    printf '[Behavior]\nActiveByDefault=True\n' >"$XDG_CONFIG_HOME/fcitx5/config"
    # Full-width mode has no key of its own until one is set; Shift+Space is the usual one.
    printf '[Hotkey]\n0=Shift+space\n' >"$XDG_CONFIG_HOME/fcitx5/conf/fullwidth.conf"
}

start_fcitx5() {
    configure_fcitx5
    fcitx5 -d >"$work/fcitx5.log" 2>&1
    # Asked for by name before it owns it, the bus would start a second one.
    for _ in $(seq 100); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.fcitx.Fcitx5 2>/dev/null | grep -q 'boolean true' &&
            return 0
        sleep 0.1
    done
    echo "FAIL: fcitx5 did not start: $(tail -n 3 "$work/fcitx5.log")" >&2
    exit 1
}

ime_state() { # the input method in the query box, and whether it composes (2) or not (1)
    echo "$(fcitx5-remote -n) $(fcitx5-remote)"
}
# Typed key by key into an empty query box, leaving it focused; then a pause, as a person
# makes before reaching for the mouse, in which the input method takes the last keys.
typed() { click query && xdotool key ctrl+a BackSpace && xdotool type --delay 40 "$1" && sleep 0.3; }
# Typed as above, ending in a composition: waits until the input method shows its candidates.
composing() {
    typed "$1"
    for _ in $(seq 50); do
        xdotool search --onlyvisible --class '^fcitx$' >/dev/null 2>&1 && { sleep 0.3; return 0; }
        sleep 0.1
    done
    echo "  no candidates shown after typing $1" >&2
}
fullwidth_digits() { sed 'y/0123456789X/０１２３４５６７８９Ｘ/' <<<"$1"; }

run_fcitx5() {
    require openbox fcitx5 fcitx5-pinyin fcitx5-frontend-qt6 fcitx5-module-fullwidth
    openbox >/dev/null 2>&1 &
    wait_for_manager
    start_fcitx5
    export QT_IM_MODULE=fcitx XMODIFIERS=@im=fcitx
    mkdir "$work/run" && cd "$work/run" || exit 1
    start_app "$work/run" || exit 1
    local id14 id1
    id14=$(id_of 14) id1=$(id_of 1)
    click query
    check "fcitx5: pinyin is on in the query box" equals "$(ime_state)" "pinyin 2"

    # Digits pass through pinyin as ASCII and look up as without an input method.
    looked_up 1 "$id1"
    # Pinyin takes an upper-case X into a composition (its candidates are 下, X, 小, ...); a
    # click on "查 找" commits it as typed before the lookup reads the box, so the number ending
    # in X is found: read before the commit, the box would hold 17 digits and match nothing.
    composing "$id14"
    import -window root -crop 420x200+40+40 +repage "$shots/fcitx5-composing.png"
    click find
    check "fcitx5: X committed by the click on 查 找 is part of the lookup" equals "$(shown)" "$(row_of 14)"
    check "fcitx5: the query box holds the ASCII number" equals "$(read_box query)" "$id14"

    # A half-finished syllable is committed as its letters, and then looked up as the box
    # shows it: nothing matches, and what was shown is emptied.
    composing "${id1}ni"
    click find
    check "fcitx5: the committed syllable stays in the query box" equals "$(read_box query)" "${id1}ni"
    check "fcitx5: a number with a syllable after it matches nothing" equals "$(shown)" "||||"

    # In full-width mode (Shift+Space) digits arrive full-width; they stay so and match nothing.
    looked_up 1 "$id1"
    click query
    xdotool key ctrl+a BackSpace shift+space && xdotool type --delay 40 "$id1" && sleep 0.3
    xdotool key shift+space
    click find
    check "fcitx5: full-width digits stay as typed" equals "$(read_box query)" "$(fullwidth_digits "$id1")"
    check "fcitx5: full-width digits match nothing" equals "$(shown)" "||||"

    # The left Shift key alone switches pinyin off, as the kiosk notice tells: then the X is
    # typed straight into the box, without a composition.
    click query && xdotool key Shift_L && sleep 0.3
    check "fcitx5: the left Shift key switches pinyin off" equals "$(ime_state)" "keyboard-us 1"
    looked_up 14 "$id14"
    wmctrl -ic "$win"
    wait "$pid"
    check "fcitx5: closing the window exits with 0" equals "$?" 0
}

# --- Scaling and look --------------------------------------------------------------------

# One start: a lookup of row 14 at the scale and in the look given by the environment, the
# client area measured in screen pixels, a screenshot of the window.
scaled_lookup() { # NAME SCALE ENV...
    local name=$1 scale=$2 w h
    shift 2
    rm -rf "$work/run" && mkdir "$work/run" && cd "$work/run" || exit 1
    (cd "$work/run" && exec env "$@" "$app") 2>>"$work/stderr" &
    pid=$!
    win=$(window_of "$pid") || { echo "FAIL: $name: no window appeared" >&2; failed=$((failed + 1)); return; }
    sleep 0.7
    read -r client_x client_y _ _ < <(geometry "$win")
    # The outer size stays 310x381 in the window's own units: in screen pixels, times the scale.
    read -r _ _ w h < <(outer_geometry)
    check "$name: the outer size is 310x381 at ${scale}x, within rounding" near "$w $h" \
        "$(awk -v s="$scale" 'BEGIN {printf "%d %d", 310 * s + 0.5, 381 * s + 0.5}')"
    for k in "${!at[@]}"; do # control centres in screen pixels at this scale
        local p=(${base[$k]})
        at[$k]="$(awk -v s="$scale" -v x="${p[0]}" -v y="${p[1]}" 'BEGIN {printf "%d %d", x * s, y * s}')"
    done
    looked_up 14 "$(id_of 14)"
    click query && xdotool key End mousemove 0 0
    sleep 0.2
    import -window "$win" "$shots/$name.png"
    wmctrl -ic "$win"
    wait "$pid"
}

run_scaling() {
    require openbox qt6-gtk-platformtheme
    openbox >/dev/null 2>&1 &
    wait_for_manager
    declare -gA base
    for k in "${!at[@]}"; do base[$k]=${at[$k]}; done
    scaled_lookup scale-100 1 QT_SCALE_FACTOR=1
    scaled_lookup scale-150 1.5 QT_SCALE_FACTOR=1.5
    scaled_lookup scale-200 2 QT_SCALE_FACTOR=2
    # The screen's own DPI, as a desktop's display settings give it (Xft.dpi: 144 is 150%).
    xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	144"
    scaled_lookup dpi-144 1.5
    xprop -root -remove RESOURCE_MANAGER
    scaled_lookup dark 1 QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark
    check "dark: the palette is dark" is_dark "$shots/dark.png"
}
near() { # "W H" "W H": within 2 pixels each
    local a=($1) b=($2)
    ((a[0] - b[0] <= 2 && b[0] - a[0] <= 2 && a[1] - b[1] <= 2 && b[1] - a[1] <= 2)) ||
        { echo "  expected about [$2], got [$1]" >&2; return 1; }
}
is_dark() { # the window's mean brightness below a half
    local mean
    mean=$(convert "$1" -colorspace Gray -format '%[fx:mean<0.5]' info:)
    [[ $mean == 1 ]] || { echo "  $1 is not dark" >&2; return 1; }
}

# --- The screen reader ---------------------------------------------------------------------

atspi=$(dirname "${BASH_SOURCE[0]}")/atspi_listen.py

# Tab through the window, a lookup, the refusal: what AT-SPI tells a screen reader meanwhile.
accessible_session() {
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    openbox >/dev/null 2>&1 &
    wait_for_manager
    mkdir "$work/run" && cd "$work/run" || exit 1
    start_app "$work/run" || exit 1
    # Long enough for the slowest walk seen (its focus waits alone may take 40 s); killed at the end.
    /usr/bin/python3 "$atspi" events 240 >"$work/events.txt" 2>&1 &
    listener=$!
    for _ in $(seq 50); do grep -q listening "$work/events.txt" && break; sleep 0.1; done
    # The bus may say it listens before the events reach it: Tab only once the query box's own
    # focus has been heard, so that no step of the walk is lost on a loaded machine.
    # (On a loaded machine the bus has been seen to take over ten seconds to pass events on.)
    for _ in $(seq 80); do
        xdotool key Tab && sleep 0.25
        click query && sleep 0.25
        grep -q '^focus|text|身份证号|' "$work/events.txt" && break
    done
    walk_from=$(wc -l <"$work/events.txt")
    for _ in $(seq 8); do xdotool key Tab && sleep 0.3; done
    looked_up 14 "$(id_of 14)"
    # From the last box read, on through the query box and 查 找 to the found name and number.
    for _ in $(seq 4); do xdotool key Tab && sleep 0.3; done
    /usr/bin/python3 "$atspi" tree applicant-lookup >"$work/tree.txt"
    # As a screen reader's user presses it: Orca misses the box's opening after a mouse click,
    # when it takes the box for the active window before the box says it has opened.
    refusal_opens keyboard && sleep 0.5 && closed_by Return
    sleep 0.5
    kill "$listener"
}

run_atspi() {
    require openbox at-spi2-core python3-pyatspi
    accessible_session
    local focus row
    # From the query box, which has the focus when the window opens.
    focus=$(tail -n +$((walk_from + 1)) "$work/events.txt" | sed -n 's/^focus|//p' | cut -d'|' -f1,2 |
        head -n 8 | paste -sd,)
    # Tab follows the controls top to bottom; 保存修改 is skipped while it is disabled.
    check "atspi: Tab moves through the controls in their visual order" equals "$focus" \
        "push button|查 找,text|姓名,text|身份证号码,text|笔试成绩,text|是否进面试,text|其他事项,text|身份证号,push button|查 找"
    IFS='|' read -ra row <<<"$(row_of 14)"
    check "atspi: every box is named and holds what the lookup shows" equals \
        "$(grep -E '^[0-9]+\|text\|' "$work/tree.txt" | cut -d'|' -f3,4 | paste -sd,)" \
        "身份证号|${row[1]},姓名|${row[0]},身份证号码|${row[1]},笔试成绩|${row[2]},是否进面试|${row[3]},其他事项|${row[4]}"
    check "atspi: every label is there with its caption" equals \
        "$(sed -n 's/^[0-9]*|label|//p' "$work/tree.txt" | paste -sd,)" "身份证号=,姓名:,身份证号:,笔试成绩:,是否进面试:,其他事项:"
    check "atspi: the refusal opens as an alert with its text" has "$(cat "$work/events.txt")" \
        "window|alert|您无权修改数据！！！|label||label|您无权修改数据！！！"
    check "atspi: 确定 has the focus in the refusal" has "$(cat "$work/events.txt")" "focus|push button|确定"
    cp "$work/events.txt" "$shots/atspi-events.txt" && cp "$work/tree.txt" "$shots/atspi-tree.txt"
}

# Orca itself, speaking into its debug log (no speech server is needed for that).
run_orca() {
    require openbox orca python3-pyatspi
    orca --replace --debug-file="$work/orca.log" >"$work/orca.out" 2>&1 &
    for _ in $(seq 100); do grep -qa 'SPEECH OUTPUT' "$work/orca.log" 2>/dev/null && break; sleep 0.1; done
    accessible_session
    cp "$work/orca.log" "$shots/orca-debug.log"
    grep -ao "SPEECH OUTPUT: '[^']*'" "$work/orca.log" | sed "s/^SPEECH OUTPUT: '//; s/'\$//" >"$shots/orca-transcript.txt"
    local said
    said=$(cat "$shots/orca-transcript.txt")
    check "orca: says the query box" has "$said" "身份证号 文本"
    check "orca: says the find button" has "$said" "查 找 按钮"
    check "orca: reads a found name" has "$said" "$(row_of 14 | cut -d'|' -f1)"
    check "orca: announces the refusal" has "$said" "警告 您无权修改数据！！！"
    check "orca: says the refusal's button" has "$said" "确定 按钮"
}

declare -A package=([openbox]=openbox [xfwm4]=xfwm4 [kwin_x11]="kwin-x11 kwin-style-breeze" [mutter]=mutter)
case $desktop in
openbox | xfwm4) run_window_manager ;;
kwin_x11 | mutter) heavy_only && run_window_manager ;;
fcitx5) run_fcitx5 ;;
atspi) run_atspi ;;
orca) heavy_only && run_orca ;;
scaling) run_scaling ;;
*) echo "unknown desktop: $desktop" >&2 && exit 2 ;;
esac

grep -v -e XDG_RUNTIME_DIR -e 'Missing charsets' "$work/stderr" 2>/dev/null >&2
echo "$desktop: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
