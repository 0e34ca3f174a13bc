#!/usr/bin/env bash
# scripts/run around a stand-in app: starts vostrand-identity when nothing answers, stops it when the app ends and
# keeps the app's status; leaves --scan alone; runs it on a free port in its place when another program holds the
# port, and asks nobody to rebuild. The script runs from a stand-in checkout whose build/ holds the service of the
# build folder under test (the second argument), so a sanitizer build checks its own service, whatever build/ holds.
set -euo pipefail
source_dir=$1
if [ ! -x "$2" ]; then
  echo "SKIP: $2 is not built in this build folder"
  exit 77
fi
sandbox=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$sandbox"' EXIT
export HOME=$sandbox XDG_DATA_HOME=$sandbox/data XDG_STATE_HOME=$sandbox/state VOSTRAND_RUN_NO_BUILD=1
export XDG_RUNTIME_DIR=$sandbox/run VOSTRAND_RUN_NO_INSTALL=1
mkdir -m 700 "$XDG_RUNTIME_DIR"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export VOSTRAND_RUN_PORT=$port
root=$sandbox/checkout
mkdir -p "$root/scripts" "$root/build/bin"
cp "$source_dir/scripts/run" "$root/scripts/"
ln -s "$2" "$root/build/bin/vostrand-identity"
service="$root/build/bin/vostrand-identity"

cat >"$sandbox/app" <<APP
#!/usr/bin/env bash
"$service" --ping --port $port; echo "ping=\$? args=\$*" >"$sandbox/seen"
exit 7
APP
chmod +x "$sandbox/app"
export VOSTRAND_RUN_APP=$sandbox/app

fail() { echo "FAIL: $*" >&2; exit 1; }

set +e; bash "$root/scripts/run" --flag; status=$?; set -e
[ "$status" -eq 7 ] || fail "the app's status 7 was not kept (got $status)"
grep -q 'ping=0 args=--flag' "$sandbox/seen" || fail "the service was not up while the app ran: $(cat "$sandbox/seen")"
set +e; "$service" --ping --port "$port"; after=$?; set -e
[ "$after" -eq 1 ] || fail "the service still answers after the app ended"
[ -f "$XDG_DATA_HOME/vostrand-identity/identity.sqlite" ] || fail "no store in the data folder"

set +e; bash "$root/scripts/run" --scan /tmp; status=$?; set -e
[ "$status" -eq 7 ] && grep -q 'ping=1 args=--scan /tmp' "$sandbox/seen" || fail "--scan started the service"

python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1 &
for _ in $(seq 50); do
  answer=0
  "$service" --ping --port "$port" || answer=$?
  [ "$answer" -eq 2 ] && break
  sleep 0.1
done
set +e; message=$(bash "$root/scripts/run" --held 2>&1); status=$?; set -e
[ "$status" -eq 7 ] || fail "the app did not run beside another program on the port (status $status): $message"
grep -q 'ping=0 args=--held' "$sandbox/seen" || fail "no service of this user in the port's place: $(cat "$sandbox/seen")"
! grep -qi 'build' <<<"$message" || fail "asked to rebuild: $message"
[ ! -e "$XDG_RUNTIME_DIR/vostrand-identity/port-for-$port" ] || fail "the stand-in's route stayed after the app ended"
echo "scripts/run: all checks passed"
