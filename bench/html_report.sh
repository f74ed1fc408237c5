#!/usr/bin/env bash
# The HTML report at scale: builds a bed of N passing tests (default 100,000) against build/'s
# runner library, runs it on 4 threads with KESTRO_TEST_REPORT=html:, and prints the page's size
# per test and, for a few loads in headless chromium, the time until the page's script has drawn
# the timeline and the table (a script appended to a copy of the page reads performance.now())
# and the whole headless screenshot's wall time against that of an empty page.
#   bench/html_report.sh [tests [loads]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-100000}
loads=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -f "$root/build/libkestro_runner.a" ] || { echo "build first: build/libkestro_runner.a" >&2; exit 1; }
command -v chromium >/dev/null || { echo "chromium is not installed" >&2; exit 1; }

g++ -std=c++23 -O1 -fconstexpr-ops-limit=2000000000 -fconstexpr-loop-limit=2000000 \
    -DKESTRO_BENCH_TESTS="$count" -I"$root/include" -I"$root" "$root/bench/html/many_passing.cpp" \
    -o "$work/many" "$root/build/libkestro_runner_main.a" "$root/build/libkestro_runner.a" -ldl \
    /usr/lib/gcc/x86_64-linux-gnu/12/libbacktrace.a -pthread
env -i PATH="$PATH" KESTRO_TEST_REPORT="html:$work/report.html" "$work/many" -q \
    --test-threads 4 >/dev/null
bytes=$(stat -c %s "$work/report.html")
echo "tests: $count  page: $bytes bytes  per test: $(awk "BEGIN { printf \"%.1f\", $bytes / $count }") bytes"

sed 's|</body></html>|<script>document.title="ready "+Math.round(performance.now())</script></body></html>|' \
    "$work/report.html" >"$work/timed.html"
echo '<!DOCTYPE html><html><body></body></html>' >"$work/empty.html"
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
browser() {
    rm -rf "$work/profile"
    chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync "${sandbox[@]}" --user-data-dir="$work/profile" \
        --window-size=1280,900 "$@" 2>/dev/null
}
wall() {
    local start end
    start=$(date +%s%N)
    browser --screenshot="$work/shot.png" "file://$1" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 1000000 ))
}
for ((i = 0; i < loads; i++)); do
    ready=$(browser --dump-dom "file://$work/timed.html" | sed -n 's/.*<title>ready \([0-9]*\)<.*/\1/p')
    page=$(wall "$work/report.html")
    empty=$(wall "$work/empty.html")
    echo "load $((i + 1)): script done at ${ready} ms; screenshot ${page} ms, of an empty page ${empty} ms"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
