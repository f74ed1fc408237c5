#!/usr/bin/env bash
# The GoogleTest selection of scripts/test-gtest-suites (GoogleTest's samples 1-8 and GoogleMock's
# own tests, tests/gtest_suites) run three ways, best wall time of N runs each:
#   kestro     every *_kestro executable (kestro::gtest_main: a process per test from the fork
#              server, --test-threads THREADS), one after the other
#   serial     every *_gtest executable (GTest::gtest_main: all tests in one process, one at a time)
#   ctest      ctest -j THREADS over gtest_discover_tests of the *_gtest executables (a fresh
#              process per test, each started by ctest)
# and the ratios, with the machine's load from uptime before and after.
#   bench/gtest_suites.sh [repetitions [threads]]   default: 3, nproc
# Needs kestro built in build/ (make build); the suites are built in build/gtest_suites.
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-3}
threads=${2:-$(nproc)}
suites=build/gtest_suites
[ -f build/kestroConfig.cmake ] || { echo "build kestro in build/ first" >&2; exit 1; }
cmake -S tests/gtest_suites -B "$suites" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -Dkestro_DIR="$PWD/build" >/dev/null
cmake --build "$suites" -j "$threads" >/dev/null

clean=(env -i PATH="$PATH")
run_kestro() { for exe in "$suites"/*_kestro; do "${clean[@]}" "$exe" -q --test-threads "$threads" >/dev/null 2>&1; done; }
run_serial() { for exe in "$suites"/*_gtest; do "${clean[@]}" "$exe" >/dev/null 2>&1; done; }
run_ctest() { "${clean[@]}" ctest --test-dir "$suites" -j "$threads" -Q; }

best_ms() {
    local best="" start end ms
    for ((r = 0; r < reps; r++)); do
        start=$(date +%s%N)
        "$@" || true
        end=$(date +%s%N)
        ms=$(((end - start) / 1000000))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}

tests=$(for exe in "$suites"/*_kestro; do "${clean[@]}" "$exe" --list | grep -c ': test$'; done |
        awk '{ n += $1 } END { print n }')
echo "load before: $(uptime)"
kestro=$(best_ms run_kestro)
serial=$(best_ms run_serial)
ctest_ms=$(best_ms run_ctest)
echo "load after:  $(uptime)"
echo "$tests tests, $threads threads, best of $reps"
echo "kestro::gtest_main:            ${kestro} ms"
echo "gtest_main serial:             ${serial} ms"
echo "ctest -j $threads (gtest_discover_tests): ${ctest_ms} ms"
awk -v k="$kestro" -v s="$serial" -v c="$ctest_ms" 'BEGIN {
    printf "kestro / serial: %.2f   kestro / ctest: %.2f\n", k / s, k / c }'
