#!/usr/bin/env bash
# The real program in a real X server (started by xvfb-run), driven with xdotool as a person
# would: first start in an empty directory, the window's place and size with and without a
# window manager, a lookup typed and read back through the clipboard, a number pasted with a
# line end, the refusal message and its title, the window's icon from the desktop's icon theme,
# closing through the window manager, and a second start on the same table. Run under each
# locale the program is made for (LANG).
# Usage: real_window.sh APP TABLE_PROBE SCREENSHOT_DIR ADMIN_TOOL DATA_DIR
set -u
app=$1 probe=$2 shots=$3 admin=$4 data=$5
mkdir -p "$shots"
passed=0 failed=0
source "$(dirname "${BASH_SOURCE[0]}")/window_driver.sh"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

install_icons() { # DATA_FOLDER: the icons where the package puts them
    for size in 48 64 128 256; do
        mkdir -p "$1/icons/hicolor/${size}x$size/apps"
        cp "$data/icons/${size}x$size/applicant-lookup.png" "$1/icons/hicolor/${size}x$size/apps/"
    done
}
# Found through the desktop's icon theme, in a data folder of the desktop's own...
install_icons "$work/xdg"
system_data_dirs=${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
export XDG_DATA_DIRS="$work/xdg:$system_data_dirs"
# ...or, by a program installed where no theme looks, beside the installation.
mkdir -p "$work/prefix/bin"
cp "$app" "$work/prefix/bin/"
install_icons "$work/prefix/share"

# openbox gives a window without an icon its own, 48x48 only: ours comes in 64x64 as well.
# The icon is set once the window is drawn: asked for a moment.
has_icon() {
    local i
    for ((i = 0; i < 50; i++)); do
        xprop -id "$1" _NET_WM_ICON | grep -q 'Icon (64 x 64)' && return 0
        sleep 0.1
    done
    return 1
}

# Finds a record through the window and checks all five boxes against the table itself.
check_lookup() {
    local row=$1 expected id
    expected=$("$probe" 例子.edb | sed -n "$((row + 1))p")
    id=$(cut -d'|' -f2 <<<"$expected")
    type_into query "  $id  "
    click find
    check "lookup of row $row shows the record" equals "$(shown)" "$expected"
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# Many lookups typed quickly, cycling through the table and a miss; memory before and after.
soak_lookups=${SOAK_LOOKUPS:-200}
soak() {
    local ids=() before after
    mapfile -t ids < <("$probe" 例子.edb | tail -n +2 | cut -d'|' -f2)
    ids+=(000000000000000000)
    before=$(rss_kib "$pid")
    for ((i = 0; i < $1; i++)); do
        # Typed key by key, then Tab to "查 找" and Space to press it: one xdotool call a lookup.
        xdotool mousemove $(point query) click 1 key --delay 2 ctrl+a BackSpace $(sed 's/./& /g' <<<"${ids[i % ${#ids[@]}]}") Tab space
    done
    local last=${ids[($1 - 1) % ${#ids[@]}]}
    [[ $last == 000000000000000000 ]] && last=""
    check "soak: the last lookup shows its record" equals "$(read_box id)" "$last"
    after=$(rss_kib "$pid")
    echo "soak: $1 lookups, resident $before KiB before, $after KiB after"
    check "soak: the program is still running" kill -0 "$pid"
}

# Without a window manager: no frame, so the client area has the outer size.
mkdir "$work/bare"
if start_app "$work/bare"; then
    check "bare: window at 50,50, 310x381" equals "$(outer_geometry)" "50 50 310 381"
    check "bare: title is empty" equals "$(title "$win")" ""
    check "bare: the window has the icon from the theme" has_icon "$win"
    check "bare: first start created 41 records" equals "$("$probe" "$work/bare/例子.edb" | head -n 1)" 41
    cd "$work/bare" && check_lookup 14
    kill "$pid"
    wait "$pid" 2>/dev/null
fi

# Under openbox: the frame counts towards the outer size; closing ends the process with 0.
openbox >/dev/null 2>&1 &
sleep 1
mkdir "$work/wm"
cd "$work/wm" || exit 1
if start_app "$work/wm"; then
    check "wm: frame at 50,50, 310x381" equals "$(outer_geometry)" "50 50 310 381"
    check "wm: framed at all" test "$(frame_extents "$win")" != "0 0 0 0"
    check "wm: title is empty" equals "$(title "$win")" ""
    check_lookup 1
    check_lookup 33
    import -window root "$work/root.png" && convert "$work/root.png" -crop 330x400+40+40 +repage "$shots/found.png"

    expected=$("$probe" 例子.edb | sed -n 9p)
    paste_into query "$(cut -d'|' -f2 <<<"$expected")"$'\r\n'
    click find
    check "wm: a number pasted with its line end is found" equals "$(shown)" "$expected"

    type_into query "does-not-exist"
    click find
    check "wm: a miss empties all five boxes" equals "$(shown)" "||||"

    check_lookup 2
    type_into name "改"
    click save
    sleep 0.5
    check "wm: the refusal appears as a second window" equals "$(visible_windows "$pid")" 2
    refusal=$(other_window "$pid" "$win")
    check "wm: the refusal is titled with the program's name" equals "$(title "$refusal")" 笔试成绩查询
    import -window root "$work/root2.png" && convert "$work/root2.png" -crop 500x500+0+0 +repage "$shots/refusal.png"
    import -frame -window "$refusal" "$shots/refusal_box.png"
    xdotool key Return
    sleep 0.3
    check "wm: the refusal is dismissed" equals "$(visible_windows "$pid")" 1

    bytes=$(md5sum < 例子.edb)
    wmctrl -ic "$win"
    wait "$pid"
    check "wm: closing the window exits with 0" equals "$?" 0
    check "wm: edits were not saved" equals "$(md5sum < 例子.edb)" "$bytes"

    if start_app "$work/wm"; then
        check "wm: second start keeps 41 records" equals "$("$probe" 例子.edb | head -n 1)" 41
        soak "$soak_lookups"
        check_lookup 2
        wmctrl -ic "$win"
        wait "$pid"
        check "wm: second run exits with 0" equals "$?" 0
        check "wm: second run left the table as it was" equals "$(md5sum < 例子.edb)" "$bytes"
    fi
fi
check "only the table is in the working directory" equals "$(ls -A "$work/wm")" "例子.edb"

# An office's own roster, imported with the administrators' tool, is what the window finds.
mkdir "$work/office"
cd "$work/office" || exit 1
printf '姓名,身份证号码,笔试成绩,是否进面试,其他事项\r\n欧阳娜,110105199001011232,88,是,无\r\n' > roster.csv
"$admin" import roster.csv >/dev/null 2>&1
check "office: the roster was imported" equals "$?" 0
export XDG_DATA_DIRS=$system_data_dirs
if start_app "$work/office" "$work/prefix/bin/applicant-lookup"; then
    check "office: the window has the icon installed beside the program" has_icon "$win"
    type_into query "110105199001011232"
    click find
    check "office: the window shows the imported applicant" equals "$(shown)" "欧阳娜|110105199001011232|88|是|无"
    wmctrl -ic "$win"
    wait "$pid"
fi

lacks() { ! grep -q "$1" "$2"; }
check "no warning about a missing Chinese font" lacks 'no CJK font' "$work/stderr"
grep -v 'XDG_RUNTIME_DIR' "$work/stderr" >&2
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
