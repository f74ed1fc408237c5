#!/usr/bin/env bash
# Times g++ -O2 on one source file that declares N tests (default 10,000), each with one check of
# the given kind (default assert_eq), and reports the object's size and its static-initialisation
# code (there should be none: the declarations are constant data).
#   Usage: bench/compile_time.sh [N] [kind...]
#   kinds: plain (empty bodies), assert_eq, expect_eq, compare (LT), near (on constants, which
#          the compiler folds), eq_call, streq_call (on values the compiler cannot see), streq,
#          string_eq, call (a call of a function that may throw, unchecked), throws,
#          throws_what, no_throw (checks on that call), message (assert_eq with a message),
#          enums (each test with an enumeration of its own, compared and so printable by name),
#          all (every kind, one after the other)
# The times are the compiler's elapsed and user CPU seconds; on a busy machine compare the latter.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-10000}
shift || true
kinds=("$@")
if [[ ${#kinds[@]} -eq 0 ]]; then
    kinds=(assert_eq)
elif [[ ${kinds[0]} == all ]]; then
    kinds=(plain assert_eq expect_eq compare near eq_call streq streq_call string_eq call throws
           throws_what no_throw message enums)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

body() {
    local i=$1
    case $2 in
        plain) ;;
        assert_eq) echo "KESTRO_ASSERT_EQ($i + 1, $((i + 1)));" ;;
        expect_eq) echo "KESTRO_EXPECT_EQ($i + 1, $((i + 1)));" ;;
        compare) echo "KESTRO_ASSERT_LT($i, $((i + 1)));" ;;
        near) echo "KESTRO_ASSERT_NEAR($i * 0.5, $i / 2.0, 1e-9);" ;;
        streq) echo "KESTRO_ASSERT_STREQ(\"t$i\", \"t$i\");" ;;
        string_eq) echo "KESTRO_ASSERT_EQ(std::string(\"t$i\"), \"t$i\");" ;;
        eq_call) echo "KESTRO_ASSERT_EQ(value_of($i), $i);" ;;
        streq_call) echo "KESTRO_ASSERT_STREQ(name_of($i), \"t$i\");" ;;
        call) echo "may_throw($i);" ;;
        throws) echo "KESTRO_ASSERT_THROWS(may_throw($i), std::out_of_range);" ;;
        throws_what) echo "KESTRO_ASSERT_THROWS(may_throw($i), std::out_of_range, \"range\");" ;;
        no_throw) echo "KESTRO_ASSERT_NO_THROW(may_throw($i));" ;;
        message) echo "KESTRO_ASSERT_EQ($i + 1, $((i + 1)), \"test {}\", $i);" ;;
        enums) echo "KESTRO_ASSERT_EQ(E$i::b, E$i::b);" ;;
        *)
            echo "unknown kind: $2" >&2
            exit 2
            ;;
    esac
}

for kind in "${kinds[@]}"; do
    {
        echo '#include <stdexcept>'
        echo '#include <string>'
        echo '#include "kestro/declarations.hpp"'
        echo '#include "kestro/checks.hpp"'
        echo 'void may_throw(int);'
        echo 'int value_of(int);'
        echo 'const char* name_of(int);'
        echo 'namespace generated::many {'
        for ((i = 0; i < n; i++)); do
            [[ $kind == enums ]] && echo "enum class E$i { a, b, c };"
            echo "KESTRO_TEST(test_$i) { $(body "$i" "$kind") }"
        done
        echo '}'
    } >"$work/many.cpp"
    TIMEFORMAT='%R %U'
    times=$({ time ${CXX:-g++} -std=c++23 -O2 -Iinclude -I. -c "$work/many.cpp" -o "$work/many.o"; } 2>&1)
    read -r seconds user <<<"$times"
    size=$(stat -c %s "$work/many.o")
    init=$(nm -S --size-sort "$work/many.o" | grep -c -E '_GLOBAL__sub_I|__static_initialization' || true)
    echo "tests: $n  kind: $kind  compile: ${seconds}s (user ${user}s)  object: $size bytes  static-initialisation functions: $init"
done
