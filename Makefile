# The two commands that matter: `make run` and `make test`. Both install what
# is missing first.
.PHONY: deps build run test bench asan tsan fuzz demo clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@bash scripts/build.sh

run: deps
	@bash scripts/run.sh

test: deps
	@bash scripts/test.sh

bench: deps
	@TARV_BUILD_DIR=build-release TARV_BUILD_TYPE=Release bash scripts/build.sh
	@bash scripts/bench.sh build-release

asan: deps
	@TARV_BUILD_DIR=build-asan TARV_BUILD_TYPE=Debug TARV_CMAKE_ARGS="-DTARV_SANITIZE=address -DTARV_BUILD_BENCH=OFF" bash scripts/build.sh
	@ctest --test-dir build-asan --output-on-failure -j$$(nproc) --timeout 1800

tsan: deps
	@TARV_BUILD_DIR=build-tsan TARV_BUILD_TYPE=Debug TARV_CMAKE_ARGS="-DTARV_SANITIZE=thread -DTARV_BUILD_BENCH=OFF" bash scripts/build.sh
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir build-tsan --output-on-failure -j$$(nproc) --timeout 1800

# The client against the standalone fakes on this display, with a demo account.
demo: deps
	@bash scripts/demo.sh

# FUZZ_SECONDS=60 make fuzz
fuzz: deps
	@bash scripts/fuzz.sh $${FUZZ_SECONDS:-60}

clean:
	rm -rf build build-release build-asan build-tsan build-fuzz build-e2e
