#!/bin/bash
# Starts and stops the VPN client's sing-box runtime as root.
#
#   mac_service.sh -m start -b <sing-box> -c <config.json> -r <run dir> -l <log file>
#   mac_service.sh -m stop -r <run dir> -l <log file>
#
# The client's password-less sudo rule lets the user's account run exactly
# these command lines as root, while the executable, the configuration and the
# rule sets they name are the user's own files. So the root side never uses
# a name the account can change after a check: it opens each file once,
# without following a link and without waiting for a writer, checks that the
# descriptor is the invoking account's own regular file of a bounded size, and
# reads it from that descriptor into its own run directory. It runs the
# executable only when the copy's SHA-256 equals the digest pinned below when
# the client was built, and the configuration only when it holds nothing but
# what the client itself writes (an allow-list: loopback listeners on
# unprivileged ports, a control-API secret, no control characters). Every
# file path root's sing-box is given is one this script wrote: the cache file
# at a fixed name in the run directory and each local rule set as a copy
# there, whatever the configuration said. The run directory and the log file
# are fixed below as well; sudo matches a rule's arguments as one blank-joined
# text, so options on the command line cannot be trusted to say where root
# writes. One start or stop runs at a time (a lock in the run directory); a
# start first ends every sing-box of the run directory and a stop leaves none.
#
# start: replaces a runtime this script started earlier, returns once sing-box
#        runs in the background (log in the -l file, pid in the run directory).
# stop:  ends that runtime and waits until it has exited; fine when none runs.
# Exit status 0 means success; otherwise a message goes to standard error.
# The caller's resource limits and job control reach no check: limits are
# set afresh and a suspend request is ignored before anything is looked at.
# Nothing below depends on that: every check is made on what is then used.
trap '' TSTP TTIN TTOU
# A limit root may not raise (no CAP_SYS_RESOURCE) gets at least its soft
# value up to its hard one.
for limit in -c:0 -d:unlimited -e:0 -f:unlimited -i:unlimited -l:8192 -m:unlimited -q:819200 -r:0 \
  -s:unlimited -t:unlimited -u:unlimited -v:unlimited -x:unlimited -n:1048576; do
  ulimit "${limit%%:*}" "${limit#*:}" 2>/dev/null ||
    ulimit -S "${limit%%:*}" "$(ulimit -H "${limit%%:*}")" 2>/dev/null || true
done
# The usual stack, below an open ceiling.
ulimit -S -s 8192 2>/dev/null || true
unset limit
set -euo pipefail
umask 077
# Nothing of the caller's environment reaches the tools (jq, for one, reads
# definitions from $HOME).
for var in $(compgen -e); do
  case "$var" in SUDO_UID | PKEXEC_UID) ;; *) unset "$var" 2>/dev/null || true ;; esac
done
unset var
PATH=/usr/bin:/bin:/usr/sbin:/sbin
HOME=/
LC_ALL=C
export PATH HOME LC_ALL
unset CDPATH

PINNED_SHA256='@TARV_SINGBOX_SHA256@'
# The only run directory and log file this copy works with.
ALLOWED_RUN_DIR='@TARV_PRIVILEGED_RUN_DIR@'
ALLOWED_LOG_FILE='@TARV_PRIVILEGED_LOG_FILE@'
# Tenths of a second to wait for sing-box to exit after SIGTERM, then SIGKILL.
STOP_WAIT_STEPS=100
# Seconds to wait for another start or stop to finish.
LOCK_WAIT_SECONDS=300
# The largest executable, configuration and rule set root copies, in bytes,
# and the most all rule sets of one start may hold together.
MAX_BINARY_BYTES=$((256 * 1024 * 1024))
MAX_CONFIG_BYTES=$((16 * 1024 * 1024))
MAX_RULE_SET_BYTES=$((32 * 1024 * 1024))
MAX_RULE_SETS_BYTES=$((128 * 1024 * 1024))

die() {
  echo "mac_service.sh: $*" >&2
  exit 1
}

# What root's sing-box needs at least; a limit the caller lowered below it
# that root could not raise again (no CAP_SYS_RESOURCE) refuses the run, so
# sing-box never runs under limits of the caller's choosing.
limits=$(ulimit -S -a) || die "cannot read the resource limits"
for floor in -d:unlimited -f:unlimited -t:unlimited -v:unlimited -x:unlimited -n:4096 -u:4096 -s:8192; do
  have=$(sed -n "s/.*${floor%%:*}) *//p" <<<"$limits")
  want=${floor#*:}
  [[ "$have" == unlimited || ("$want" != unlimited && "$have" =~ ^[0-9]+$ && "$have" -ge "$want") ]] ||
    die "the caller's limit ${floor%%:*} is too low and cannot be raised: $have"
done
unset limits floor have want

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
  local real dir owner mode listing
  local -a dirs=()
  real=$(physical_path "$1") || return 1
  dir=${real%/*}
  while :; do
    [[ -n "$dir" ]] || dir=/
    if [[ -e "$dir" || -L "$dir" ]]; then
      [[ -d "$dir" && ! -L "$dir" ]] || return 1
      dirs+=("$dir")
    fi
    [[ "$dir" != / ]] || break
    dir=${dir%/*}
  done
  listing=$(stat -c '%u %a' -- "${dirs[@]}") || return 1
  [[ $(wc -l <<<"$listing") -eq ${#dirs[@]} ]] || return 1
  while read -r owner mode; do
    [[ "$owner" == 0 || "$owner" == "$EUID" ]] || return 1
    (((8#$mode & 01000) != 0 || (8#$mode & 022) == 0)) || return 1
  done <<<"$listing"
  printf '%s\n' "$real"
}
RUN_DIR=$(trusted_location "$RUN_DIR") || die "run directory is not in a place only root controls: $RUN_DIR"
LOG_FILE=$(trusted_location "$LOG_FILE") || die "log file is not in a place only root controls: $LOG_FILE"
PID_FILE="$RUN_DIR/sing-box.pid"
RUNTIME="$RUN_DIR/sing-box"
RUNTIME_CONFIG="$RUN_DIR/config.json"
RUNTIME_CACHE="$RUN_DIR/cache.db"
RUNTIME_RULE_SETS="$RUN_DIR/rule-sets"
LOCK="$RUN_DIR/lock"
STAGE=""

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
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# True while the process exists and is not a zombie.
alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [[ -n "$stat" && "$stat" != Z* && "$stat" != X* ]]
}

# Every live root process of this mount namespace that runs the run
# directory's copy of sing-box, whether or not the pid file names it (a copy
# replaced by a later start shows as deleted). Another namespace's run
# directory of the same name is not ours.
runtime_pids() {
  local p
  find /proc -mindepth 2 -maxdepth 2 -name exe \( -lname "$RUNTIME" -o -lname "$RUNTIME (deleted)" \) \
    -printf '%h\n' 2>/dev/null | while IFS= read -r p; do
    if [[ "$p/ns/mnt" -ef /proc/self/ns/mnt && -O "$p" ]] && alive "${p#/proc/}"; then echo "${p#/proc/}"; fi
  done
}

# One start or stop at a time per run directory: a lock on a file only root
# writes, released by the kernel when its holder ends however it ends. sing-box
# does not inherit it. A lock left as a symbolic link by an older helper goes.
acquire_lock() {
  [[ ! -L "$LOCK" ]] || rm -f -- "$LOCK"
  exec {LOCK_FD}>>"$LOCK" || die "cannot open the lock $LOCK"
  flock -w "$LOCK_WAIT_SECONDS" "$LOCK_FD" || die "another start or stop is still running (lock $LOCK)"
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

# Copies the file at <path> to <dest>, a new file, as root. Every directory
# on the way is entered only when it is no link, and only when the one
# entered is the one checked; the file itself is opened once, without
# following a link, without waiting for a writer and without taking a
# terminal, and only on that descriptor is it checked to be a regular file
# of the account <uid> within <cap> bytes and then read, exactly its bytes. No
# name is looked up twice. Exits 9 for a path that is not plain, 10 for a
# link on the way, 3 for a link, 4 when absent, 5 for another kind of file,
# 6 for another owner, 7 when too large, 8 when it changed while read, 1 on
# any other failure.
# shellcheck disable=SC2016
TAKE_BY_DESCRIPTOR='
use strict;
use Fcntl qw(O_RDONLY O_NOFOLLOW O_NONBLOCK O_NOCTTY O_WRONLY O_CREAT O_EXCL S_ISREG);
use Errno qw(ELOOP ENOENT);
my ($path, $dest, $cap, $uid) = @ARGV;
exit 9 unless $path =~ m{^/.};
my @parts = split m{/}, substr($path, 1), -1;
exit 9 if grep { $_ eq "" || $_ eq "." || $_ eq ".." } @parts;
my $name = pop @parts;
chdir "/" or exit 1;
for my $part (@parts) {
  my @seen = lstat($part) or exit 4;
  exit 10 if -l _;
  exit 4 unless -d _;
  chdir $part or exit 4;
  my @here = stat(".") or exit 1;
  exit 8 unless $here[0] == $seen[0] && $here[1] == $seen[1];
}
sysopen(my $in, $name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)
  or exit($! == ELOOP ? 3 : $! == ENOENT ? 4 : 1);
my @st = stat($in) or exit 1;
exit 5 unless S_ISREG($st[2]);
exit 6 unless $st[4] == $uid;
exit 7 if $st[7] > $cap;
sysopen(my $out, $dest, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600) or exit 1;
my ($total, $buf) = (0, "");
while (1) {
  my $n = sysread($in, $buf, 65536);
  exit 1 unless defined $n;
  last if $n == 0;
  $total += $n;
  exit 8 if $total > $st[7];
  my $off = 0;
  while ($off < $n) {
    my $w = syswrite($out, $buf, $n - $off, $off);
    exit 1 unless defined $w;
    $off += $w;
  }
}
exit 8 unless $total == $st[7];
close($out) or exit 1;
exit 0;
'

# Takes a file the invoking account named into <dest> (above). Messages name
# the path only, never anything read from the file.
take_user_file() {
  local what=$1 path=$2 dest=$3 cap=$4 status=0
  [[ "$path" == /* ]] || die "$what needs an absolute path: $path"
  perl -e "$TAKE_BY_DESCRIPTOR" -- "$path" "$dest" "$cap" "$INVOKER_UID" || status=$?
  ((status == 0)) || rm -f -- "$dest"
  case "$status" in
    0) ;;
    3) die "$what is a symbolic link: $path" ;;
    4) die "$what not found: $path" ;;
    5) die "$what is not a regular file: $path" ;;
    6) die "$what is not owned by the account that runs the VPN: $path" ;;
    7) die "$what is larger than $cap bytes: $path" ;;
    8) die "$what changed while it was read: $path" ;;
    9) die "$what path is not plain: $path" ;;
    10) die "$what is reached through a symbolic link: $path" ;;
    *) die "cannot read the $what: $path" ;;
  esac
}

inside() {
  [[ "$1" == "$2" || "$1" == "$2"/* ]]
}

# Checks the copied configuration and writes the form sing-box gets: jq's own
# serialisation, so duplicate keys are gone and what was checked is what runs.
# Only the keys and kinds the client writes are allowed, matched exactly
# (sing-box itself reads keys regardless of case); listeners stay on loopback
# and off the privileged ports; the control API needs a secret; no text holds
# a control character (sing-box stores tags in its cache and logs them). A
# file path holds no "$", "{" or "}" (sing-box expands some of them), yet
# none is used as written: the cache file is the run directory's own, and each
# local rule set, which must lie in the runtime tree (the configuration's own
# directory), is copied like the configuration into the run directory and
# named there.
check_config() {
  local raw=$1 conf=$2 listing="$2.paths" tree_dir kind index value ext copy size used=0 cap
  local -a refusals=() rule_sets=() renamed=()
  jq -s 'if length == 1 and (.[0] | type) == "object" then .[0] else error("not one object") end' "$raw" \
    >"$conf" 2>/dev/null || die "configuration is not a JSON object: $CONFIG"
  tree_dir=$(dirname -- "$CONFIG")
  if ! jq -j '
    def seg: if type == "number" then tostring elif test("^[A-Za-z0-9_-]+$") then . else @json end;
    def name($p): $p | map(seg) | join(".");
    def refuse($m): ["refuse", "", "configuration " + $m];
    def control: explode | any(. < 32 or (. >= 127 and . < 160));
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
          elif (.secret | type) != "string" or (.secret | length) < 32 then
            refuse("control API needs a secret of at least 32 characters: experimental.clash_api.secret")
          else empty end ),
      ( paths(type == "string") as $p
        | select($doc | getpath($p) | control)
        | refuse("value holds a control character: " + name($p)) ),
      ( paths(type == "string") as $p
        | ($p | map(strings) | last) as $k
        | select($k != null and ($k | test("(path|directory|output)$")))
        | ($doc | getpath($p)) as $v
        | if ($v | contains("$")) then refuse("path holds \"$\": " + name($p))
          elif ($v | test("[{}]")) then refuse("path holds \"{\" or \"}\": " + name($p))
          elif $p == ["experimental", "cache_file", "path"] then empty
          elif ($p | length) == 4 and $p[0] == "route" and $p[1] == "rule_set" then ["rule_set", ($p[2] | tostring), $v]
          # An outbound transport path is an HTTP request path, not a file.
          elif ($p | length) == 4 and $p[0] == "outbounds" and $p[2] == "transport" then empty
          else refuse("path is not allowed: " + name($p)) end )
    | .[0] + "\u0000" + .[1] + "\u0000" + .[2] + "\u0000"' "$conf" >"$listing" 2>/dev/null; then
    die "cannot check the configuration: $CONFIG"
  fi
  while IFS= read -r -d '' kind && IFS= read -r -d '' index && IFS= read -r -d '' value; do
    case "$kind" in
      refuse) refusals+=("$value") ;;
      rule_set) rule_sets+=("$index" "$value") ;;
      *) die "cannot check the configuration: $CONFIG" ;;
    esac
  done <"$listing"
  ((${#refusals[@]} == 0)) || die "${refusals[0]}"

  # Root's own copy of each local rule set, as the configuration names it.
  mkdir -m 700 -- "$STAGE/rule-sets" || die "cannot stage the rule sets"
  set -- "${rule_sets[@]}"
  while (($# >= 2)); do
    index=$1 value=$2
    shift 2
    { [[ "$value" == /* ]] && inside "$value" "$tree_dir"; } ||
      die "configuration rule set leaves the runtime directories: $value"
    case "$value" in *.srs) ext=.srs ;; *.json) ext=.json ;; *) ext="" ;; esac
    copy="rule-sets/$index$ext"
    cap=$((MAX_RULE_SETS_BYTES - used))
    ((cap <= MAX_RULE_SET_BYTES)) || cap=$MAX_RULE_SET_BYTES
    take_user_file "sing-box rule set" "$value" "$STAGE/$copy" "$cap"
    size=$(stat -c %s -- "$STAGE/$copy") || die "cannot stage the rule sets"
    used=$((used + size))
    renamed+=("$index" "$RUN_DIR/$copy")
  done
  if ! jq --arg cache "$RUNTIME_CACHE" '
    (if (.experimental.cache_file | type) == "object" then .experimental.cache_file.path = $cache else . end)
    | reduce range(0; $ARGS.positional | length; 2) as $k
        (.; .route.rule_set[$ARGS.positional[$k] | tonumber].path = $ARGS.positional[$k + 1])' \
    "$conf" --args "${renamed[@]}" >"$conf.named"; then
    die "cannot name the run directory's files in the configuration"
  fi
  mv -f -- "$conf.named" "$conf" || die "cannot name the run directory's files in the configuration"
}

# Ends every sing-box of the run directory: asked first, then killed.
do_stop() {
  local -a pids
  local i
  mapfile -t pids < <(runtime_pids)
  if ((${#pids[@]} == 0)); then
    rm -f -- "$PID_FILE"
    echo "sing-box is not running"
    return 0
  fi
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for ((i = 0; i < STOP_WAIT_STEPS; i++)); do
    mapfile -t pids < <(runtime_pids)
    ((${#pids[@]} > 0)) || break
    sleep 0.1
  done
  if ((${#pids[@]} > 0)); then
    kill -KILL "${pids[@]}" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
      mapfile -t pids < <(runtime_pids)
      ((${#pids[@]} > 0)) || break
      sleep 0.1
    done
  fi
  ((${#pids[@]} == 0)) || die "sing-box (pid ${pids[*]}) did not exit"
  rm -f -- "$PID_FILE"
  echo "sing-box stopped"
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
  { rm -rf -- "$RUNTIME_RULE_SETS" && mv -f -- "$STAGE/rule-sets" "$RUNTIME_RULE_SETS"; } ||
    die "cannot install the rule sets"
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
  # reach the values it expands. It gets the usual job-control signals back
  # and not the lock.
  (
    trap - TSTP TTIN TTOU
    exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$RUN_DIR" LANG=C \
      nohup "$RUNTIME" run -c "$RUNTIME_CONFIG" -D "$RUN_DIR" >>"$LOG_FILE" 2>&1 </dev/null {LOCK_FD}>&-
  ) &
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
