#!/usr/bin/env bash
# The real program started with a bare environment, as from an SSH shell or a container:
# without a desktop it says so in one line and exits with 1 before Qt gets to abort, leaving
# no table behind; an explicitly chosen Qt platform is respected.
# Usage: display_check.sh APP
set -u
app=$(realpath "$1")
passed=0 failed=0
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

# The sanitizers' settings survive the bare environment.
bare=(env -i PATH=/usr/bin:/bin LANG=C.UTF-8)
for var in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do [[ -n ${!var:-} ]] && bare+=("$var=${!var}"); done

fail() { failed=$((failed + 1)); echo "FAIL: $1" >&2; }
# Runs the program in an empty folder with only the given variables; sets status, out, err.
run_bare() {
    rm -rf "$work/run" && mkdir "$work/run"
    (cd "$work/run" && exec "${bare[@]}" "$@" "$app" >"$work/out" 2>"$work/err")
    status=$? out=$(cat "$work/out") err=$(cat "$work/err")
}

# Without a desktop: exit 1, one line on stderr naming what is missing and the way forward.
for case in "nothing set|" "both set but empty|DISPLAY= WAYLAND_DISPLAY=" "platform empty|QT_QPA_PLATFORM="; do
    name=${case%%|*}
    read -ra vars <<<"${case#*|}"
    run_bare "${vars[@]}"
    if [[ $status -ne 1 ]]; then fail "$name: exit status $status, expected 1 (stderr: $err)"
    elif [[ $(wc -l <"$work/err") -ne 1 ]]; then fail "$name: expected one line on stderr, got: $err"
    elif [[ $err != *"needs a graphical desktop"*"DISPLAY"*"WAYLAND_DISPLAY"*"xvfb-run"* ]]; then
        fail "$name: stderr does not say what is needed: $err"
    elif [[ -n $out ]]; then fail "$name: unexpected stdout: $out"
    elif [[ -n $(ls -A "$work/run") ]]; then fail "$name: left files behind: $(ls -A "$work/run")"
    else passed=$((passed + 1)); fi
done

# An explicit platform without any display: the check steps aside. Offscreen starts the
# window for real (the first start seeds its table) and keeps running until it is ended.
rm -rf "$work/run" && mkdir "$work/run"
(cd "$work/run" && exec "${bare[@]}" QT_QPA_PLATFORM=offscreen "$app" \
    >"$work/out" 2>"$work/err") &
pid=$!
for _ in $(seq 100); do [[ -e "$work/run/例子.edb" ]] && break; sleep 0.1; done
if [[ ! -e "$work/run/例子.edb" ]]; then fail "offscreen: no table made (stderr: $(cat "$work/err"))"
elif ! kill -0 $pid 2>/dev/null; then fail "offscreen: the program ended (stderr: $(cat "$work/err"))"
elif grep -q "graphical desktop" "$work/err"; then fail "offscreen: refused by the display check"
else passed=$((passed + 1)); fi
kill $pid 2>/dev/null
wait $pid 2>/dev/null

# A platform that needs a display it does not have: Qt's own report, not ours.
run_bare QT_QPA_PLATFORM=xcb
if [[ $status -eq 0 || $status -eq 1 ]]; then fail "xcb without a display: exit status $status"
elif [[ $err == *"graphical desktop"* ]]; then fail "xcb without a display: the check did not step aside"
else passed=$((passed + 1)); fi

echo "display check: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
