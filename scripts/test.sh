#!/usr/bin/env bash
# Builds everything and runs every test, twice: a plain build, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer (with clang, which also builds the fuzz
# targets and runs each for a bounded number of inputs). TAVRO_TSAN=1 adds a third build
# under ThreadSanitizer for the threaded tests (label "threaded").
#
# On a fresh Debian 12 machine, as root, it first installs the packages it needs
# (scripts/packages.txt). Exit status is non-zero on any failure.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
build_root=${TAVRO_BUILD_ROOT:-$top/build}

# shellcheck source=scripts/deps.sh
source "$top/scripts/deps.sh"
install_dependencies

source "$top/scripts/test-env.sh"

run_suite() { # name, ctest label filter (or empty), build target (or empty: all), cmake options...
  local name=$1 label=$2 target=$3; shift 3
  local dir=$build_root/$name
  echo "=== build: $name"
  cmake -S "$top" -B "$dir" -G "Unix Makefiles" "$@" > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  local targets=()
  [ -n "$target" ] && targets=(--target "$target")
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
  echo "=== tests: $name"
  local filter=()
  [ -n "$label" ] && filter=(-L "$label")
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 "${filter[@]}")
}

mkdir -p "$build_root"
status=0
run_suite plain "" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
run_suite sanitize "" "" -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=address -DTAVRO_BUILD_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ || status=1
if [ "${TAVRO_TSAN:-0}" = 1 ]; then
  # Only the programs of the threaded tests: the rest would be built for nothing.
  run_suite tsan threaded threaded_tests -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=thread \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ || status=1
fi

if [ $status -ne 0 ]; then
  echo "FAILED"
else
  echo "all test suites passed"
fi
exit $status
