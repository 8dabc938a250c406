#!/usr/bin/env bash
# Under a locale that writes a decimal comma (de_DE.UTF-8), numbers in files are still read and
# written with a point: a score of 78.5 in a CSV and in a workbook is imported as 78.5 (not 78),
# and an .xlsx export writes column widths a spreadsheet program reads ("8.71", not "8,71").
# Exits 77 (skipped) when the locale is not installed (tools/setup-debian makes it).
# Usage: decimal_comma.sh APPLICANT_TABLE
set -euo pipefail
tool=${1:?usage: decimal_comma.sh APPLICANT_TABLE}
locale -a 2>/dev/null | grep -ix 'de_DE\.utf-\?8' >/dev/null || { echo "de_DE.UTF-8 is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
comma() { LC_ALL=de_DE.UTF-8 "$tool" "$@"; }
printf '姓名,身份证号码,笔试成绩,是否进面试,其他事项\n张三,110105199001011232,78.5,是,无\n李四,110105199001011259,91.25,否,无\n' >"$work/r.csv"
scores() { LC_ALL=C.UTF-8 "$tool" export --table "$1" | cut -d, -f3 | tail -n +2 | tr '\n' ' '; }

comma import "$work/r.csv" --table "$work/csv.edb" >/dev/null 2>&1 || fail "the CSV import failed"
[[ $(scores "$work/csv.edb") == '"78.5" "91.25" ' ]] || fail "the CSV's scores: $(scores "$work/csv.edb")"

comma export --table "$work/csv.edb" --format xlsx -o "$work/r.xlsx" >/dev/null 2>&1 || fail "the .xlsx export failed"
widths=$(unzip -p "$work/r.xlsx" xl/worksheets/sheet1.xml | grep -o 'width="[^"]*"' | sort -u)
[[ -n $widths && $widths != *,* ]] || fail "the .xlsx's column widths: $widths"

# The workbook is read by the reader program, in the locale it is handed.
comma import "$work/r.xlsx" --table "$work/xlsx.edb" >/dev/null 2>&1 || fail "the .xlsx import failed"
[[ $(scores "$work/xlsx.edb") == '"78.5" "91.25" ' ]] || fail "the .xlsx's scores: $(scores "$work/xlsx.edb")"
echo "numbers read and written with a point under de_DE.UTF-8"
