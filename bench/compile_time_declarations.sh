#!/usr/bin/env bash
# Times g++ -O2 on one source file of N declarations of each kind (default 10,000): plain tests,
# fixture tests, tables of cases (four rows each) and typed tests (two types each), each body with
# one check; plain_rows is a plain test that builds and checks the same rows as a table (the cost
# of the rows without the table). Reports the object's size and its static-initialisation code
# (there should be none: every kind of declaration is constant data). The times are the
# compiler's elapsed and user CPU seconds; on a busy machine compare the latter.
#   Usage: bench/compile_time_declarations.sh [N] [kind...]
#   kinds: plain fixture table plain_rows typed
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-10000}
shift || true
kinds=("$@")
if [[ ${#kinds[@]} -eq 0 ]]; then
    kinds=(plain fixture table plain_rows typed)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declaration() {
    local i=$1
    case $2 in
        plain) echo "KESTRO_TEST(test_$i) { KESTRO_ASSERT_EQ($i + 1, $((i + 1))); }" ;;
        plain_rows)
            echo "static std::vector<int> rows_$i() { return {$i, $((i + 1)), $((i + 2)), $((i + 3))}; }"
            echo "KESTRO_TEST(test_$i) { for (int row : rows_$i()) { KESTRO_ASSERT_EQ(row + 1, 1 + row); } }"
            ;;
        fixture) echo "KESTRO_TEST_F(Base, test_$i) { KESTRO_ASSERT_EQ(base + $i, $((i + 1))); }" ;;
        table)
            echo "static std::vector<int> rows_$i() { return {$i, $((i + 1)), $((i + 2)), $((i + 3))}; }"
            echo "KESTRO_TEST_TABLE(test_$i, rows_$i, int row) { KESTRO_ASSERT_EQ(row + 1, 1 + row); }"
            ;;
        typed) echo "KESTRO_TEST_TYPED(test_$i, Widths) { KESTRO_ASSERT_EQ(T($i) + 1, $((i + 1))); }" ;;
    esac
}

for kind in "${kinds[@]}"; do
    {
        echo '#include <cstdint>'
        echo '#include <vector>'
        echo '#include "kestro/checks.hpp"'
        echo '#include "kestro/fixtures.hpp"'
        echo '#include "kestro/tables.hpp"'
        echo 'namespace generated::many {'
        echo 'struct Base { int base = 1; };'
        echo 'using Widths = kestro::runner::TypeList<kestro::runner::Typed<std::int32_t, "i32">,'
        echo '                                        kestro::runner::Typed<std::int64_t, "i64">>;'
        for ((i = 0; i < n; i++)); do
            declaration "$i" "$kind"
        done
        echo '}'
    } >"$work/$kind.cpp"
    TIMEFORMAT="%R %U"
    times=$({ time ${CXX:-g++} -std=c++23 -O2 -Iinclude -c "$work/$kind.cpp" -o "$work/$kind.o"; } 2>&1)
    read -r elapsed user <<<"$times"
    size=$(stat -c %s "$work/$kind.o")
    init=$(nm "$work/$kind.o" | grep -c -E '_GLOBAL__sub_I|__static_initialization' || true)
    echo "$kind: declarations: $n  compile: ${elapsed}s (user ${user}s)  object: $size bytes  static-initialisation functions: $init"
done
