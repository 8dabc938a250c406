#!/usr/bin/env bash
# Time and peak memory of applicant-table on a large generated workbook (default 100,000
# rows): export of the table as .xlsx, then import of that .xlsx and of the .ods that
# LibreOffice Calc makes of it. Needs soffice, and bench/tree_peak built beside the tool.
# Usage: bench/workbook_100k.sh PATH-TO-applicant-table [ROWS]
set -euo pipefail
tool=$1 rows=${2:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$(dirname "${BASH_SOURCE[0]}")/make_roster.sh" "$rows" > "$work/roster.csv"
"$tool" import "$work/roster.csv" --table "$work/t.edb" --accept-warnings >/dev/null 2>&1
# Wall time and the peak of the whole process tree (the tool and the reader's child), by the
# build's bench/tree_peak beside the tool.
peak_tool=$(dirname "$tool")/../bench/tree_peak
measure() {
    "$peak_tool" "$work/measured" "$@" >/dev/null 2>&1 || true
    awk '{printf "%s s wall, peak %d KiB\n", $1, $2}' "$work/measured"
}
echo "table: $rows applicants"
echo "export --format xlsx: $(measure "$tool" export --table "$work/t.edb" --format xlsx -o "$work/list.xlsx") ($(du -h "$work/list.xlsx" | cut -f1))"
soffice -env:UserInstallation="file://$work/profile" --headless --norestore --convert-to ods --outdir "$work" "$work/list.xlsx" >/dev/null 2>&1
for book in list.xlsx list.ods; do
    echo "import $book ($(du -h "$work/$book" | cut -f1)): $(measure "$tool" import "$work/$book" --table "$work/$book.edb" --accept-warnings)"
done
