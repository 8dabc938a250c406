#!/usr/bin/env bash
# Time and peak memory of applicant-table on a large generated workbook (default 100,000
# rows): export of the table as .xlsx, then import of that .xlsx and of the .ods that
# LibreOffice Calc makes of it. Needs GNU time (Debian "time") and soffice.
# Usage: bench/workbook_100k.sh PATH-TO-applicant-table [ROWS]
set -euo pipefail
tool=$1 rows=${2:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$(dirname "${BASH_SOURCE[0]}")/make_roster.sh" "$rows" > "$work/roster.csv"
"$tool" import "$work/roster.csv" --table "$work/t.edb" --accept-warnings >/dev/null 2>&1
measure() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null |
        awk -F': ' '/Elapsed \(wall clock\)/ {t = $2} /Maximum resident/ {m = $2} END {printf "%s wall, peak %d KiB\n", t, m}'
}
echo "table: $rows applicants"
echo "export --format xlsx: $(measure "$tool" export --table "$work/t.edb" --format xlsx -o "$work/list.xlsx") ($(du -h "$work/list.xlsx" | cut -f1))"
soffice -env:UserInstallation="file://$work/profile" --headless --norestore --convert-to ods --outdir "$work" "$work/list.xlsx" >/dev/null 2>&1
for book in list.xlsx list.ods; do
    echo "import $book ($(du -h "$work/$book" | cut -f1)): $(measure "$tool" import "$work/$book" --table "$work/$book.edb" --accept-warnings)"
done
