# shellcheck shell=bash
# Sourced inside a fresh private mount namespace by the road's sandbox
# (harness.py) and the fault matrix (fault_namespace.sh). Nothing outside the
# namespace changes.

# A fresh tmpfs over every root-side place the VPN helper writes. The tree
# must not live below one of them (it would vanish from the sandbox).
cover_helper_paths() {
  local name=$1 tree=$2 d
  d=/usr/local/libexec/tarv
  while [ ! -d "$d" ]; do d=$(dirname -- "$d"); done
  case "$d" in /usr/local | /usr/local/*) ;; *) echo "no place for a tmpfs over the helper's directory: $d" >&2; return 1 ;; esac
  for covered in /run /etc/sudoers.d /var/log "$d"; do
    case "$tree/" in "$covered"/*) echo "the tree may not live below $covered: the sandbox covers it" >&2; return 1 ;; esac
  done
  for covered in /run /etc/sudoers.d /var/log "$d"; do mount -t tmpfs -o mode=0755 "$name" "$covered"; done
}

# A fresh /tmp that still shows the tree when the tree lives below /tmp: the
# new tmpfs is made under /run (already private), the tree bound into it at
# its own path, and the whole moved over /tmp.
cover_tmp() {
  local name=$1 tree=$2 stage=/run/.tarv-sandbox-tmp
  mkdir -p "$stage"
  mount -t tmpfs -o mode=1777 "$name" "$stage"
  case "$tree/" in
    /tmp/*)
      mkdir -p "$stage/${tree#/tmp/}"
      mount --bind "$tree" "$stage/${tree#/tmp/}"
      ;;
  esac
  mount --move "$stage" /tmp
  rmdir "$stage"
}
