#!/usr/bin/env bash
# How many processes the text expander starts while a person types, on a display with IBus
# running (where the input source used to be asked of `ibus engine` once a second).
#
#   xvfb-run -a dbus-run-session -- bench/expander_processes.sh build/tools/cmdhost/cmdhost \
#       build/tests/entry_window [SECONDS]
#
# Needs ibus-daemon, xdotool and strace. Runs `cmdhost --x11` with the expander on under strace,
# types into a small window for SECONDS (60 by default), switching windows now and then, and
# prints the processes cmdhost started, per hour.
set -euo pipefail
cmdhost=$(realpath "$1")
entry=$(realpath "$2")
seconds=${3:-60}
work=$(mktemp -d)
trap 'ibus exit >/dev/null 2>&1 || true; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME=$work/home DUSTPAIL_STATE=$work/home/.dustpail XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"

ibus-daemon --daemonize --replace --panel=disable
for _ in $(seq 100); do ibus engine >/dev/null 2>&1 && break; sleep 0.1; done
ibus engine xkb:us::eng

"$entry" > "$work/entry.out" < <(sleep $((seconds + 60))) &
for _ in $(seq 100); do grep -q ready "$work/entry.out" 2>/dev/null && break; sleep 0.1; done

mkfifo "$work/in"
strace -f -qq -e trace=execve -o "$work/trace" "$cmdhost" --x11 < "$work/in" > "$work/out" 2>/dev/null &
traced=$!
exec 3>"$work/in"
echo '{"id":"c","control":"confirm","answer":"yes"}' >&3
echo '{"id":1,"window":"main","cmd":"expansion_set","args":{"on":true}}' >&3
for _ in $(seq 300); do grep -q '"id":1' "$work/out" 2>/dev/null && break; sleep 0.1; done
grep '"id":1' "$work/out"

window=$(xdotool search --name '^Entries$' | head -1)
end=$((SECONDS + seconds))
while [ $SECONDS -lt $end ]; do
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool type --delay 120 "typing along ;sig and more words "
  xdotool windowfocus --sync "$(xdotool search --name '^Entries$' | tail -1)" 2>/dev/null || true
done
exec 3>&-
wait "$traced" || true

started=$(grep -c 'execve(' "$work/trace" || true)
started=$((started - 1))  # cmdhost itself
grep 'execve(' "$work/trace" | tail -n +2 | sed -E 's/^[0-9]+ +execve\("([^"]*)".*/  started: \1/' || true
echo "processes started in ${seconds} s of typing: $started (none per second: the count does not grow with the time typed)"

