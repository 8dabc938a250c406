#!/usr/bin/env bash
# The manual pages of applicant-table, English and Chinese, name exactly the options the tool
# takes: each command's options as its --help lists them stand in that command's synopsis and
# each has an item of its own among the options, and a synopsis names no option the command does not take. Only
# --details and --report may be named before the tool has them.
# Then the build installs both pages where man looks for them (the Chinese one under
# zh_CN/man1), with the guides, and groff formats them without a complaint (but the line
# breaking that Chinese text never has, as for any Chinese page).
# Usage: manual_pages.sh APPLICANT_TABLE BUILD_DIR ENGLISH_PAGE CHINESE_PAGE
set -euo pipefail
tool=${1:?usage: manual_pages.sh APPLICANT_TABLE BUILD_DIR ENGLISH_PAGE CHINESE_PAGE}
build=${2:?}
english=${3:?}
chinese=${4:?}
shift 2
not_yet=" --details --report "
status=0
fail() { echo "FAILED: $*"; status=1; }

# The options of one command as --help lists them, one line each; aliases (-o,--output) on one line.
tool_options() {
    LC_ALL=C.UTF-8 "$tool" "$@" --help | grep -oE '^  (-[a-z],)?--[a-z][a-z-]*' | sed 's/^  //' |
        grep -vx -- '-h,--help' || true
}

# The synopsis lines of a command in a manual page, with troff's escaped hyphens plain.
synopsis() {
    local page=$1 command=$2
    sed 's/\\-/-/g' "$page" | awk -v cmd="$command" '
        /^\.SH/ { section++; next }
        section != 2 { next }
        /^\.B applicant-table/ { current = $3 }
        current == cmd { print }'
}

for page in "$@"; do
    # The tag lines of the page's items (.TP), where each option is described.
    items=$(sed 's/\\-/-/g' "$page" | awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }')
    for command in import check export --version; do
        [[ $command == --version ]] && options=$(tool_options) || options=$(tool_options "$command")
        [[ $command == --version ]] && options=$(grep -x -- '--version' <<<"$options" || true)
        named=$(synopsis "$page" "$command")
        [[ -n $named ]] || { fail "$page: no synopsis of $command"; continue; }
        while read -r option; do
            [[ -z $option ]] && continue
            found=false
            for alias in ${option//,/ }; do
                grep -qE -- "(^|[^a-z-])$alias([^a-z-]|\$)" <<<"$named" && found=true
            done
            $found || fail "$page: $command takes $option, which its synopsis does not name"
            described=false
            for alias in ${option//,/ }; do
                grep -qE -- "(^|[^a-z-])$alias([^a-z-]|\$)" <<<"$items" && described=true
            done
            $described || fail "$page: $option has no item of its own among the options"
        done <<<"$options"
        for option in $(grep -oE -- '(^|[^a-z-])--?[a-z][a-z-]*' <<<"$named" | grep -oE -- '--?[a-z][a-z-]*' | sort -u); do
            grep -qE -- "(^|,)$option(,|\$)" <<<"$options" && continue
            [[ $not_yet == *" $option "* ]] && continue
            [[ $command == --version && $option == --version ]] && continue
            fail "$page: the synopsis of $command names $option, which the tool does not take"
        done
    done
done
[[ $status -eq 0 ]] && echo "the manual pages name every option the tool takes, and no other"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
for installed in "$english|man/man1/applicant-table.1.gz" "$chinese|man/zh_CN/man1/applicant-table.1.gz"; do
    IFS='|' read -r page path <<<"$installed"
    file=$root/usr/share/$path
    [[ -f $file ]] || { fail "$path is not installed"; continue; }
    zcat "$file" | cmp -s - "$page" || fail "$path is not $page"
    complaints=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null |
        grep -vE "warning \[.*\]: (can't break|cannot adjust) line" || true)
    [[ -z $complaints ]] || fail "$path: groff says: $complaints"
done
for guide in clerk.md administrators.md workbooks.md; do
    [[ -f $root/usr/share/doc/applicant-lookup/$guide ]] || fail "$guide is not installed"
done
[[ $status -eq 0 ]] && echo "installed: both manual pages and the three guides"
exit $status
