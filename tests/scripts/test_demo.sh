#!/usr/bin/env bash
# The README's first command as a newcomer runs it: a fresh clone of this
# checkout's last commit (a copy of the sources where there is no history), `bash scripts/demo.sh` there with a build folder of
# its own, under a private X server. Once the station has applied its first
# download, Ctrl+C (SIGINT to the demo's process group, as a terminal sends
# it) must stop it in order: the demo ends with status 0, the station logs
# "Stopped" and saves its cells, and no process of the demo is left. Then
# the same without any display, the README's way without a screen.
# KEEP_DEMO_TEST=1 keeps the temporary folder.
set -euo pipefail
set -m # the demo gets a process group of its own, as in a terminal
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
xvfb=
demo=
cleanup() {
  [ -n "$demo" ] && kill -KILL -- "-$demo" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  if [ "${KEEP_DEMO_TEST:-0}" = 1 ]; then echo "Kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
fail() {
  echo "Demo test FAILED: $*" >&2
  echo "--- the demo's output:" >&2
  tail -n 40 "$tmp/demo.out" >&2 || true
  echo "--- the station's log:" >&2
  tail -n 40 "$clone"/demo-run/vesk_station_logs/*.txt >&2 2>/dev/null || true
  exit 1
}

clone=$tmp/clone
if git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  git clone --quiet --no-checkout "$root" "$clone"
  git -C "$clone" checkout --quiet --detach "$(git -C "$root" rev-parse HEAD)"
else
  # Sources without their history: a copy without what builds and runs made.
  mkdir "$clone"
  tar -C "$root" --exclude='./build*' --exclude=./demo-run --exclude=./fuzz-findings -cf - . | tar -C "$clone" -xf -
fi

Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$tmp/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
[ -s "$tmp/display" ] || fail "Xvfb did not start"

# A runtime folder of its own: the single-instance guard lives there, and a
# station someone else runs on this machine must not refuse this one.
mkdir -m 700 "$tmp/runtime"

# Runs the demo in the clone with the environment given (env arguments),
# waits for its first applied download and ends it with Ctrl+C.
run_and_stop() {
  # The last run's log would read as this one's download.
  rm -rf "$clone/demo-run"
  (cd "$clone" && exec env "$@" XDG_RUNTIME_DIR="$tmp/runtime" bash scripts/demo.sh) >"$tmp/demo.out" 2>&1 &
  demo=$!

  # The demo builds first: give it time on a loaded machine.
  applied() { grep -qs -- '- \[Server\] Cells stat  after: ' "$clone"/demo-run/vesk_station_logs/*.txt; }
  deadline=$((SECONDS + 1800))
  until applied; do
    kill -0 "$demo" 2>/dev/null || { wait "$demo" || true; fail "the demo ended before the download was applied"; }
    [ $SECONDS -lt $deadline ] || fail "no download applied within 30 minutes"
    sleep 1
  done

  kill -INT -- "-$demo"
  deadline=$((SECONDS + 60))
  while kill -0 "$demo" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "still running 60 s after Ctrl+C"
    sleep 0.2
  done
  status=0
  wait "$demo" || status=$?
  [ "$status" = 0 ] || fail "the demo ended with status $status after Ctrl+C"
  grep -qs -- '- Stopped$' "$clone"/demo-run/vesk_station_logs/*.txt || fail "the station did not log \"Stopped\""
  [ -s "$clone/demo-run/station_state.bin" ] || fail "the station did not save its cells"
  # Ended ones may stay as zombies where nobody reaps orphans (a container's
  # first process); those are gone, only living ones count.
  living() { ps -e -o pgid=,stat=,pid=,args= | awk -v g="$demo" '$1 == g && $2 !~ /^Z/'; }
  for _ in $(seq 25); do
    [ -z "$(living)" ] && break
    sleep 0.2
  done
  if [ -n "$(living)" ]; then
    living >&2
    fail "processes of the demo are left after it ended"
  fi
  demo=
}

run_and_stop DISPLAY=":$(cat "$tmp/display")"
# The README's way without a screen: no display at all, so the station
# runs offscreen (the build is there already).
run_and_stop -u DISPLAY -u WAYLAND_DISPLAY
echo "Demo test passed: built from a fresh clone, applied its download and ended cleanly on Ctrl+C, on an X server and offscreen"
