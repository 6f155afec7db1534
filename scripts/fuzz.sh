#!/bin/sh
# Runs the fuzz targets of a fuzz build, each for a bounded time, up to JOBS side by side.
#   scripts/fuzz.sh BUILD SECONDS JOBS [TARGET...]      (all targets when none is named)
# Each target starts from its seeds in tests/fuzz/corpus/<target>/ and keeps what it finds in
# BUILD/fuzz/corpus/<target>/; a failing input lands in BUILD/fuzz/artifacts/<target>/.
# Prints the runs and seconds of each target; fails when any target found a crash, a leak,
# a timeout or a broken property.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)

# One target's run, started by the script itself: --one BUILD SECONDS TARGET TMP.
if [ "${1:-}" = --one ]; then
    build=$2 seconds=$3 t=$4 tmp=$5
    TMPDIR="$tmp/$t" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/fuzz/artifacts/$t/" \
        "$build/fuzz/corpus/$t" "$here/tests/fuzz/corpus/$t" >"$build/fuzz/$t.log" 2>&1
    exit
fi

build=$(cd "$1" && pwd)
seconds=$2
jobs=$3
shift 3
targets=${*:-$(ls "$here/tests/fuzz/corpus")}
out=$build/fuzz
# The file loaders write a file or two each run: in RAM when there is a tmpfs for it.
if [ -n "${FUZZ_TMPDIR:-}" ]; then
    tmp=$FUZZ_TMPDIR
elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
    tmp=$(mktemp -d /dev/shm/tolchat-fuzz.XXXXXX)
    trap 'rm -rf "$tmp"' EXIT
else
    tmp=$out/tmp
fi

for t in $targets; do
    [ -x "$build/tests/fuzz/fuzz_$t" ] || { echo "no fuzz target $t in $build" >&2; exit 1; }
    mkdir -p "$out/corpus/$t" "$out/artifacts/$t" "$tmp/$t"
done

echo "Fuzzing $(echo "$targets" | wc -w) targets for $seconds s each, $jobs at a time"
failed=0
# shellcheck disable=SC2086
printf '%s\n' $targets | xargs -P "$jobs" -I{} sh "$0" --one "$build" "$seconds" {} "$tmp" || failed=1

for t in $targets; do
    log=$out/$t.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    if [ -n "$secs" ] && ! grep -q -E '^(==[0-9]+==ERROR|SUMMARY: )' "$log"; then
        printf '%-16s %10s runs in %4s s, corpus %s\n' "$t" "${runs:-?}" "$secs" \
            "$(ls "$out/corpus/$t" | wc -l)"
    else
        printf '%-16s FAILED after %s runs: see %s and %s\n' "$t" "${runs:-?}" "$log" \
            "$out/artifacts/$t/"
        failed=1
    fi
done
exit $failed
