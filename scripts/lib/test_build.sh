# shellcheck shell=bash
# Sourced by the scripts that build and run the native suites (make test,
# make asan, make tsan). A test build reaches nothing but loopback: every
# outside endpoint names port 9 on 127.0.0.1, where nothing listens (the
# tests point the settings at their own fakes), so no default ever makes a
# name look-up. The benchmark programs are not built: make test runs none.
# shellcheck disable=SC2034  # read by the scripts that source this
TARV_NOWHERE=http://127.0.0.1:9
TARV_TEST_BUILD_ARGS=(-DTARV_BUILD_BENCH=OFF
  "-DTARV_BACKEND_BASE_URL=$TARV_NOWHERE" "-DTARV_AVATAR_BASE_URL=$TARV_NOWHERE/avatar"
  "-DTARV_DOWNLOAD_PREFIX=$TARV_NOWHERE/DeskTop-SingBox" "-DTARV_DELAY_TEST_URL=$TARV_NOWHERE/generate_204"
  "-DTARV_IP_LOOKUP_URL_PREFIX=$TARV_NOWHERE/ip/?ip=" "-DTARV_IPV6_LOOKUP_URL=$TARV_NOWHERE/ipv6?format=json")
