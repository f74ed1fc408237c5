#!/usr/bin/env bash
# Start-up of two test executables (e.g. the `one` suite of two builds, or kestro's against a
# peer's) compared in alternating rounds, so that load on a shared machine hits both alike. Each
# round is `perf stat -r RUNS` of A, then of B (B first in odd rounds); printed: the median over
# rounds of the mean wall time and task-clock of each and of the ratio A / B, then the
# load-independent counts of one run each: instructions (callgrind), system calls (strace -f -c)
# and page faults. Every run has a clean environment and its output discarded.
# Usage: bench/startup_ab.sh EXE_A EXE_B [rounds [runs per round]]   (default: 15 rounds of 40)
set -euo pipefail
a=${1:?usage: startup_ab.sh EXE_A EXE_B [rounds [runs]]}
b=${2:?usage: startup_ab.sh EXE_A EXE_B [rounds [runs]]}
rounds=${3:-15}
runs=${4:-40}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "wall_us task_clock_us page_faults" as perf's means over `runs` runs.
measure() {
    env -i PATH=/usr/bin:/bin perf stat -x, -r "$runs" -e task-clock,page-faults -o "$work/stat" \
        -- "$1" >/dev/null 2>&1 || true
    env -i PATH=/usr/bin:/bin perf stat -r "$runs" -e task-clock -o "$work/wall" -- "$1" \
        >/dev/null 2>&1 || true
    awk -F, -v wall="$(awk '/seconds time elapsed/ { print $1 * 1e6 }' "$work/wall")" '
        $3 == "task-clock" { clock = $1 * 1000 } $3 == "page-faults" { faults = $1 }
        END { printf "%.0f %.0f %.0f\n", wall, clock, faults }' "$work/stat"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/rows"
for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then
        read -r wa ca fa < <(measure "$a")
        read -r wb cb fb < <(measure "$b")
    else
        read -r wb cb fb < <(measure "$b")
        read -r wa ca fa < <(measure "$a")
    fi
    echo "$wa $ca $fa $wb $cb $fb" >>"$work/rows"
done
column() { awk -v c="$1" '{ print $c }' "$work/rows" | median; }
ratio() { awk -v x="$1" -v y="$2" '{ printf "%.3f\n", $x / $y }' "$work/rows" | median; }
printf 'A: wall %s µs, task-clock %s µs, page faults %s\n' "$(column 1)" "$(column 2)" "$(column 3)"
printf 'B: wall %s µs, task-clock %s µs, page faults %s\n' "$(column 4)" "$(column 5)" "$(column 6)"
printf 'A/B: wall %s (range %s–%s), task-clock %s\n' "$(ratio 1 4)" \
    "$(awk '{ printf "%.3f\n", $1 / $4 }' "$work/rows" | sort -g | head -1)" \
    "$(awk '{ printf "%.3f\n", $1 / $4 }' "$work/rows" | sort -g | tail -1)" "$(ratio 2 5)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

for exe in "$a" "$b"; do
    instructions=$(env -i PATH=/usr/bin:/bin valgrind --tool=callgrind \
        --callgrind-out-file="$work/cg" "$exe" 2>&1 >/dev/null | awk '/I *refs:/ { gsub(",", "", $NF); print $NF }')
    calls=$(env -i PATH=/usr/bin:/bin strace -f -c -o "$work/strace" "$exe" >/dev/null 2>&1 || true
        awk '/total$/ { print $4 }' "$work/strace")
    printf '%s: %s instructions, %s system calls\n' "$exe" "$instructions" "$calls"
done
