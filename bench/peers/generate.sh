#!/usr/bin/env bash
# Writes the benchmark suites' sources for each framework into DIR/<framework>/<suite>/: the same
# test bodies written the way each framework declares tests. A file whose text is unchanged is
# left alone, so rebuilds only compile what changed. Usage: bench/peers/generate.sh DIR
set -euo pipefail
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)  # the copy below runs in the staging folder
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

awk -v dir="$staging" '
function header(fw) {
    if (fw == "kestro") return "#include \"kestro/kestro.hpp\"\n#include \"workload.hpp\"\nnamespace suite {\n"
    if (fw == "gtest") return "#include <gtest/gtest.h>\n#include \"workload.hpp\"\n"
    if (fw == "catch2") return "#include <catch2/catch.hpp>\n#include \"workload.hpp\"\n"
    return "#include <doctest/doctest.h>\n#include \"workload.hpp\"\n"
}
function footer(fw) { return fw == "kestro" ? "}  // namespace suite\n" : "" }
# The checks of a body: eq or ne of two operands, or none.
function check(fw, op, a, b) {
    if (op == "") return ""
    if (fw == "kestro") return sprintf("KESTRO_ASSERT_%s(%s, %s);", toupper(op), a, b)
    if (fw == "gtest") return sprintf("EXPECT_%s(%s, %s);", toupper(op), a, b)
    return sprintf("CHECK(%s %s %s);", a, op == "eq" ? "==" : "!=", b)
}
function test_case(fw, name, body) {
    if (fw == "kestro") return sprintf("KESTRO_TEST(%s) { %s }\n", name, body)
    if (fw == "gtest") return sprintf("TEST(Suite, %s) { %s }\n", name, body)
    return sprintf("TEST_CASE(\"%s\") { %s }\n", name, body)
}
function body(fw, suite, i) {
    if (suite == "one" || suite ~ /^trivial/) return check(fw, "eq", i " + 1", i + 1)
    if (suite == "cpu500") return check(fw, "ne", "bench_work::arithmetic(" i ")", "0u")
    if (suite == "sleep100") return "bench_work::sleep_20ms();"
    if (suite == "print64k") return "bench_work::print_kib(64);"
    if (suite == "print1m") return "bench_work::print_kib(1024);"
    return "bench_work::print_kib(1);"
}
function suite_file(fw, suite, file, first, count,    text, i) {
    text = header(fw)
    for (i = first; i < first + count; i++) text = text test_case(fw, sprintf("t%05d", i), body(fw, suite, i))
    text = text footer(fw)
    path = dir "/" fw "/" suite "/" file
    printf "%s", text > path
    close(path)
}
BEGIN {
    split("kestro gtest catch2 doctest", frameworks, " ")
    for (k = 1; k <= 4; k++) {
        fw = frameworks[k]
        n = split("one trivial10k cpu500 sleep100 print200 print64k print1m", suites, " ")
        for (s = 1; s <= n; s++) system("mkdir -p " dir "/" fw "/" suites[s])
        suite_file(fw, "one", "tests.cpp", 0, 1)
        for (f = 0; f < 40; f++) suite_file(fw, "trivial10k", sprintf("tests%02d.cpp", f), f * 250, 250)
        suite_file(fw, "cpu500", "tests.cpp", 0, 500)
        suite_file(fw, "sleep100", "tests.cpp", 0, 100)
        suite_file(fw, "print200", "tests.cpp", 0, 200)
        suite_file(fw, "print64k", "tests.cpp", 0, 1000)
        suite_file(fw, "print1m", "tests.cpp", 0, 100)
    }
    # The scale suites, kestro alone: the trivial body 1,000 and 100,000 times.
    system("mkdir -p " dir "/kestro/trivial1k " dir "/kestro/trivial100k")
    for (f = 0; f < 4; f++) suite_file("kestro", "trivial1k", sprintf("tests%02d.cpp", f), f * 250, 250)
    for (f = 0; f < 40; f++) suite_file("kestro", "trivial100k", sprintf("tests%02d.cpp", f), f * 2500, 2500)
}'

# Only changed files replace the previous ones (their times decide what the build compiles).
cd "$staging"
find . -type f | while read -r file; do
    mkdir -p "$out/$(dirname "$file")"
    cmp -s "$file" "$out/$file" || cp "$file" "$out/$file"
done
