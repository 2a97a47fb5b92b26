# shellcheck shell=bash
# Sourced by the build scripts: with ccache installed, every build directory
# (the plain, end-to-end and benchmark builds compile the same sources with
# other build settings) shares one compiler cache.
# shellcheck disable=SC2034  # read by the scripts that source this
TARV_LAUNCHER_ARGS=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  # Builds with debug information would otherwise hash their own directory
  # and never share an object.
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  TARV_LAUNCHER_ARGS=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
