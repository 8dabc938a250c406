#!/usr/bin/env bash
# applicant-seed, as the package's installation runs it: makes the sample table in an empty
# folder, readable by everyone; leaves whatever already stands under the table's name (an
# imported table, a foreign file) byte for byte as it was; and says why when it cannot write.
# Usage: seed.sh APPLICANT_SEED TABLE_PROBE APPLICANT_TABLE
set -euo pipefail
seed=${1:?usage: seed.sh APPLICANT_SEED TABLE_PROBE APPLICANT_TABLE}
probe=${2:?}
tool=${3:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

mkdir "$work/empty"
out=$(umask 022 && "$seed" "$work/empty")
[[ $out == *"sample table of 41 applicants made"* ]] || fail "first seeding said: $out"
[[ $("$probe" "$work/empty/例子.edb" | head -n 1) == 41 ]] || fail "no 41-row table"
[[ $(stat -c %a "$work/empty/例子.edb") == 644 ]] || fail "table is not readable by everyone"
[[ $(ls "$work/empty") == 例子.edb ]] || fail "something beside the table: $(ls "$work/empty")"
cp "$work/empty/例子.edb" "$work/first.edb"
out=$("$seed" "$work/empty")
[[ $out == *"already there; it was left as it is"* ]] || fail "second seeding said: $out"
cmp -s "$work/empty/例子.edb" "$work/first.edb" || fail "an upgrade's seeding changed the table"

# An office's imported table survives the seeding of an upgrade.
mkdir "$work/imported"
printf '姓名,身份证号码,笔试成绩,是否进面试,其他事项\n张三,110105199001011232,79,是,无\n' >"$work/r.csv"
"$tool" import "$work/r.csv" --table "$work/imported/例子.edb" >/dev/null 2>&1 || fail "import failed"
cp "$work/imported/例子.edb" "$work/imported.edb"
"$seed" "$work/imported" >/dev/null
cmp -s "$work/imported/例子.edb" "$work/imported.edb" || fail "the imported table was changed"
[[ $("$probe" "$work/imported/例子.edb" | head -n 1) == 1 ]] || fail "the imported table is gone"

# A foreign file under the table's name is never touched.
mkdir "$work/foreign"
printf 'not a table' >"$work/foreign/例子.edb"
"$seed" "$work/foreign" >/dev/null
[[ $(cat "$work/foreign/例子.edb") == "not a table" ]] || fail "a foreign file was changed"

# A folder it may not write, or none: exit 1, the system's reason and what to do.
mkdir "$work/closed"
chmod 0555 "$work/closed"
chmod 0755 "$work"
as_nobody=()
[[ $(id -u) -eq 0 ]] && as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
set +e
err=$("${as_nobody[@]}" "$seed" "$work/closed" 2>&1)
code=$?
set -e
[[ $code == 1 && $err == *"Permission denied"* && $err == *"run applicant-seed again"* ]] ||
    fail "unwritable folder: exit $code: $err"
[[ -z $(ls -A "$work/closed") ]] || fail "something was left in the unwritable folder"
set +e
err=$("$seed" "$work/missing" 2>&1)
code=$?
"$seed" >/dev/null 2>&1
usage=$?
set -e
[[ $code == 1 && $err == *"No such file or directory"* ]] || fail "missing folder: exit $code: $err"
[[ $usage == 2 ]] || fail "no folder given: exit $usage"
echo "seeding: made once, then left alone (sample, imported and foreign files unchanged); refusals say why"
