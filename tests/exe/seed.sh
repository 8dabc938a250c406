#!/usr/bin/env bash
# applicant-seed, as the package's installation runs it: makes the sample table in an empty
# folder, readable by everyone; leaves whatever already stands under the table's name (an
# imported table, a foreign file, a FIFO, a link) byte for byte as it was, naming what it is;
# and says why when it cannot write.
# Then the package's maintainer scripts, run below a scratch root (DPKG_ROOT): installation,
# upgrade, a shared folder others may change, and purge.
# Usage: seed.sh APPLICANT_SEED TABLE_PROBE APPLICANT_TABLE DATA_DIR
set -euo pipefail
seed=${1:?usage: seed.sh APPLICANT_SEED TABLE_PROBE APPLICANT_TABLE DATA_DIR}
probe=${2:?}
tool=${3:?}
data=${4:?}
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

# Whatever else stands under the table's name is named, never touched, and the seeding fails
# (the window would show nothing): one case a line, what makes it and what is said.
kinds=(
    "fifo|mkfifo X|is a FIFO, not a table"
    "dangling_link|ln -s /nowhere/例子.edb X|is a link to /nowhere/例子.edb, which leads nowhere (No such file or directory)"
    "link_to_fifo|mkfifo X.fifo && ln -s X.fifo X|例子.edb.fifo: is a FIFO, not a table"
    "folder|mkdir X|is a directory, not a table"
    "foreign_file|printf 'not a table' >X|not an applicant table (not a SQLite database)"
)
for kind in "${kinds[@]}"; do
    IFS='|' read -r name make says <<<"$kind"
    mkdir "$work/$name"
    # shellcheck disable=SC2034 # X is the table's name in the eval'ed command
    X="$work/$name/例子.edb" && eval "${make//X/\"\$X\"}"
    before=$(ls -l --time-style=+ "$work/$name")
    set +e
    err=$("$seed" "$work/$name" 2>&1)
    code=$?
    set -e
    [[ $code == 1 && $err == *"error: "*"$says; no sample table was made and it was left as it is"* ]] ||
        fail "$name: exit $code: $err"
    [[ $(ls -l --time-style=+ "$work/$name") == "$before" ]] || fail "$name: the folder was changed"
done
[[ $(cat "$work/foreign_file/例子.edb") == "not a table" ]] || fail "a foreign file was changed"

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
# Under a Chinese locale it says the same in Chinese, the system's reason included.
mkdir "$work/zh"
said=$(LC_ALL=zh_CN.UTF-8 "$seed" "$work/zh")
[[ $said == "$work/zh/例子.edb：已建立含 41 位考生的样例成绩表" ]] || fail "zh_CN: first seeding said: $said"
said=$(LC_ALL=zh_CN.UTF-8 "$seed" "$work/zh")
[[ $said == *"那里已有成绩表，原样保留" ]] || fail "zh_CN: second seeding said: $said"
set +e
said=$(LC_ALL=zh_CN.UTF-8 "$seed" "$work/fifo" 2>&1)
said_missing=$(LC_ALL=zh_CN.UTF-8 "$seed" "$work/missing" 2>&1)
said_usage=$(LC_ALL=zh_CN.UTF-8 "$seed" 2>&1)
set -e
[[ $said == *"错误: 是管道，不是成绩表；没有建立样例成绩表，它也原样保留：请把它移走后重新运行 applicant-seed"* ]] ||
    fail "zh_CN: a FIFO: $said"
[[ $said_missing == *"无法建立样例成绩表：文件夹不可写入：没有那个文件或目录；"* ]] || fail "zh_CN: missing folder: $said_missing"
[[ $said_usage == "用法：applicant-seed 文件夹" ]] || fail "zh_CN: usage: $said_usage"
# The maintainer scripts, run below DPKG_ROOT=$work as dpkg runs them for another root.
export DPKG_ROOT=$work/root
shared=$DPKG_ROOT/var/lib/applicant-lookup
mkdir -p "$DPKG_ROOT/var/lib" "$DPKG_ROOT/usr/lib/applicant-lookup"
chmod 0755 "$DPKG_ROOT" "$DPKG_ROOT/var" "$DPKG_ROOT/var/lib"
ln -s "$(realpath "$seed")" "$DPKG_ROOT/usr/lib/applicant-lookup/applicant-seed"
sh "$data/postinst" configure >/dev/null
[[ $(stat -c %a "$shared") == 755 && $(stat -c %a "$shared/例子.edb") == 644 ]] || fail "installation: folder or table not readable by everyone"
[[ $("$probe" "$shared/例子.edb" | head -n 1) == 41 ]] || fail "installation: no sample table"
"$tool" import "$work/r.csv" --table "$shared/例子.edb" --replace >/dev/null 2>&1 || fail "import into the folder failed"
cp "$shared/例子.edb" "$work/office.edb"
chmod 0750 "$shared"
sh "$data/postinst" configure 1.0.0 >/dev/null
cmp -s "$shared/例子.edb" "$work/office.edb" || fail "an upgrade replaced the office's table"
[[ $(stat -c %a "$shared") == 750 ]] || fail "an upgrade reset the folder's permissions"

# A folder others may change is left as the office made it, nothing is seeded into it, and
# every upgrade says who may change it and what to do: mode, owner, what is said.
rm -f "$shared"/*
folders=("0775|-|the group $(id -gn) may change"
    "0777|-|the group $(id -gn), every user may change"
    "1777|-|every user may change")
[[ $(id -u) -eq 0 ]] && folders+=("0755|nobody|its owner nobody may change")
for folder in "${folders[@]}"; do
    IFS='|' read -r mode owner says <<<"$folder"
    chmod "$mode" "$shared"
    [[ $owner == - ]] || chown "$owner" "$shared"
    err=$(sh "$data/postinst" configure 1.0.0 2>&1) || fail "$mode $owner: the upgrade failed: $err"
    [[ $err == *"$says $shared (mode ${mode#0}, "*"no sample table was put there"*"chown root:root $shared && chmod 0755 $shared"* ]] ||
        fail "$mode $owner: the upgrade said: $err"
    [[ -z $(ls -A "$shared") ]] || fail "$mode $owner: seeded into a folder others may change"
    [[ $(stat -c %a "$shared") == "${mode#0}" ]] || fail "$mode $owner: the folder's mode was changed"
    [[ $owner == - ]] || chown "$(id -u)" "$shared"
done
chmod 0755 "$shared"
rmdir "$shared"
mkdir "$work/elsewhere"
ln -s "$work/elsewhere" "$shared"
err=$(sh "$data/postinst" configure 2>&1) || fail "a linked folder: the installation failed: $err"
[[ $err == *"$shared is a symbolic link rather than a folder; it was left as it is"* ]] || fail "a linked folder: $err"
[[ -z $(ls -A "$work/elsewhere") ]] || fail "seeded through a link"
rm "$shared"
mkdir -m 0755 "$shared"
"$seed" "$shared" >/dev/null
cp "$shared/例子.edb" "$work/office.edb"

cp "$shared/例子.edb" "$shared/例子.edb.bak-20260101-120000"

# Purging keeps the table and its backups, and says so in the clerk's language: the folder, that
# it holds every applicant's identity number, and a command that deletes exactly that folder.
sh "$data/postrm" remove 2>"$work/said" && [[ ! -s $work/said ]] || fail "removing said: $(cat "$work/said")"
purges=("C.UTF-8|$shared was kept: it holds the table 例子.edb and its backups (1), with every applicant's name and identity number|delete it with: "
    "zh_CN.UTF-8|已保留 $shared（其中有成绩表 例子.edb 和 1 个备份，含每位考生的姓名和身份证号码）|请用这条命令删除：")
for purge in "${purges[@]}"; do
    IFS='|' read -r locale says lead <<<"$purge"
    err=$(LC_ALL=$locale sh "$data/postrm" purge 2>&1) || fail "$locale: purging failed: $err"
    [[ $err == *"$says"* ]] || fail "$locale: purging said: $err"
    command=${err#*"$lead"}
    [[ $command == "sudo rm -rf '$shared'" ]] || fail "$locale: the command to delete it is: $command"
    cmp -s "$shared/例子.edb" "$work/office.edb" || fail "$locale: purging removed the office's table"
    [[ -f "$shared/例子.edb.bak-20260101-120000" ]] || fail "$locale: purging removed the backup"
done
eval "${command#sudo }"
[[ ! -e $shared ]] || fail "the command purging gave left $shared"
mkdir -m 0755 "$shared"
err=$(sh "$data/postrm" purge 2>&1)
[[ ! -e $shared && -z $err ]] || fail "purging an empty folder left it or said: $err"

# With the office's group in the root: a new folder is the group's (setgid 2775) and its tables
# 0644; an upgrade gives the group a folder as earlier versions made it and repairs a lost
# setgid bit and a table others could write, and leaves a narrowed folder as it is. The group
# may write, so it counts as no other writer; a folder opened to another group still does.
office_gid=$(id -g)
[[ $(id -u) -eq 0 ]] && office_gid=4242
mkdir -p "$DPKG_ROOT/etc"
printf 'applicant-office:x:%s:\n' "$office_gid" >"$DPKG_ROOT/etc/group"
err=$(sh "$data/postinst" configure 2>&1) || fail "with the group: the installation failed: $err"
[[ $(stat -c %a:%g "$shared") == 2775:$office_gid ]] || fail "with the group: the folder is $(stat -c %a:%g "$shared")"
[[ $(stat -c %a "$shared/例子.edb") == 644 ]] || fail "with the group: the table is $(stat -c %a "$shared/例子.edb")"
[[ $err == *"adduser NAME applicant-office"* ]] || fail "with the group: how to add a clerk was not said: $err"
cp "$shared/例子.edb" "$work/office.edb"
# (five digits: chmod keeps a folder's setgid bit unless told otherwise)
upgrades=("00755|$(id -g)|0664|2775|$office_gid"
    "00775|$office_gid|0644|2775|$office_gid"
    "02750|$office_gid|0644|2750|$office_gid")
for upgrade in "${upgrades[@]}"; do
    IFS='|' read -r mode group table want_mode want_group <<<"$upgrade"
    chgrp "$group" "$shared" && chmod "$mode" "$shared" && chmod "$table" "$shared/例子.edb"
    err=$(sh "$data/postinst" configure 1.0.0 2>&1) || fail "upgrade of $mode: failed: $err"
    [[ $(stat -c %a:%g "$shared") == "${want_mode}:$want_group" ]] ||
        fail "upgrade of $mode $group: the folder is $(stat -c %a:%g "$shared")"
    [[ $(stat -c %a "$shared/例子.edb") == 644 ]] || fail "upgrade of $mode: the table is $(stat -c %a "$shared/例子.edb")"
    cmp -s "$shared/例子.edb" "$work/office.edb" || fail "upgrade of $mode: the table was replaced"
done
if [[ $(id -u) -eq 0 ]]; then
    rm -f "$shared"/*
    chgrp 4343 "$shared" && chmod 2775 "$shared"
    err=$(sh "$data/postinst" configure 1.0.0 2>&1) || fail "another group: the upgrade failed: $err"
    [[ $err == *"may change $shared"*"chown root:applicant-office $shared && chmod 2775 $shared"* ]] ||
        fail "another group: the upgrade said: $err"
    [[ -z $(ls -A "$shared") ]] || fail "another group: seeded into a folder others may change"
fi
rm -rf "$shared" "$DPKG_ROOT/etc"

echo "seeding: made once, then left alone (sample, imported and foreign files unchanged); refusals say why"
