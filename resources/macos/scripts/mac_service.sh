#!/bin/bash
# Starts and stops the VPN client's sing-box runtime as root.
#
#   mac_service.sh -m start -b <sing-box> -c <config.json> -r <run dir> -l <log file>
#   mac_service.sh -m stop -r <run dir> -l <log file>
#
# The client's password-less sudo rule lets the user's account run exactly
# these command lines as root, while the executable and the configuration they
# name are the user's own files. So the root side never uses them in place:
# it reads both without following links, only when they are the invoking
# account's own regular files of a bounded size, into its own run directory;
# it runs the executable only when the copy's SHA-256 equals the digest pinned
# below when the client was built, and the configuration only when it holds
# nothing but what the client itself writes (an allow-list, with loopback
# listeners on unprivileged ports and file paths inside the run directory or
# the runtime tree, the configuration's own directory). The run directory and
# the log file are fixed below as well; sudo matches a rule's arguments as one
# blank-joined text, so options on the command line cannot be trusted to say
# where root writes. One start or stop runs at a time (a lock in the run
# directory), and each start checks and installs only its own private copies.
#
# start: replaces a runtime this script started earlier, returns once sing-box
#        runs in the background (log in the -l file, pid in the run directory).
# stop:  ends that runtime and waits until it has exited; fine when none runs.
# Exit status 0 means success; otherwise a message goes to standard error.
set -euo pipefail
umask 077
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
unset CDPATH

PINNED_SHA256='@TARV_SINGBOX_SHA256@'
# The only run directory and log file this copy works with.
ALLOWED_RUN_DIR='@TARV_PRIVILEGED_RUN_DIR@'
ALLOWED_LOG_FILE='@TARV_PRIVILEGED_LOG_FILE@'
# Tenths of a second to wait for sing-box to exit after SIGTERM, then SIGKILL.
STOP_WAIT_STEPS=100
# Tenths of a second to wait for another start or stop to finish.
LOCK_WAIT_STEPS=300
# The largest executable and configuration root copies, in bytes.
MAX_BINARY_BYTES=$((256 * 1024 * 1024))
MAX_CONFIG_BYTES=$((16 * 1024 * 1024))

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
[[ "$ALLOWED_RUN_DIR" == /* && "$ALLOWED_LOG_FILE" == /* ]] ||
  die "no run directory and log file were fixed when the client was built"
[[ "$RUN_DIR" == "$ALLOWED_RUN_DIR" ]] || die "run directory is not the one this helper was installed for: $RUN_DIR"
[[ "$LOG_FILE" == "$ALLOWED_LOG_FILE" ]] || die "log file is not the one this helper was installed for: $LOG_FILE"

# The physical form of an absolute path whose last parts may not exist yet.
# Fails on ".", ".." and empty parts and when the path itself is a symbolic
# link.
physical_path() {
  local path=$1 head tail=""
  [[ "$path" == /* ]] || return 1
  case "$path/" in */../* | */./* | *//*) return 1 ;; esac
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

# Root creates and writes these paths, so no other account may be able to
# swap any directory on the way to them. The path is resolved to its real
# place first (on Debian /var/run is a link to /run); then every existing real
# parent must belong to root (or the account running this) and only its owner
# may write into it, unless it is sticky (like /tmp), where others cannot
# rename our entries. Prints the real path.
trusted_location() {
  local real dir me
  real=$(physical_path "$1") || return 1
  me=$(id -u)
  dir=$(dirname -- "$real")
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
  printf '%s\n' "$real"
}
RUN_DIR=$(trusted_location "$RUN_DIR") || die "run directory is not in a place only root controls: $RUN_DIR"
LOG_FILE=$(trusted_location "$LOG_FILE") || die "log file is not in a place only root controls: $LOG_FILE"
PID_FILE="$RUN_DIR/sing-box.pid"
RUNTIME="$RUN_DIR/sing-box"
RUNTIME_CONFIG="$RUN_DIR/config.json"
LOCK="$RUN_DIR/lock"
LOCK_HELD="" STAGE=""

# The account that asked for this run: sudo and pkexec name it; run
# directly, it is the caller itself.
if [[ "${SUDO_UID:-}" =~ ^[0-9]+$ ]]; then
  INVOKER_UID=$SUDO_UID
elif [[ "${PKEXEC_UID:-}" =~ ^[0-9]+$ ]]; then
  INVOKER_UID=$PKEXEC_UID
else
  INVOKER_UID=$(id -u)
fi

cleanup() {
  if [[ -n "$STAGE" ]]; then rm -rf -- "$STAGE"; fi
  if [[ -n "$LOCK_HELD" && "$(readlink -- "$LOCK" 2>/dev/null)" == "$$" ]]; then rm -f -- "$LOCK"; fi
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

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

# Copies a file the invoking account named to <dest>, as root. Every
# directory on the way is entered only when it is no link, and only when the
# one entered is the one checked; the file must be that account's own regular
# file within <cap> bytes; it is opened without following a link and without
# waiting for a writer (a FIFO put in its place reads as a short copy), and
# must be the same file, unchanged in size, afterwards. Messages name the
# path only, never anything read from the file.
take_user_file() {
  local what=$1 path=$2 dest=$3 cap=$4
  (
    rest=${path#/}
    [[ "$path" == /* && -n "$rest" ]] || die "$what needs an absolute path: $path"
    cd -P / || die "cannot enter /"
    while [[ "$rest" == */* ]]; do
      part=${rest%%/*}
      rest=${rest#*/}
      case "$part" in "" | . | ..) die "$what path is not plain: $path" ;; esac
      [[ ! -L "./$part" ]] || die "$what is reached through a symbolic link: $path"
      [[ -d "./$part" ]] || die "$what not found: $path"
      id=$(stat -c %d:%i -- "./$part") || die "$what not found: $path"
      cd -P -- "./$part" 2>/dev/null || die "$what not found: $path"
      [[ "$(stat -c %d:%i .)" == "$id" ]] || die "$what changed while it was read: $path"
    done
    case "$rest" in "" | . | ..) die "$what path is not plain: $path" ;; esac
    name="./$rest"
    [[ ! -L "$name" ]] || die "$what is a symbolic link: $path"
    [[ -e "$name" ]] || die "$what not found: $path"
    [[ -f "$name" ]] || die "$what is not a regular file: $path"
    before=$(stat -c '%d:%i %u %s' -- "$name") || die "$what not found: $path"
    read -r id owner size <<<"$before"
    [[ "$owner" == "$INVOKER_UID" ]] || die "$what is not owned by the account that runs the VPN: $path"
    ((size <= cap)) || die "$what is larger than $cap bytes: $path"
    dd if="$name" of="$dest" iflag=nofollow,nonblock bs=65536 count=$((cap / 65536 + 1)) status=none 2>/dev/null ||
      die "cannot read the $what: $path"
    after=$(stat -c '%d:%i %u %s' -- "$name" 2>/dev/null) || after=""
    if [[ "$after" != "$before" || -L "$name" || ! -f "$name" || "$(stat -c %s -- "$dest")" != "$size" ]]; then
      rm -f -- "$dest"
      die "$what changed while it was read: $path"
    fi
  )
}

inside() {
  [[ "$1" == "$2" || "$1" == "$2"/* ]]
}

# Checks the copied configuration and writes the form sing-box gets: jq's own
# serialisation, so duplicate keys are gone and what was checked is what runs.
# Only the keys and kinds the client writes are allowed, matched exactly
# (sing-box itself reads keys regardless of case); listeners stay on loopback
# and off the privileged ports; a file path holds no "$" (sing-box expands
# variables in some of them) and stays inside the run directory or, for rule
# sets and the cache file, the runtime tree (the configuration's own
# directory). sing-box resolves relative paths against its working directory,
# the run directory.
check_config() {
  local raw=$1 conf=$2 listing="$2.paths" run_base=$RUN_DIR tree_base kind value resolved
  jq -s 'if length == 1 and (.[0] | type) == "object" then .[0] else error("not one object") end' "$raw" \
    >"$conf" 2>/dev/null || die "configuration is not a JSON object: $CONFIG"
  tree_base=$(physical_path "$(dirname -- "$CONFIG")") || die "cannot resolve runtime directory of $CONFIG"
  if ! jq -j '
    def seg: if type == "number" then tostring elif test("^[A-Za-z0-9_-]+$") then . else @json end;
    def name($p): $p | map(seg) | join(".");
    def refuse($m): ["refuse", "configuration " + $m];
    def control: explode | any(. < 32 or . == 127);
    # "s" a scalar, "l" a scalar or a list of scalars, {fields} an object with
    # only these keys, {items} a list, {types} a list of objects whose keys
    # depend on their "type".
    def tls: {fields: {enabled: "s", server_name: "s", alpn: "l",
      utls: {fields: {enabled: "s", fingerprint: "s"}},
      reality: {fields: {enabled: "s", public_key: "s", short_id: "s"}}}};
    def transport: {fields: {type: "s", path: "s", headers: {fields: {Host: "s"}}, service_name: "s", host: "l"}};
    def node($more): {fields: ({type: "s", tag: "s", server: "s", server_port: "s", domain_resolver: "s"} + $more)};
    def dns_server: {fields: {type: "s", tag: "s", server: "s", server_port: "s", detour: "s",
      domain_resolver: "s", tls: tls}};
    def schema: {fields: {
      log: {fields: {level: "s", timestamp: "s"}},
      dns: {fields: {
        servers: {what: "DNS server", types: {udp: dns_server, tls: dns_server, https: dns_server}},
        rules: {items: {fields: {rule_set: "l", server: "s"}}},
        final: "s", strategy: "s"}},
      inbounds: {what: "inbound", types: {
        tun: {fields: {type: "s", tag: "s", address: "l", auto_route: "s", strict_route: "s", stack: "s",
          sniff: "s", interface_name: "s"}},
        mixed: {fields: {type: "s", tag: "s", listen: "s", listen_port: "s"}}}},
      outbounds: {what: "outbound", types: {
        http: node({username: "s", password: "s"}),
        socks: node({username: "s", password: "s", version: "s"}),
        vmess: node({uuid: "s", security: "s", alter_id: "s", tls: tls, transport: transport}),
        vless: node({uuid: "s", packet_encoding: "s", flow: "s", tls: tls, transport: transport}),
        trojan: node({password: "s", tls: tls, transport: transport}),
        anytls: node({password: "s", tls: tls}),
        hysteria2: node({password: "s", tls: tls, obfs: {fields: {type: "s", password: "s"}}}),
        shadowsocks: node({method: "s", password: "s"}),
        direct: {fields: {type: "s", tag: "s"}},
        block: {fields: {type: "s", tag: "s"}},
        dns: {fields: {type: "s", tag: "s"}},
        selector: {fields: {type: "s", tag: "s", outbounds: "l", default: "s"}},
        urltest: {fields: {type: "s", tag: "s", outbounds: "l", url: "s", interval: "s"}}}},
      route: {fields: {
        rules: {items: {fields: {action: "s", protocol: "l", rule_set: "l", outbound: "s"}}},
        rule_set: {what: "rule set", types: {
          local: {fields: {type: "s", tag: "s", format: "s", path: "s"}},
          remote: {fields: {type: "s", tag: "s", format: "s", url: "s", download_detour: "s",
            update_interval: "s"}}}},
        final: "s", auto_detect_interface: "s"}},
      experimental: {fields: {
        clash_api: {fields: {external_controller: "s", secret: "s", default_mode: "s"}},
        cache_file: {fields: {enabled: "s", path: "s", store_fakeip: "s"}}}}}};
    def wrong($p): refuse("value has the wrong type: " + name($p));
    def allowed($s; $p):
      if $s == "s" then
        if type == "object" or type == "array" then wrong($p) else empty end
      elif $s == "l" then
        if type == "array" then
          to_entries[] | select(.value | type == "object" or type == "array") | wrong($p + [.key])
        elif type == "object" then wrong($p)
        else empty end
      elif $s | has("fields") then
        if type != "object" then wrong($p)
        else to_entries[] | .key as $k
          | if ($s.fields | has($k)) then .value | allowed($s.fields[$k]; $p + [$k])
            else refuse("key is not allowed: " + name($p + [$k])) end
        end
      elif $s | has("items") then
        if type != "array" then wrong($p)
        else to_entries[] | .key as $i | .value | allowed($s.items; $p + [$i]) end
      else
        if type != "array" then wrong($p)
        else to_entries[] | .key as $i | .value
          | (if type == "object" then .type else null end) as $t
          | (if ($t | type) == "string" then $t | ascii_downcase else null end) as $kind
          | if $kind != null and ($s.types | has($kind)) then allowed($s.types[$kind]; $p + [$i])
            else refuse($s.what + " type is not allowed: " + name($p + [$i, "type"]) + " " + ($t | tojson)) end
        end
      end;
    def loopback_ip: test("^127\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}$") or . == "::1";
    def user_port: type == "number" and . == floor and . >= 1024 and . <= 65535;
    . as $doc
    | allowed(schema; []),
      ( .inbounds | arrays | to_entries[] | .key as $i | .value | objects
        | select((.type | strings | ascii_downcase) == "mixed")
        | (if (.listen | type) == "string" and (.listen | loopback_ip) then empty
           else refuse("listener is not on loopback: " + name(["inbounds", $i, "listen"])) end),
          (if .listen_port | user_port then empty
           else refuse("listener port must be 1024-65535: " + name(["inbounds", $i, "listen_port"])) end) ),
      ( .experimental | objects | .clash_api | objects
        | ["experimental", "clash_api", "external_controller"] as $p
        | ((.external_controller | strings
            | capture("^(?<host>\\[::1\\]|127\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}|localhost):(?<port>[0-9]{1,5})$")
           ) // null) as $at
        | if $at == null then refuse("control API is not on loopback: " + name($p))
          elif ($at.port | tonumber | user_port) | not then refuse("control API port must be 1024-65535: " + name($p))
          else empty end ),
      ( paths(type == "string") as $p
        | ($p | map(strings) | last) as $k
        | select($k != null and ($k | test("(path|directory|output)$")))
        | ($doc | getpath($p)) as $v
        | if ($v | contains("$")) then refuse("path holds \"$\": " + name($p))
          elif ($v | control) then refuse("path holds a control character: " + name($p))
          elif $p == ["experimental", "cache_file", "path"] then ["cache", $v]
          elif ($p | length) == 4 and $p[0] == "route" and $p[1] == "rule_set" then ["rule_set", $v]
          # An outbound transport path is an HTTP request path, not a file.
          elif ($p | length) == 4 and $p[0] == "outbounds" and $p[2] == "transport" then empty
          else refuse("path is not allowed: " + name($p)) end )
    | .[0] + "\u0000" + .[1] + "\u0000"' "$conf" >"$listing" 2>/dev/null; then
    die "cannot check the configuration: $CONFIG"
  fi
  local relocate_cache=""
  while IFS= read -r -d '' kind && IFS= read -r -d '' value; do
    [[ "$kind" != refuse ]] || die "$value"
    [[ "$value" == /* ]] || value="$RUN_DIR/$value"
    resolved=$(physical_path "$value") || die "configuration path is not allowed ($kind): $value"
    case "$kind" in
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
      *) die "configuration path is not allowed: $value" ;;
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
  local staged conf_raw conf_checked digest pid
  [[ -n "$BINARY" && -n "$CONFIG" ]] || die "start needs -b and -c"
  [[ "$BINARY" == /* && "$CONFIG" == /* ]] || die "-b and -c need absolute paths"
  [[ "$PINNED_SHA256" =~ ^[0-9a-f]{64}$ ]] || die "no sing-box digest was pinned when the client was built"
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
  take_user_file "sing-box executable" "$BINARY" "$staged" "$MAX_BINARY_BYTES"
  digest=$(sha256sum -- "$staged" | cut -d' ' -f1) || die "cannot compute the sing-box executable digest"
  # The digest found is not shown: it would tell the digest of any file.
  [[ "$digest" == "$PINNED_SHA256" ]] || die "sing-box executable digest mismatch: expected $PINNED_SHA256"
  chmod 700 -- "$staged" || die "cannot protect the staged sing-box executable"
  take_user_file "sing-box configuration" "$CONFIG" "$conf_raw" "$MAX_CONFIG_BYTES"
  check_config "$conf_raw" "$conf_checked"
  mv -f -- "$staged" "$RUNTIME" || die "cannot install the sing-box executable"
  mv -f -- "$conf_checked" "$RUNTIME_CONFIG" || die "cannot install the configuration"

  # The log names every destination, so only the client's account reads it.
  mkdir -p -- "$(dirname -- "$LOG_FILE")" || die "cannot create the log directory"
  [[ ! -L "$LOG_FILE" ]] || die "log file is a symbolic link: $LOG_FILE"
  : >>"$LOG_FILE" || die "cannot open the log file: $LOG_FILE"
  [[ -f "$LOG_FILE" && -n "$(find "$LOG_FILE" -maxdepth 0 -links 1 -print)" ]] ||
    die "log file is not a plain file: $LOG_FILE"
  chmod 600 -- "$LOG_FILE" || die "cannot protect the log file"
  chown -- "$INVOKER_UID" "$LOG_FILE" || die "cannot hand the log file to its reader"

  # Root's sing-box gets a fixed environment: nothing of the caller's can
  # reach the values it expands.
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$RUN_DIR" LANG=C \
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
  stop)
    prepare_run_dir
    acquire_lock
    do_stop
    ;;
  *) die "-m needs start or stop" ;;
esac
