#!/usr/bin/env bash
# Builds the benchmarks (release) and runs each bench/ program; extra arguments go to
# every benchmark program (e.g. --benchmark_filter=Codec).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/deps.sh"
install_dependencies
source "$top/scripts/test-env.sh"
dir=${TAVRO_BUILD_ROOT:-$top/build}/bench
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTAVRO_BUILD_BENCH=ON > /dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}"
status=0
for program in $(find "$dir/bench" -type f -executable -name 'bench_*' | sort); do
  echo "=== $(basename "$program")"
  "$program" "$@" || status=1
done
exit $status
