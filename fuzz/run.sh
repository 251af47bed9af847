#!/usr/bin/env bash
# Builds the fuzz targets with clang, makes their seeds and runs each for SECONDS (two at a time,
# one a core). Fails when a target finds a crash, a leak, a timeout or a failed round trip; the
# input that did it is kept in build-fuzz/findings/<target>/.
# Usage: fuzz/run.sh SECONDS
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS}
cd "$(dirname "$0")/.."

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKASSETA_FUZZ=ON -DKASSETA_TESTS=OFF \
    -DKASSETA_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j2

fuzz/make_seeds.sh build-fuzz/kasseta build-fuzz/seeds

# Longest input of each target: a few kilobytes keep the runs fast, and the bound keeps the
# list, BAS and HEX readers clear of inputs without end. The recording targets' seeds are
# pieces of 1.2 kB of 1-bit samples and 7.5 kB of 8-bit ones (about 10,000 samples): a run of a
# few milliseconds through the whole decode chain.
declare -A max_len=([cas]=4096 [kzt]=4096 [hex]=4096 [bin]=4096 [bas]=4096 [list]=4096
    [cmdline]=1024 [zx7]=4096 [wav]=1280 [audio]=8192 [name]=17)
targets=(cas kzt hex bin bas list cmdline zx7 name wav audio)
# Longest time for one input, in seconds. A recording's few thousand samples take milliseconds
# through the decode chain and its recovery, so an input that takes seconds is a finding: work
# that grows faster than the recording.
declare -A timeout=([cas]=10 [kzt]=10 [hex]=10 [bin]=10 [bas]=10 [list]=10 [cmdline]=10 [zx7]=10
    [name]=10 [wav]=2 [audio]=2)

run_target() {
    local target=$1
    local corpus=build-fuzz/corpus/$target findings=build-fuzz/findings/$target
    mkdir -p "$corpus" "$findings"
    # What fuzzing found once, mended since, runs again first.
    local kept=()
    if [[ -d fuzz/findings/$target ]]; then
        kept=(fuzz/findings/$target)
    fi
    build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -max_len="${max_len[$target]}" \
        -timeout="${timeout[$target]}" -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
        "$corpus" "build-fuzz/seeds/$target" "${kept[@]}" >"build-fuzz/fuzz-$target.log" 2>&1
}

failed=()
for ((i = 0; i < ${#targets[@]}; i += 2)); do
    pids=()
    for target in "${targets[@]:i:2}"; do
        run_target "$target" &
        pids+=("$!:$target")
    done
    for entry in "${pids[@]}"; do
        target=${entry#*:}
        if wait "${entry%%:*}"; then
            runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/fuzz-$target.log")
            rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "build-fuzz/fuzz-$target.log")
            echo "fuzz_$target: ${runs:-?} runs, ${rate:-?} a second, no finding"
        else
            echo "fuzz_$target: FAILED (build-fuzz/fuzz-$target.log, input in build-fuzz/findings/$target/)"
            grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "build-fuzz/fuzz-$target.log" | head -5 || true
            failed+=("$target")
        fi
    done
done
if ((${#failed[@]} > 0)); then
    echo "fuzzing found faults in: ${failed[*]}"
    exit 1
fi
