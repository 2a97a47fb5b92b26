#!/usr/bin/env bash
# Installs every Debian and npm package the build and the tests need.
# Idempotent: does nothing when everything is present, and runs
# `apt-get update` only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libbrotli-dev libicu-dev
  libspdlog-dev libasio-dev libsecret-1-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev webkit2gtk-driver
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  clang-16 libclang-rt-16-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
  sudo policykit-1 procps psmisc
  chromium nodejs
)
# Extra packages a module needs are listed one per line in scripts/packages.d/*.txt.
if compgen -G "scripts/packages.d/*.txt" >/dev/null; then
  while read -r pkg; do
    [[ -n "$pkg" && "$pkg" != \#* ]] && DEBIAN_PACKAGES+=("$pkg")
  done < <(cat scripts/packages.d/*.txt)
fi

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  # node may come from outside Debian on a developer machine; that is fine.
  if [[ "$pkg" == nodejs ]] && command -v node >/dev/null && command -v npm >/dev/null; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "[deps] installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if ! command -v npm >/dev/null; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq npm
  fi
fi

# Front-end packages, from the lock file, only when it changed.
if [[ -f frontend/package-lock.json ]]; then
  stamp=frontend/node_modules/.tarv-lock-stamp
  if [[ ! -f "$stamp" ]] || ! cmp -s frontend/package-lock.json "$stamp"; then
    echo "[deps] npm ci in frontend/"
    (cd frontend && npm ci --no-audit --no-fund)
    cp frontend/package-lock.json "$stamp"
  fi
fi
