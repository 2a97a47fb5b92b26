# Shared by the GUI benchmarks: a private Xvfb display, scratch per-user
# directories and the helper programs, built into the build directory.
set -euo pipefail
: "${TARV_BUILD_DIR:=build-release}"
BENCH_GUI_DIR="$TARV_BUILD_DIR/bench-gui"
CLIENT="$TARV_BUILD_DIR/src/tarv"
mkdir -p "$BENCH_GUI_DIR"
if [[ ! -x "$BENCH_GUI_DIR/map_timer" || bench/gui/map_timer.c -nt "$BENCH_GUI_DIR/map_timer" ]]; then
  cc -O2 -o "$BENCH_GUI_DIR/map_timer" bench/gui/map_timer.c $(pkg-config --cflags --libs x11)
fi
if [[ ! -x "$BENCH_GUI_DIR/bare_webview" || bench/gui/bare_webview.c -nt "$BENCH_GUI_DIR/bare_webview" ]]; then
  cc -O2 -o "$BENCH_GUI_DIR/bare_webview" bench/gui/bare_webview.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi
# The page both windows show: the built front end, else the static entry page.
PAGE_DIR=frontend/dist
[[ -f "$PAGE_DIR/index.html" ]] || PAGE_DIR=resources/entry

SCRATCH=$(mktemp -d /tmp/tarv-bench-XXXXXX)
for d in home cache data config run; do mkdir -m 700 "$SCRATCH/$d"; done
export HOME="$SCRATCH/home" XDG_CACHE_HOME="$SCRATCH/cache" XDG_DATA_HOME="$SCRATCH/data"
export XDG_CONFIG_HOME="$SCRATCH/config" XDG_RUNTIME_DIR="$SCRATCH/run"
if [[ $(id -u) -eq 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

XVFB_PID=""
for _ in $(seq 20); do
  n=$((RANDOM % 700 + 200))
  [[ -e /tmp/.X$n-lock ]] && continue
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do [[ -S /tmp/.X11-unix/X$n ]] && break; sleep 0.05; done
  if [[ -S /tmp/.X11-unix/X$n ]] && kill -0 "$XVFB_PID" 2>/dev/null; then export DISPLAY=":$n"; break; fi
  kill "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=""
done
[[ -n "$XVFB_PID" ]] || { echo "no Xvfb display"; exit 1; }
trap 'kill "$XVFB_PID" 2>/dev/null || true; rm -rf "$SCRATCH"' EXIT

median() { sort -n | awk '{a[NR]=$1} END {if (NR==0) print "nan"; else print a[int((NR+1)/2)]}'; }
