#!/usr/bin/env bash
# Every include of one of our headers names its folder, and the layers depend one way only:
# app -> query -> applicants -> store -> text, with the seeding helper beside the table tool,
# on the intake's words for what a file is, and the table tool (roster) on the intake:
# roster -> intake -> sheets -> i18n, the workbook reader program (sheetreader) on sheets
# alone, the intake also on applicants, store and text; the office's window (office) beside the tool, on the tool's
# library (its export and its words for outcomes), the intake, and the lookup window's font
# choice and translations (app).
# A folder may include its own headers and those of the folders listed after it.
set -euo pipefail
root=${1:?usage: layering.sh SOURCE_DIR}
cd "$root"
declare -A allowed=(
    [text]="text"
    [store]="store text"
    [applicants]="applicants store text"
    [query]="query applicants store text"
    [app]="app query applicants store text"
    [i18n]="i18n"
    [sheets]="sheets i18n"
    [sheetreader]="sheetreader sheets i18n"
    [intake]="intake sheets i18n applicants store text"
    [roster]="roster intake sheets i18n applicants store text"
    [office]="office app query roster intake sheets i18n applicants store text"
    [seed]="seed intake sheets i18n applicants store text"
)
status=0
while IFS=: read -r file line include; do
    name=$(sed -n 's/^#include "\([^"]*\)".*/\1/p' <<<"$include")
    if [[ $name != */* ]]; then
        echo "$file:$line: include without its folder: $name"
        status=1
    fi
done < <(grep -rn '^#include "' --include='*.cpp' --include='*.h' app store text applicants query i18n sheets sheetreader intake roster office seed tests fuzz bench)

for folder in "${!allowed[@]}"; do
    while IFS=: read -r file line include; do
        dep=$(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' <<<"$include")
        [[ -z $dep ]] && continue
        if [[ " ${allowed[$folder]} " != *" $dep "* ]]; then
            echo "$file:$line: $folder/ may not include $dep/: $include"
            status=1
        fi
    done < <(grep -rn '^#include "' --include='*.cpp' --include='*.h' "$folder")
done
[[ $status -eq 0 ]] && echo "includes name their folder and point one way"
exit $status
