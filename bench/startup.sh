#!/usr/bin/env bash
# Measures the fixed cost of a run: a no-change tarnwell-sync run of one job
# with a saved password, over a small tree on the test server (pyftpdlib) on
# loopback, with the run history at its steady size (100 records), against
# lftp mirror --parallel=4 on the same tree, alternating the two. Where
# valgrind is installed it also counts the instructions of one such run and
# of tarnwell-sync --version (loading the program and its libraries alone).
#   bench/startup.sh   BENCH_FILES=N files in two folders (default 20)
#                      BENCH_ROUNDS=N runs of each (default 41)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

files=${BENCH_FILES:-20}
rounds=${BENCH_ROUNDS:-41}
[[ $files =~ ^[1-9][0-9]*$ ]] && ((files >= 2 && files <= 10000)) || { echo "BENCH_FILES must be 2 to 10000" >&2; exit 64; }
[[ $rounds =~ ^[1-9][0-9]*$ ]] && ((rounds >= 1 && rounds <= 1000)) || { echo "BENCH_ROUNDS must be 1 to 1000" >&2; exit 64; }

bench_start
bench_prepare
home=$bench_tmp/home
BENCH_SERVER=pyftpdlib start_bench_server "$home"

mkdir -p "$home/tree/sub" "$bench_tmp/local" "$bench_tmp/lftp"
for ((index = 0; index < files; index++)); do
    folder=$home/tree
    ((index % 2)) && folder=$home/tree/sub
    head -c $((1000 + index)) /dev/urandom >"$folder/file_$index"
done
# Changed an hour ago, so that the listing alone shows a fetched copy current.
find "$home/tree" -exec touch -d "@$(($(date +%s) - 3600))" {} +

XDG_CONFIG_HOME=$(tarnwell_config 4)
export XDG_CONFIG_HOME
make_job startup "$remote_home/tree" "$bench_tmp/local" down
job_file=$bench_tmp/startup.ini

run_tarnwell() {
    "$tarnwell" --job-file "$job_file" run >"$bench_tmp/client.out" 2>&1 || { cat "$bench_tmp/client.out" >&2; exit 1; }
}

run_lftp() {
    lftp --norc -c "set net:max-retries 1; set xfer:log no; open -u $server_user,$server_password -p $server_port 127.0.0.1; mirror --parallel=4 $remote_home/tree $bench_tmp/lftp" \
        >"$bench_tmp/client.out" 2>&1 || { cat "$bench_tmp/client.out" >&2; exit 1; }
}

# The first runs fetch the tree; a job's history keeps its last 100 runs.
run_lftp
for ((index = 0; index < 100; index++)); do
    run_tarnwell
done
grep -q "无差异文件需要同步。" "$bench_tmp/client.out" || { echo "the no-change run transferred something:" >&2; cat "$bench_tmp/client.out" >&2; exit 1; }

tarnwell_us=()
lftp_us=()
for ((round = 0; round < rounds; round++)); do
    start=$(now_us)
    run_tarnwell
    end=$(now_us)
    tarnwell_us+=($((end - start)))
    start=$(now_us)
    run_lftp
    end=$(now_us)
    lftp_us+=($((end - start)))
done
tarnwell_median=$(median "${tarnwell_us[@]}")
lftp_median=$(median "${lftp_us[@]}")
echo "No-change run of $files files, $server_name, medians of $rounds runs:"
echo "  tarnwell-sync run               $(ms "$tarnwell_median") ms"
echo "  lftp mirror --parallel=4        $(ms "$lftp_median") ms"
echo "  tarnwell / lftp                 $(ratio "$tarnwell_median" "$lftp_median")"

if command -v valgrind >/dev/null; then
    instructions() {
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/refs:/ {print $NF}'
    }
    echo "Instructions (callgrind):"
    echo "  tarnwell-sync run               $(instructions "$tarnwell" --job-file "$job_file" run)"
    echo "  tarnwell-sync --version         $(instructions "$tarnwell" --version)"
fi
