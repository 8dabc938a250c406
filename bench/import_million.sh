#!/usr/bin/env bash
# Time and peak memory of applicant-table on a large generated roster (default 1,000,000 rows,
# unique numbers with valid check characters). Needs GNU time (Debian package "time").
# Usage: bench/import_million.sh PATH-TO-applicant-table [ROWS]
set -euo pipefail
tool=$1 rows=${2:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -v rows="$rows" -f "$(dirname "${BASH_SOURCE[0]}")/make_roster.awk" > "$work/roster.csv"
echo "roster: $rows rows, $(du -h "$work/roster.csv" | cut -f1)"
measure() { /usr/bin/time -f "%e s, peak %M KiB" "$@" 2>&1 >/dev/null | tail -n 1; }
echo "import (--accept-warnings: generated numbers may end in 000): $(measure "$tool" import "$work/roster.csv" --table "$work/t.edb" --accept-warnings)"
echo "table: $(du -h "$work/t.edb" | cut -f1)"
echo "check:  $(measure "$tool" check --table "$work/t.edb")"
echo "export: $(measure "$tool" export --table "$work/t.edb")"
