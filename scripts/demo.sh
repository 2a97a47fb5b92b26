#!/usr/bin/env bash
# make demo: the e2e build of the client on your display against the
# standalone fakes, so every screen can be tried without a back end. The
# client gets scratch data folders and its own session bus and keyring; the
# fakes stop when the client quits (Ctrl+C here quits both).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${TARV_E2E_BUILD_DIR:-build-e2e}"
base_port="${TARV_E2E_BASE_PORT:-47800}"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "make demo needs a graphical session (DISPLAY or WAYLAND_DISPLAY)" >&2
  exit 1
fi
TARV_E2E_BUILD_DIR="$dir" bash scripts/e2e-build.sh

scratch=$(mktemp -d -t tarv-demo-XXXXXX)
fakes_pid=""
cleanup() {
  [[ -n "$fakes_pid" ]] && kill "$fakes_pid" 2>/dev/null && wait "$fakes_pid" 2>/dev/null
  rm -rf -- "$scratch"
}
trap cleanup EXIT
"$dir/tests/fakes/e2e/tarv-e2e-fakes" --base-port "$base_port" >"$scratch/fakes.log" 2>&1 &
fakes_pid=$!
for _ in $(seq 100); do
  grep -q ready "$scratch/fakes.log" && break
  kill -0 "$fakes_pid" 2>/dev/null || { cat "$scratch/fakes.log" >&2; exit 1; }
  sleep 0.1
done

# A Wayland socket named relative to the runtime folder keeps working after
# the client gets its own runtime folder.
if [[ -n "${WAYLAND_DISPLAY:-}" && "$WAYLAND_DISPLAY" != /* && -n "${XDG_RUNTIME_DIR:-}" ]]; then
  export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
fi
for sub in data config cache run; do mkdir -m 0700 "$scratch/$sub"; done
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/run"
if [[ $(id -u) -eq 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

cat <<TEXT
TARV demo: sign in with  demo@tarv.test  /  demo-password
  The fakes answer on 127.0.0.1:$base_port-$((base_port + 19)); their log: http://127.0.0.1:$base_port/__fakes/log
  Connecting asks for the administrator password once and installs the VPN
  helper and its sudo rule, as the product does; the rule allows only the
  stand-in sing-box of this build (remove with: sudo rm /etc/sudoers.d/tarv-vpn).
  Ctrl+C here quits the client and the fakes.
TEXT
# shellcheck disable=SC2016  # "$0" expands in the inner shell
dbus-run-session -- bash -c \
  'printf demo | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$0"' "$dir/src/tarv" || true
