#!/usr/bin/env bash
# Every message of the tool has a translation in every catalogue, none of them fuzzy, and each
# translation uses the placeholders of its English text and no others (msgfmt cannot see them:
# they are not printf formats). Only the byte count {bytes} may be left out, as a clerk counts
# characters. Usage: translations_complete.sh SOURCE_DIR XGETTEXT_OPTION...
set -euo pipefail
root=${1:?usage: translations_complete.sh SOURCE_DIR XGETTEXT_OPTION...}
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"
xgettext "$@" -o "$work/messages.pot" roster/*.cpp intake/*.cpp sheets/*.cpp i18n/*.cpp office/*.cpp seed/*.cpp
# shellcheck disable=SC2016
same_placeholders='
    [ -z "$MSGEXEC_MSGID" ] && exit 0
    want=$(printf "%s\n%s\n" "$MSGEXEC_MSGID" "$MSGEXEC_MSGID_PLURAL" | grep -o "{[a-z_]*}" | sort -u)
    have=$(grep -o "{[a-z_]*}" | sort -u)
    [ "$have" = "$want" ] || [ "$have" = "$(printf "%s\n" "$want" | grep -vx "{bytes}")" ] ||
        { echo "placeholders differ: $MSGEXEC_MSGID" >&2; exit 1; }'
status=0
for po in po/*.po; do
    msgmerge --quiet --no-fuzzy-matching -o "$work/merged.po" "$po" "$work/messages.pot"
    stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$work/merged.po" 2>&1)
    echo "$po: $stats"
    if grep -Eq 'untranslated|fuzzy' <<<"$stats"; then
        echo "$po: run 'cmake --build BUILD --target po-update' and translate:"
        msgattrib --untranslated --no-wrap "$work/merged.po" | grep '^msgid ' | tail -n +2 || true
        status=1
    fi
    msgexec -i "$work/merged.po" sh -c "$same_placeholders" >/dev/null || status=1
done
exit $status
