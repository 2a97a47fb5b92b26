#!/usr/bin/env bash
# Run by unshare (scripts/test.d/45-faults.sh) in private mount and network namespaces:
# fresh tmpfs over every place the helper writes, an overlay over /usr/bin in
# which fake sudo and pkexec stand in for the real ones (their knobs beside
# them), and a small tmpfs for the client's data directory. Then the fault
# matrix in a private session bus with a throw-away keyring. Nothing outside
# the namespace changes.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Loopback only: the fakes listen on fixed ports that no other run can meet here.
ip link set lo up
source tests/e2e/sandbox_mounts.sh
cover_helper_paths tarv-faults "$PWD"

scratch=/run/tarv-faults
mkdir -p "$scratch/bin-upper" "$scratch/bin-work" "$scratch/data" "$scratch/tmp"
chmod 1777 "$scratch/tmp"
mount -t overlay tarv-faults -o "lowerdir=/usr/bin,upperdir=$scratch/bin-upper,workdir=$scratch/bin-work" /usr/bin
install -m 0755 tests/fakes/privileged/sudo tests/fakes/privileged/pkexec /usr/bin/
install -m 0644 tests/fakes/privileged/record.sh /usr/bin/record.sh
# Fake sudo obeys the rule the client's set-up installs.
echo /etc/sudoers.d/tarv-vpn >/usr/bin/sudo.rule
# Room for the downloaded sing-box and the client's files, and little more.
mount -t tmpfs -o size=64m,mode=0700 tarv-faults-data "$scratch/data"

status=0
TMPDIR="$scratch/tmp" TARV_FAULTS_DATA_MOUNT="$scratch/data" dbus-run-session -- /bin/sh -c \
  "printf '%s' throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec python3 tests/e2e/fault_matrix_test.py" ||
  status=$?
# A runtime a failed run left behind ends here, by its pid.
if [ -f /run/tarv-vpn/sing-box.pid ]; then kill -KILL "$(cat /run/tarv-vpn/sing-box.pid)" 2>/dev/null || true; fi
exit "$status"
