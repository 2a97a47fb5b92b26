#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs the bridge fuzzer for the
# given number of seconds (default 60). A finding exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
dir=build-fuzz
# libstdc++ 12 gates <expected> on a concepts level clang 16 implements but
# does not advertise.
flags="-D__cpp_concepts=202002L -Wno-macro-redefined -fsanitize=address,undefined -fsanitize=fuzzer-no-link"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DTARV_FUZZ=ON -DTARV_BUILD_GUI=OFF -DTARV_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --target fuzz_ipc -j"$(nproc)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp tests/fuzz/corpus/ipc/* "$work/"
ASAN_OPTIONS=detect_leaks=0 "$dir/tests/fuzz/fuzz_ipc" -max_total_time="$seconds" -timeout=20 \
  -rss_limit_mb=4096 -dict=tests/fuzz/ipc.dict -print_final_stats=1 "$work"
