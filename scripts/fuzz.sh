#!/usr/bin/env bash
# Runs one fuzz target (from fuzz/) for a while: scripts/fuzz.sh NAME [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
name=${1:?usage: scripts/fuzz.sh NAME [SECONDS]}
seconds=${2:-60}
source "$top/scripts/deps.sh"
install_dependencies
dir=${TAVRO_BUILD_ROOT:-$top/build}/sanitize
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=address -DTAVRO_BUILD_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target "$name"
corpus=$dir/corpus/$name
mkdir -p "$corpus"
exec "$(find "$dir/fuzz" -type f -executable -name "$name" | head -n1)" -max_total_time="$seconds" "$corpus"
