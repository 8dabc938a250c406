#!/usr/bin/env bash
# Time and peak memory of applicant-table on a large generated roster (default 1,000,000 rows,
# unique numbers with valid check characters). Needs GNU time (Debian package "time").
# Usage: bench/import_million.sh PATH-TO-applicant-table [ROWS]
set -euo pipefail
tool=$1 rows=${2:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -v rows="$rows" 'BEGIN {
    split("7 9 10 5 8 4 2 1 6 3 7 9 10 5 8 4 2", w, " "); checks = "10X98765432"
    print "姓名,身份证号码,笔试成绩,是否进面试,其他事项"
    for (i = 0; i < rows; i++) {
        id = sprintf("110105%08d%03d", 19900101 + int(i / 1000), i % 1000)
        s = 0; for (k = 1; k <= 17; k++) s += substr(id, k, 1) * w[k]
        id = id substr(checks, s % 11 + 1, 1)
        printf "张三,%s,%d,%s,无\n", id, i % 101, (i % 3 ? "否" : "是")
    }
}' > "$work/roster.csv"
echo "roster: $rows rows, $(du -h "$work/roster.csv" | cut -f1)"
measure() { /usr/bin/time -f "%e s, peak %M KiB" "$@" 2>&1 >/dev/null | tail -n 1; }
echo "import (--accept-warnings: generated numbers may end in 000): $(measure "$tool" import "$work/roster.csv" --table "$work/t.edb" --accept-warnings)"
echo "table: $(du -h "$work/t.edb" | cut -f1)"
echo "check:  $(measure "$tool" check --table "$work/t.edb")"
echo "export: $(measure "$tool" export --table "$work/t.edb")"
