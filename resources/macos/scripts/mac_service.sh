#!/bin/bash
# Starts and stops the VPN client's sing-box runtime as root.
#
#   mac_service.sh -m start -b <sing-box> -c <config.json> -r <run dir> -l <log file>
#   mac_service.sh -m stop -r <run dir> -l <log file>
#
# The client's password-less sudo rule lets the user's account run exactly
# these command lines as root, while the executable and the configuration they
# name are the user's own files. So the root side never uses them in place: it
# copies both into its own run directory, runs the executable only when the
# copy's SHA-256 equals the digest pinned below when the client was built, and
# refuses a configuration whose file paths reach outside the run directory or
# the runtime tree (the configuration's own directory). What sing-box writes
# or serves as root (log output, cache file, external UI) stays inside the run
# directory; a cache file in the runtime tree is moved there.
#
# start: replaces a runtime this script started earlier, returns once sing-box
#        runs in the background (log in the -l file, pid in the run directory).
# stop:  ends that runtime and waits until it has exited; fine when none runs.
# Exit status 0 means success; otherwise a message goes to standard error.
set -euo pipefail
umask 077
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH

PINNED_SHA256='@TARV_SINGBOX_SHA256@'
# Tenths of a second to wait for sing-box to exit after SIGTERM, then SIGKILL.
STOP_WAIT_STEPS=100

die() {
  echo "mac_service.sh: $*" >&2
  exit 1
}

MODE="" BINARY="" CONFIG="" RUN_DIR="" LOG_FILE=""
while getopts ":m:b:c:r:l:" opt; do
  case "$opt" in
    m) MODE=$OPTARG ;;
    b) BINARY=$OPTARG ;;
    c) CONFIG=$OPTARG ;;
    r) RUN_DIR=$OPTARG ;;
    l) LOG_FILE=$OPTARG ;;
    :) die "option -$OPTARG needs a value" ;;
    *) die "unknown option -$OPTARG" ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -eq 0 ]] || die "unexpected argument: $1"
[[ "$RUN_DIR" == /* ]] || die "-r needs an absolute run directory"
[[ "$LOG_FILE" == /* ]] || die "-l needs an absolute log file"
RUN_DIR=${RUN_DIR%/}
PID_FILE="$RUN_DIR/sing-box.pid"
RUNTIME="$RUN_DIR/sing-box"
RUNTIME_CONFIG="$RUN_DIR/config.json"

sha256_of() {
  if command -v sha256sum >/dev/null 2>&1; then
    sha256sum -- "$1" | cut -d' ' -f1
  else
    shasum -a 256 -- "$1" | cut -d' ' -f1
  fi
}

# True while the process exists and is not a zombie.
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  state=${state// /}
  [[ -n "$state" && "$state" != Z* ]]
}

# The pid of the sing-box this script started, when it still runs.
running_pid() {
  local pid args
  [[ -f "$PID_FILE" && ! -L "$PID_FILE" ]] || return 1
  pid=$(head -c 32 -- "$PID_FILE" | tr -cd '0-9')
  [[ -n "$pid" ]] || return 1
  alive "$pid" || return 1
  # A reused pid belongs to some other program: leave it alone.
  args=$(ps -ww -o args= -p "$pid" 2>/dev/null) || return 1
  case "$args" in
    "$RUNTIME run "*) echo "$pid" ;;
    *) return 1 ;;
  esac
}

prepare_run_dir() {
  [[ ! -L "$RUN_DIR" ]] || die "run directory is a symbolic link: $RUN_DIR"
  if [[ ! -d "$RUN_DIR" ]]; then
    if ! { mkdir -p -- "$(dirname -- "$RUN_DIR")" && mkdir -m 700 -- "$RUN_DIR"; }; then
      die "cannot create run directory: $RUN_DIR"
    fi
  fi
  [[ -O "$RUN_DIR" ]] || die "run directory is not owned by $(id -un): $RUN_DIR"
  chmod 700 -- "$RUN_DIR"
}

# The physical form of an absolute path whose last parts may not exist yet.
# Fails on ".." parts and when the path itself is a symbolic link.
physical_path() {
  local path=$1 head tail=""
  [[ "$path" == /* ]] || return 1
  case "/$path/" in */../*) return 1 ;; esac
  [[ ! -L "$path" ]] || return 1
  head=$path
  while [[ ! -d "$head" ]]; do
    tail="/${head##*/}$tail"
    head=${head%/*}
    [[ -n "$head" ]] || head=/
  done
  head=$(cd -P -- "$head" && pwd -P) || return 1
  [[ "$head" != / ]] || head=""
  printf '%s%s\n' "$head" "$tail"
}

inside() {
  [[ "$1" == "$2" || "$1" == "$2"/* ]]
}

# Checks the file paths of the copied configuration. sing-box resolves
# relative paths against its working directory, the run directory.
check_config() {
  local conf=$1 run_base tree_base kind value resolved
  jq -e 'type == "object"' "$conf" >/dev/null 2>&1 || die "configuration is not a JSON object: $CONFIG"
  run_base=$(physical_path "$RUN_DIR") || die "cannot resolve run directory: $RUN_DIR"
  tree_base=$(physical_path "$(dirname -- "$CONFIG")") || die "cannot resolve runtime directory of $CONFIG"
  local relocate_cache=""
  while IFS= read -r -d '' kind && IFS= read -r -d '' value; do
    [[ "$kind" != invalid ]] || die "configuration path holds a control character"
    [[ "$value" == /* ]] || value="$RUN_DIR/$value"
    resolved=$(physical_path "$value") || die "configuration path is not allowed ($kind): $value"
    case "$kind" in
      log)
        # Written by root: only into the run directory.
        inside "$resolved" "$run_base" || die "configuration log output leaves the run directory: $value"
        ;;
      external_ui)
        # Served to every local user: only what root keeps in the run directory.
        inside "$resolved" "$run_base" || die "configuration external UI leaves the run directory: $value"
        ;;
      cache)
        # Written by root: a cache file in the user's runtime tree moves into
        # the run directory.
        if ! inside "$resolved" "$run_base"; then
          inside "$resolved" "$tree_base" || die "configuration cache file leaves the runtime directories: $value"
          relocate_cache=1
        fi
        ;;
      *)
        inside "$resolved" "$run_base" || inside "$resolved" "$tree_base" ||
          die "configuration path leaves the runtime directories ($kind): $value"
        ;;
    esac
  done < <(jq -j '
    def at(f): try f catch null;
    [ ["log", at(.log.output)],
      ["cache", at(.experimental.cache_file.path)],
      ["external_ui", at(.experimental.clash_api.external_ui)],
      (at(.route.rule_set) | if type == "array" then .[] | ["rule_set", at(.path)] else empty end)
    ] | .[] | select(.[1] | type == "string")
      | if (.[1] | explode | any(. < 32 or . == 127)) then ["invalid", "-"] else . end
      | .[0] + "\u0000" + .[1] + "\u0000"' "$conf")
  if [[ -n "$relocate_cache" ]]; then
    if ! jq --arg path "$RUN_DIR/cache.db" '.experimental.cache_file.path = $path' "$conf" >"$conf.tmp"; then
      die "cannot rewrite the cache file path"
    fi
    mv -f -- "$conf.tmp" "$conf"
  fi
}

do_stop() {
  local pid i
  if ! pid=$(running_pid); then
    rm -f -- "$PID_FILE"
    echo "sing-box is not running"
    return 0
  fi
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < STOP_WAIT_STEPS; i++)); do
    alive "$pid" || break
    sleep 0.1
  done
  if alive "$pid"; then
    kill -KILL "$pid" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
      alive "$pid" || break
      sleep 0.1
    done
  fi
  ! alive "$pid" || die "sing-box (pid $pid) did not exit"
  rm -f -- "$PID_FILE"
  echo "sing-box stopped (pid $pid)"
}

do_start() {
  local staged conf_staged digest pid
  [[ -n "$BINARY" && -n "$CONFIG" ]] || die "start needs -b and -c"
  [[ "$BINARY" == /* && "$CONFIG" == /* ]] || die "-b and -c need absolute paths"
  [[ "$PINNED_SHA256" =~ ^[0-9a-f]{64}$ ]] || die "no sing-box digest was pinned when the client was built"
  [[ -f "$BINARY" ]] || die "sing-box executable not found: $BINARY"
  [[ -f "$CONFIG" ]] || die "sing-box configuration not found: $CONFIG"
  prepare_run_dir
  do_stop >/dev/null

  staged="$RUN_DIR/sing-box.staged"
  conf_staged="$RUN_DIR/config.staged.json"
  rm -f -- "$staged" "$conf_staged"
  cp -- "$BINARY" "$staged" || die "cannot copy sing-box executable: $BINARY"
  digest=$(sha256_of "$staged")
  if [[ "$digest" != "$PINNED_SHA256" ]]; then
    rm -f -- "$staged"
    die "sing-box executable digest mismatch: expected $PINNED_SHA256, found $digest"
  fi
  chmod 700 -- "$staged"
  cp -- "$CONFIG" "$conf_staged" || { rm -f -- "$staged"; die "cannot copy configuration: $CONFIG"; }
  (check_config "$conf_staged") || { rm -f -- "$staged" "$conf_staged"; exit 1; }
  mv -f -- "$staged" "$RUNTIME"
  mv -f -- "$conf_staged" "$RUNTIME_CONFIG"

  mkdir -p -- "$(dirname -- "$LOG_FILE")"
  [[ ! -L "$LOG_FILE" ]] || die "log file is a symbolic link: $LOG_FILE"
  : >>"$LOG_FILE"
  chmod 644 -- "$LOG_FILE"  # the client reads it for its failure diagnostics

  nohup "$RUNTIME" run -c "$RUNTIME_CONFIG" -D "$RUN_DIR" >>"$LOG_FILE" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$PID_FILE"
  sleep 0.3
  if ! alive "$pid"; then
    rm -f -- "$PID_FILE"
    die "sing-box exited right after start; see $LOG_FILE"
  fi
  echo "sing-box started (pid $pid)"
}

case "$MODE" in
  start) do_start ;;
  stop) do_stop ;;
  *) die "-m needs start or stop" ;;
esac
