#!/usr/bin/env bash
# Runs a command in a private network namespace that holds loopback only, with
# /etc/resolv.conf naming a recorder on 127.0.0.1:53 (tests/fakes/dns_recorder.py)
# that refuses every query. Nothing the command starts can reach an address off
# the machine or the host's resolver, and the run fails, naming them, when
# anything looked a name up. Without root (no namespaces) the command runs as is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [[ -z "${TARV_ISOLATED_INSIDE:-}" ]]; then
  if [[ $(id -u) -ne 0 ]] || ! unshare --net --mount true 2>/dev/null; then
    echo "isolated: no private network namespace without root; running without one" >&2
    exec "$@"
  fi
  TARV_ISOLATED_INSIDE=1 exec unshare --net --mount --propagation private bash "$0" "$@"
fi
ip link set lo up
work="$(mktemp -d /tmp/tarv-isolated-XXXXXX)"
recorder=
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  if [[ -n "$recorder" ]]; then kill "$recorder" 2>/dev/null || true; wait "$recorder" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
echo "nameserver 127.0.0.1" >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf
: >"$work/lookups"
python3 "$root/tests/fakes/dns_recorder.py" "$work/lookups" >"$work/ready" &
recorder=$!
for _ in $(seq 100); do
  grep -q ready "$work/ready" && break
  kill -0 "$recorder" 2>/dev/null || { echo "isolated: the name-server recorder did not start" >&2; exit 1; }
  sleep 0.1
done
status=0
"$@" || status=$?
if [[ -s "$work/lookups" ]]; then
  echo "isolated: names were looked up (no test may ask a resolver):" >&2
  sort "$work/lookups" | uniq -c >&2
  status=1
fi
exit "$status"
