#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number
# of seconds (default 60) from its seed corpus and dictionary. A finding
# stops the run with a non-zero exit; its input is kept in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
dir=build-fuzz
targets=(ipc login_data url render)
# libstdc++ 12 gates <expected> on a concepts level clang 16 implements but
# does not advertise.
flags="-D__cpp_concepts=202002L -Wno-macro-redefined -fsanitize=address,undefined -fsanitize=fuzzer-no-link"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DTARV_FUZZ=ON -DTARV_BUILD_GUI=OFF -DTARV_BUILD_BENCH=OFF ${TARV_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" --target "${targets[@]/#/fuzz_}" -j"${FUZZ_JOBS:-$(nproc)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$dir/findings"
# The targets reach code that fetches from addresses in their input: they run
# in a network namespace of their own, with no interface up, so no input can
# send anything anywhere.
if unshare --net true 2>/dev/null; then
  isolate=(unshare --net)
elif unshare --net --map-root-user true 2>/dev/null; then
  isolate=(unshare --net --map-root-user)
else
  echo "[fuzz] cannot create a private network namespace (unshare --net); not fuzzing" >&2
  exit 1
fi
for t in "${targets[@]}"; do
  echo "[fuzz] $t for ${seconds}s"
  mkdir -p "$work/$t"
  cp tests/fuzz/corpus/"$t"/* "$work/$t/"
  # -close_fd_mask=1: the client's log lines would drown libFuzzer's own.
  args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 -close_fd_mask=1
        -artifact_prefix="$dir/findings/$t-")
  [[ -f tests/fuzz/$t.dict ]] && args+=(-dict="tests/fuzz/$t.dict")
  # UBSan findings are fatal so they count as findings, not as log lines.
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "${isolate[@]}" "$dir/tests/fuzz/fuzz_$t" "${args[@]}" "$work/$t"
done
