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
# directory; a cache file in the runtime tree is moved there. One start or
# stop runs at a time (a lock in the run directory), and each start checks and
# installs only its own private copies.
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
# Tenths of a second to wait for another start or stop to finish.
LOCK_WAIT_STEPS=300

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
LOCK="$RUN_DIR/lock"
LOCK_HELD="" STAGE=""

# Root creates and writes these paths, so no other account may be able to
# swap any directory on the way to them: every existing parent belongs to
# root (or the account running this) and only its owner writes into it,
# unless it is sticky (like /tmp), where others cannot rename our entries.
trusted_location() {
  local path=$1 dir me
  [[ "$path" == /* ]] || return 1
  case "$path/" in */../* | */./* | *//*) return 1 ;; esac
  me=$(id -u)
  dir=$(dirname -- "$path")
  while :; do
    if [[ -e "$dir" || -L "$dir" ]]; then
      [[ -d "$dir" && ! -L "$dir" ]] || return 1
      if [[ -z "$(find "$dir" -maxdepth 0 \( -user 0 -o -user "$me" \) \( -perm -1000 -o \( ! -perm -020 ! -perm -002 \) \) -print)" ]]; then
        return 1
      fi
    fi
    [[ "$dir" != / ]] || break
    dir=$(dirname -- "$dir")
  done
}
trusted_location "$RUN_DIR" || die "run directory is not in a place only root controls: $RUN_DIR"
trusted_location "$LOG_FILE" || die "log file is not in a place only root controls: $LOG_FILE"

cleanup() {
  if [[ -n "$STAGE" ]]; then rm -rf -- "$STAGE"; fi
  if [[ -n "$LOCK_HELD" && "$(readlink -- "$LOCK" 2>/dev/null)" == "$$" ]]; then rm -f -- "$LOCK"; fi
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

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

# One start or stop at a time per run directory: the lock is a symbolic link
# naming the holder's pid (created atomically); one whose holder has gone is
# removed.
acquire_lock() {
  local i holder
  for ((i = 0; i < LOCK_WAIT_STEPS; i++)); do
    if ln -s -- "$$" "$LOCK" 2>/dev/null; then
      LOCK_HELD=1
      return 0
    fi
    holder=$(readlink -- "$LOCK" 2>/dev/null) || holder=""
    if [[ "$holder" =~ ^[0-9]+$ ]] && ! alive "$holder"; then
      rm -f -- "$LOCK"
      continue
    fi
    sleep 0.1
  done
  die "another start or stop is still running (lock $LOCK)"
}

prepare_run_dir() {
  [[ ! -L "$RUN_DIR" ]] || die "run directory is a symbolic link: $RUN_DIR"
  if [[ ! -d "$RUN_DIR" ]]; then
    # A run started at the same moment may create it first; that is fine.
    if ! { mkdir -p -- "$(dirname -- "$RUN_DIR")" && mkdir -m 700 -- "$RUN_DIR"; } 2>/dev/null &&
      [[ ! -d "$RUN_DIR" ]]; then
      die "cannot create run directory: $RUN_DIR"
    fi
  fi
  [[ ! -L "$RUN_DIR" && -d "$RUN_DIR" ]] || die "run directory is not a directory: $RUN_DIR"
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

# Checks the copied configuration and writes the form sing-box gets: jq's own
# serialisation, so duplicate keys are gone and what was checked is what runs.
# Keys must be plain lower-case ASCII (sing-box matches keys regardless of
# case), sections that let root read or write arbitrary files or serve
# certificates are refused, and every file path stays inside the run
# directory or, for rule sets and the cache file, the runtime tree (the
# configuration's own directory). sing-box resolves relative paths against
# its working directory, the run directory.
check_config() {
  local raw=$1 conf=$2 listing="$2.paths" run_base tree_base kind value resolved
  jq -s 'if length == 1 and (.[0] | type) == "object" then .[0] else error("not one object") end' "$raw" \
    >"$conf" 2>/dev/null || die "configuration is not a JSON object: $CONFIG"
  run_base=$(physical_path "$RUN_DIR") || die "cannot resolve run directory: $RUN_DIR"
  tree_base=$(physical_path "$(dirname -- "$CONFIG")") || die "cannot resolve runtime directory of $CONFIG"
  if ! jq -j '
    def control: explode | any(. < 32 or . == 127);
    def plain_key: explode | all((. >= 97 and . <= 122) or (. >= 48 and . <= 57) or . == 95 or . == 45);
    def file_key: type == "string" and test("(path|directory|output)$");
    . as $doc
    | ( [paths | select((.[-1] | type) == "string" and (.[-2] != "headers") and ((.[-1] | plain_key) | not))]
        | .[] | ["refuse", "configuration key is not allowed: " + (.[-1] | @json)] ),
      ( ("endpoints", "services", "certificate") as $k | select($doc | has($k))
        | ["refuse", "configuration section is not allowed: " + $k] ),
      ( paths as $p | select($p[-1] == "acme" and ($doc | getpath($p) | type) == "object")
        | ["refuse", "configuration acme section is not allowed"] ),
      ( .inbounds // [] | if type != "array" then ["refuse", "configuration inbounds are not a list"]
        else .[] | (if type == "object" then .type else null end) as $t
          | select(($t == "tun" or $t == "mixed") | not)
          | ["refuse", "configuration inbound type is not allowed: " + ($t | tostring)] end ),
      ( paths(type == "string") as $p
        | (if ($p[-1] | type) == "number" then $p[-2] else $p[-1] end) as $k
        | select(($k | file_key) or $k == "external_ui")
        # An outbound transport path is an HTTP path, not a file.
        | select((($p | length) == 4 and $p[0] == "outbounds" and $p[2] == "transport" and $k == "path") | not)
        | (if $p == ["log", "output"] then "log"
           elif $p == ["experimental", "cache_file", "path"] then "cache"
           elif $k == "external_ui" then "external_ui"
           elif ($p | length) == 4 and $p[0] == "route" and $p[1] == "rule_set" and $k == "path" then "rule_set"
           else "file:" + ($p | map(tostring) | join(".")) end) as $kind
        | ($doc | getpath($p)) as $v
        | if ($v | control) then ["invalid", "-"] else [$kind, $v] end )
    | .[0] + "\u0000" + .[1] + "\u0000"' "$conf" >"$listing" 2>/dev/null; then
    die "cannot check the configuration: $CONFIG"
  fi
  local relocate_cache=""
  while IFS= read -r -d '' kind && IFS= read -r -d '' value; do
    [[ "$kind" != refuse ]] || die "$value"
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
      rule_set)
        inside "$resolved" "$run_base" || inside "$resolved" "$tree_base" ||
          die "configuration rule set leaves the runtime directories: $value"
        ;;
      *)
        inside "$resolved" "$run_base" || die "configuration path leaves the run directory (${kind#file:}): $value"
        ;;
    esac
  done <"$listing"
  if [[ -n "$relocate_cache" ]]; then
    if ! jq --arg path "$RUN_DIR/cache.db" '.experimental.cache_file.path = $path' "$conf" >"$conf.tmp"; then
      die "cannot rewrite the cache file path"
    fi
    mv -f -- "$conf.tmp" "$conf" || die "cannot rewrite the cache file path"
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
  local staged conf_raw conf_checked digest pid owner
  [[ -n "$BINARY" && -n "$CONFIG" ]] || die "start needs -b and -c"
  [[ "$BINARY" == /* && "$CONFIG" == /* ]] || die "-b and -c need absolute paths"
  [[ "$PINNED_SHA256" =~ ^[0-9a-f]{64}$ ]] || die "no sing-box digest was pinned when the client was built"
  [[ -f "$BINARY" ]] || die "sing-box executable not found: $BINARY"
  [[ -f "$CONFIG" ]] || die "sing-box configuration not found: $CONFIG"
  prepare_run_dir
  acquire_lock
  do_stop >/dev/null

  # Staged in a directory of this run's own, so nothing another run does
  # touches what is checked here and then started.
  STAGE=$(mktemp -d "$RUN_DIR/stage.XXXXXX") || die "cannot create a staging directory in $RUN_DIR"
  chmod 700 -- "$STAGE" || die "cannot protect the staging directory"
  staged="$STAGE/sing-box"
  conf_raw="$STAGE/config.raw.json"
  conf_checked="$STAGE/config.json"
  cp -- "$BINARY" "$staged" || die "cannot copy sing-box executable: $BINARY"
  digest=$(sha256_of "$staged") || die "cannot compute the sing-box executable digest"
  if [[ "$digest" != "$PINNED_SHA256" ]]; then
    die "sing-box executable digest mismatch: expected $PINNED_SHA256, found $digest"
  fi
  chmod 700 -- "$staged" || die "cannot protect the staged sing-box executable"
  cp -- "$CONFIG" "$conf_raw" || die "cannot copy configuration: $CONFIG"
  check_config "$conf_raw" "$conf_checked"
  mv -f -- "$staged" "$RUNTIME" || die "cannot install the sing-box executable"
  mv -f -- "$conf_checked" "$RUNTIME_CONFIG" || die "cannot install the configuration"

  # The log names every destination, so only the client's account reads it:
  # the account the privilege tool reports, else the configuration's owner.
  owner=$(log_reader) || die "cannot tell which account reads the log"
  mkdir -p -- "$(dirname -- "$LOG_FILE")" || die "cannot create the log directory"
  [[ ! -L "$LOG_FILE" ]] || die "log file is a symbolic link: $LOG_FILE"
  : >>"$LOG_FILE" || die "cannot open the log file: $LOG_FILE"
  [[ -f "$LOG_FILE" && -n "$(find "$LOG_FILE" -maxdepth 0 -links 1 -print)" ]] ||
    die "log file is not a plain file: $LOG_FILE"
  chmod 600 -- "$LOG_FILE" || die "cannot protect the log file"
  chown -- "$owner" "$LOG_FILE" || die "cannot hand the log file to its reader"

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

# The uid of the account the client runs as.
log_reader() {
  local uid
  if [[ "${SUDO_UID:-}" =~ ^[0-9]+$ ]]; then
    uid=$SUDO_UID
  elif [[ "${PKEXEC_UID:-}" =~ ^[0-9]+$ ]]; then
    uid=$PKEXEC_UID
  else
    uid=$(stat -c %u -- "$CONFIG" 2>/dev/null || stat -f %u -- "$CONFIG") || return 1
  fi
  [[ "$uid" =~ ^[0-9]+$ ]] || return 1
  echo "$uid"
}

case "$MODE" in
  start) do_start ;;
  stop)
    prepare_run_dir
    acquire_lock
    do_stop
    ;;
  *) die "-m needs start or stop" ;;
esac
