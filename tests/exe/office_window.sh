#!/usr/bin/env bash
# The real applicant-office in a real X server (started by xvfb-run) under openbox, driven with
# xdotool as a clerk would: started on a roster with errors, whose check ends with publishing
# refused (the table unchanged); the corrected roster opened by typing its path into the file
# dialog (Ctrl+O); published with Ctrl+P and the confirmation's Return; the table then holds
# the new rows, the old one is kept as a backup, and applicant-lookup started on the table
# finds the new applicant (the number typed, the name box read through the clipboard). Then
# the backup put back with Ctrl+R, and the lookup finds the old applicant again. Screenshots of
# each step. Every step waits for what it leads to (a window, a title, the table's count),
# never a fixed while, and at most WAIT seconds. Run under each locale the program is made for
# (LANG).
# Usage: office_window.sh APPLICANT_OFFICE APPLICANT_TABLE TABLE_PROBE APPLICANT_LOOKUP SCREENSHOT_DIR
set -u
office=$1 tool=$2 probe=$3 app=$4 shots=$5
mkdir -p "$shots"
passed=0 failed=0
source "$(dirname "${BASH_SOURCE[0]}")/window_driver.sh"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
export TMPDIR=$work/tmp HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$TMPDIR" "$HOME" "$work/shared" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
wait_secs=${WAIT:-30}
zh() { [[ $LANG == zh_CN* ]]; }

# Runs CMD... every tenth of a second until it succeeds; false after WAIT seconds.
until_true() {
    local tries=$((wait_secs * 10))
    while ((tries-- > 0)); do
        "$@" && return 0
        sleep 0.1
    done
    echo "  waited ${wait_secs} s for: $*" >&2
    return 1
}
windows_are() { [[ $(visible_windows "$1") -eq $2 ]]; }
rows_are() { [[ $("$probe" "$table" 2>/dev/null | head -n 1) == "$1" ]]; }
dialog() { other_window "$pid" "$win"; } # the window's dialog now shown, if any
has_dialog() { [[ -n $(dialog) ]]; }
# Presses KEY in the window until a dialog answers it (an action stays disabled while a
# check runs); the dialog's id.
dialog_after() {
    local d
    press() {
        xdotool windowactivate --sync "$win" key "$1" 2>/dev/null
        d=$(dialog) && [[ -n $d ]] || { sleep 0.2; d=$(dialog); [[ -n $d ]]; }
    }
    until_true press "$1" && echo "$d"
}
# Answers the dialog shown with KEY and waits for it to go.
answer() { xdotool key "$1"; until_true windows_are "$pid" 1; }

header='姓名,身份证号码,笔试成绩,是否进面试,其他事项'
printf '%s\n赵六,110105199001011232,79,是,无\n' "$header" >"$work/first.csv"
printf '%s\n张三,110105199001011232,79,是,无\n,110105199001011232,80,否,\n李四,31010419951018567x,81,是,\n' \
    "$header" >"$work/bad.csv"
printf '%s\n张三,110105199001011232,79,是,无\n钱七,110105199001011259,80,否,\n李四,31010419951018567X,81,是,\n' \
    "$header" >"$work/good.csv"
table=$work/shared/例子.edb
"$tool" import "$work/first.csv" --table "$table" >/dev/null 2>&1 || { echo "FAILED: first import"; exit 1; }
cp "$table" "$work/before.edb"

openbox >/dev/null 2>&1 &
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
until_true wm_ready || { echo "FAILED: openbox did not start"; exit 1; }
"$office" --table "$table" "$work/bad.csv" 2>"$work/office.err" &
pid=$!
win=$(window_of "$pid") || { echo "FAILED: no window"; cat "$work/office.err"; exit 1; }
office_pid=$pid office_win=$win
until_true xdotool windowactivate --sync "$win"
check "the window is titled in the user's language" equals "$(xdotool getwindowname "$win")" \
    "$(zh && echo 成绩表管理 || echo 'Applicant table office')"

# Publishing a roster with errors asks nothing: the next key pressed, Ctrl+O, opens the file
# dialog, not a confirmation that Ctrl+P would have brought.
xdotool key --window "$win" ctrl+p
open_title=$(zh && echo 打开名单 || echo 'Open roster')
chooser=$(dialog_after ctrl+o)
import -window root "$shots/1-problems.png"
titled() { [[ $(xdotool getwindowname "$1" 2>/dev/null) == "$2"* ]] || { echo "  titled [$(xdotool getwindowname "$1" 2>&1)]" >&2; return 1; }; }
check "publishing a roster with errors asks nothing: Ctrl+O brings the file dialog" titled "${chooser:-0}" "$open_title"
check "the table is unchanged" cmp -s "$table" "$work/before.edb"

# The corrected roster, by its path typed into the file dialog.
xdotool type --delay 10 "$work/good.csv"
xdotool key Return
until_true windows_are "$pid" 1
confirm=$(dialog_after ctrl+p) # enabled once the check has ended without errors
import -window root "$shots/2-confirm.png"
check "the corrected roster is offered for publishing" test -n "$confirm"
xdotool key Return
until_true rows_are 3
told=$(until_true has_dialog && dialog)
import -window root "$shots/3-published.png"
check "published: the table holds the corrected roster" equals "$("$probe" "$table" | head -n 1)" 3
backups=("$work/shared/例子.edb.bak-"*)
check "the previous table is kept as a backup" cmp -s "${backups[0]}" "$work/before.edb"
check "the clerk is told it was published" test -n "$told"
answer Return

# applicant-lookup started on the same table finds the new applicant by the number typed.
lookup() { # NUMBER SHOT -> the name box after finding it, in a lookup window started now
    start_app "$work/shared" || return 1
    until_true xdotool windowactivate --sync "$win" >/dev/null
    type_into query "$1"
    click find
    local name
    found() { name=$(read_box name); [[ -n $name ]]; }
    until_true found >/dev/null 2>&1
    echo "$name"
    import -window root "$shots/$2.png"
    kill "$pid"
    wait "$pid" 2>/dev/null
    pid=$office_pid win=$office_win
}
check "the lookup shows the published applicant" equals "$(lookup 31010419951018567X 4-lookup)" 李四

# The backup put back: chosen in the list (the newest is), Ctrl+R, the confirmation's Return.
confirm=$(dialog_after ctrl+r)
check "restoring asks first" test -n "$confirm"
xdotool key Return
until_true rows_are 1
told=$(until_true has_dialog && dialog)
import -window root "$shots/5-restored.png"
check "restored: the table is the previous one" equals "$("$probe" "$table" | sed -n 2p | cut -d'|' -f1)" 赵六
check "the clerk is told it was put back" test -n "$told"
answer Return
check "the lookup shows the restored applicant" equals "$(lookup 110105199001011232 6-lookup-restored)" 赵六

check "the program is still running" kill -0 "$pid"
xdotool windowactivate --sync "$win" key ctrl+q
wait "$pid"
check "quitting ends it with 0" equals "$?" 0
check "nothing is left in TMPDIR" equals "$(ls -A "$TMPDIR")" ""
echo "office window: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
