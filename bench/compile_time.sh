#!/usr/bin/env bash
# Times g++ -O2 on one source file that declares N tests with KESTRO_TEST (default 10,000), and
# reports the object's size and its static-initialisation code (there should be none: the
# declarations are constant data). Usage: bench/compile_time.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
    echo '#include "kestro/declarations.hpp"'
    echo '#include "kestro/checks.hpp"'
    echo 'namespace generated::many {'
    for ((i = 0; i < n; i++)); do
        echo "KESTRO_TEST(test_$i) { KESTRO_ASSERT_EQ($i + 1, $((i + 1))); }"
    done
    echo '}'
} >"$work/many.cpp"
start=$(date +%s%N)
${CXX:-g++} -std=c++23 -O2 -Iinclude -c "$work/many.cpp" -o "$work/many.o"
end=$(date +%s%N)
seconds=$(awk "BEGIN { printf \"%.2f\", ($end - $start) / 1e9 }")
size=$(stat -c %s "$work/many.o")
init=$(nm -S --size-sort "$work/many.o" | grep -c -E '_GLOBAL__sub_I|__static_initialization' || true)
echo "tests: $n  compile: ${seconds}s  object: $size bytes  static-initialisation functions: $init"
