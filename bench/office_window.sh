#!/usr/bin/env bash
# The office's window checking a roster against applicant-table check of the same file, in
# turn RUNS times (medians): a CSV of ROWS rows, the same with every name and remark its own
# (as an office's roster has them: no value the preview can share between rows), and an .xlsx
# of SHEET_ROWS rows. Beside each,
# the largest wait of the window's event loop while it checked (a 5 ms timer's largest gap;
# the largest over the runs). Prints the rows of bench/run's table.
# Usage: bench/office_window.sh BUILD-DIR [ROWS [SHEET_ROWS [RUNS]]]
#   defaults 1000000, 200000, 3; BUILD-DIR holds roster/applicant-table, bench/office_check and
#   bench/make_workbook.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd) rows=${2:-1000000} sheet_rows=${3:-200000} runs=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LANG=C.UTF-8 TMPDIR=$work QT_QPA_PLATFORM=offscreen
"$root/bench/make_roster.sh" "$rows" >"$work/roster.csv"
"$root/bench/make_roster.sh" "$rows" distinct >"$work/distinct.csv"
"$build/bench/make_workbook" "$sheet_rows" "$work/roster.xlsx"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
group() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }
# One roster: the tool's check and the window's in turn; "TOOL WINDOW GAP" in seconds and ms.
measure() {
    local i tool window gap
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -f %e -o "$work/t" "$build/roster/applicant-table" check "$1" >/dev/null 2>"$work/err" ||
            { echo "office_window.sh: the tool's check failed:" >&2; tail -n 3 "$work/err" >&2; exit 1; }
        cat "$work/t" >>"$work/tool"
        "$build/bench/office_check" "$1" 2>"$work/err" >"$work/w" ||
            { echo "office_window.sh: the window's check failed:" >&2; tail -n 3 "$work/err" >&2; exit 1; }
        read -r window gap _ <"$work/w"
        echo "$window" >>"$work/window"
        echo "$gap" >>"$work/gap"
    done
    tool=$(median <"$work/tool") window=$(median <"$work/window") gap=$(sort -n "$work/gap" | tail -n 1)
    rm -f "$work/tool" "$work/window" "$work/gap"
    echo "$tool $window $gap"
}
met() { awk -v v="$1" -v t="$2" 'BEGIN { print (v + 0 <= t + 0 ? "yes" : "no") }'; }
say() { # what, tool, window, gap
    local r
    r=$(ratio "$3" "$2")
    printf '| the office window checking %s | %s s | applicant-table check %s s | %sx | within 1.20x | %s |\n' \
        "$1" "$3" "$2" "$r" "$(met "$r" 1.20)"
    printf '| its event loop, longest wait while it checks | %s ms | a 5 ms timer | - | at most 50 ms | %s |\n' \
        "$4" "$(met "$4" 50)"
}
read -r t w g < <(measure "$work/roster.csv")
say "a $(group "$rows")-row CSV" "$t" "$w" "$g"
read -r t w g < <(measure "$work/distinct.csv")
say "a $(group "$rows")-row CSV, every name its own" "$t" "$w" "$g"
read -r t w g < <(measure "$work/roster.xlsx")
say "a $(group "$sheet_rows")-row .xlsx" "$t" "$w" "$g"
