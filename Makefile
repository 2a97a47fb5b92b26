# The two commands that matter: `make run` and `make test`. Both install what
# is missing first.
.PHONY: deps build run test bench asan tsan fuzz demo clean

deps:
	@bash scripts/install-deps.sh

# The client embeds the built front end, so a build makes it first.
build: deps
	@bash scripts/test.d/10-frontend-build.sh
	@bash scripts/build.sh

run: deps
	@bash scripts/run.sh

test: deps
	@bash scripts/test.sh

# The benchmark build talks only to loopback: every outside endpoint names
# 127.0.0.1:18479, where bench/gui/bench_backend.py answers (or nothing does).
BENCH_LOOPBACK := http://127.0.0.1:18479
bench: deps
	@bash scripts/test.d/10-frontend-build.sh >/dev/null
	@TARV_BUILD_DIR=build-release TARV_BUILD_TYPE=Release TARV_CMAKE_ARGS="$${TARV_CMAKE_ARGS:-} -DTARV_AUTOMATION=ON \
	  -DTARV_BACKEND_BASE_URL=$(BENCH_LOOPBACK) -DTARV_AVATAR_BASE_URL=$(BENCH_LOOPBACK)/avatar \
	  -DTARV_DOWNLOAD_PREFIX=$(BENCH_LOOPBACK)/DeskTop-SingBox -DTARV_DELAY_TEST_URL=$(BENCH_LOOPBACK)/generate_204 \
	  -DTARV_IP_LOOKUP_URL_PREFIX=$(BENCH_LOOPBACK)/ip/?ip= -DTARV_IPV6_LOOKUP_URL=$(BENCH_LOOPBACK)/ipv6" \
	  bash scripts/build.sh
	@bash scripts/bench.sh build-release

# The sanitizer builds run the native suites as make test does (a test build,
# in a namespace of loopback only).
asan: deps
	@TARV_BUILD_DIR=build-asan TARV_BUILD_TYPE=Debug TARV_CMAKE_ARGS="-DTARV_SANITIZE=address -DTARV_EMBED_FRONTEND=OFF" \
	  TARV_CTEST_TIMEOUT=1800 bash scripts/test.d/20-native.sh

tsan: deps
	@TARV_BUILD_DIR=build-tsan TARV_BUILD_TYPE=Debug TARV_CMAKE_ARGS="-DTARV_SANITIZE=thread -DTARV_EMBED_FRONTEND=OFF" \
	  TARV_CTEST_TIMEOUT=1800 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" bash scripts/test.d/20-native.sh

# The client against the standalone fakes on this display, with a demo account.
demo: deps
	@bash scripts/demo.sh

# FUZZ_SECONDS=60 make fuzz
fuzz: deps
	@bash scripts/fuzz.sh $${FUZZ_SECONDS:-60}

clean:
	rm -rf build build-release build-asan build-tsan build-fuzz build-e2e
