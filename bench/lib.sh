# Helpers shared by the benchmark scripts; sourced, not run.
# Every server started here stops on its own: pyftpdlib when its standard
# input closes, anything else when its time limit runs out, and all of them
# from the exit trap.

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$bench_dir/.." && pwd)
# How long any single client or server may run before it is killed.
client_limit=${BENCH_CLIENT_LIMIT:-300}
server_limit=${BENCH_SERVER_LIMIT:-3600}

cleanup_steps=()
bench_tmp=

# Runs the registered steps in reverse order, then removes the temporary folder.
bench_cleanup() {
    local status=$? index
    trap - EXIT INT TERM
    for ((index = ${#cleanup_steps[@]} - 1; index >= 0; index--)); do
        eval "${cleanup_steps[index]}" >/dev/null 2>&1 || true
    done
    if [[ -n "$bench_tmp" && -d "$bench_tmp" ]]; then
        rm -rf -- "$bench_tmp"
    fi
    exit "$status"
}

on_exit() {
    cleanup_steps+=("$1")
}

bench_start() {
    bench_tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench.XXXXXX")
    # Servers that drop to another account must be able to pass through it.
    chmod 755 "$bench_tmp"
    trap bench_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    # Tarnwell reads its settings and its machine key from here, not from the user's.
    export XDG_CONFIG_HOME=$bench_tmp/config
    mkdir -p "$XDG_CONFIG_HOME"
    printf '%s\n' 0123456789abcdef0123456789abcdef >"$bench_tmp/machine-id"
    export TARNWELL_MACHINE_ID_FILE=$bench_tmp/machine-id
}

# Installs the peers and builds tarnwell-sync (Release) unless TARNWELL_SYNC names one.
bench_prepare() {
    "$repo_dir/tools/install-deps" build bench
    if [[ -n "${TARNWELL_SYNC:-}" ]]; then
        tarnwell=$TARNWELL_SYNC
    else
        local jobs
        jobs=$(nproc)
        ((jobs > 8)) && jobs=8
        cmake -S "$repo_dir" -B "$repo_dir/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
        cmake --build "$repo_dir/build-release" --target tarnwell-sync -j "$jobs" >/dev/null
        tarnwell=$repo_dir/build-release/bin/tarnwell-sync
    fi
    [[ -x "$tarnwell" ]] || { echo "no tarnwell-sync at $tarnwell" >&2; exit 1; }
}

now_us() {
    local now=$EPOCHREALTIME
    echo "${now/./}"
}

# Starts the test server on ROOT for USER/PASSWORD, logging commands to LOG;
# sets server_port.
start_pyftpdlib() {
    local root=$1 user=$2 password=$3 log=$4
    local config=$bench_tmp/pyftpdlib.json input=$bench_tmp/pyftpdlib.in output=$bench_tmp/pyftpdlib.out
    /usr/bin/python3 -c 'import json, sys; json.dump({"root": sys.argv[1], "user": sys.argv[2], "password": sys.argv[3], "command_log": sys.argv[4]}, open(sys.argv[5], "w"))' \
        "$root" "$user" "$password" "$log" "$config"
    mkfifo "$input"
    timeout --kill-after=5 "$server_limit" /usr/bin/python3 "$repo_dir/tests/support/ftp_test_server.py" "$config" \
        <"$input" >"$output" 2>"$bench_tmp/pyftpdlib.err" &
    local pid=$!
    on_exit "kill $pid; wait $pid"
    # Holding the write end open keeps the server alive; closing it ends it.
    exec {pyftpdlib_input}>"$input"
    on_exit "exec {pyftpdlib_input}>&-"
    local attempt
    for ((attempt = 0; attempt < 100; attempt++)); do
        if grep -q '^READY ' "$output" 2>/dev/null; then
            server_port=$(awk '/^READY / {print $2; exit}' "$output")
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "the pyftpdlib test server did not start:" >&2
    cat "$bench_tmp/pyftpdlib.err" >&2
    return 1
}

# Runs a client under /usr/bin/time -v with a time limit; sets elapsed_us
# and peak_kib. Its output goes to $bench_tmp/client.out and client.err.
measure() {
    local start end
    start=$(now_us)
    if ! timeout --kill-after=5 "$client_limit" /usr/bin/time -v -o "$bench_tmp/time.log" "$@" \
        >"$bench_tmp/client.out" 2>"$bench_tmp/client.err"; then
        echo "failed: $*" >&2
        tail -n 20 "$bench_tmp/client.out" "$bench_tmp/client.err" >&2
        return 1
    fi
    end=$(now_us)
    elapsed_us=$((end - start))
    peak_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$bench_tmp/time.log")
}

# The median of the numbers given.
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

minimum() {
    printf '%s\n' "$@" | sort -g | head -n 1
}

maximum() {
    printf '%s\n' "$@" | sort -g | tail -n 1
}

# A / B with two decimals.
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.2f\n", a / b }'
}

# Microseconds as milliseconds with one decimal.
ms() {
    awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'
}

mib() {
    awk -v kib="$1" 'BEGIN { printf "%.1f", kib / 1024 }'
}

# Summarises FTP commands (one command line per input line): the count of
# each verb, in order of first appearance.
verb_histogram() {
    awk '{ verb = toupper($1); if (!(verb in n)) order[++k] = verb; n[verb]++ } END { for (i = 1; i <= k; i++) printf "%s%s %d", (i > 1 ? ", " : ""), order[i], n[order[i]]; print "" }'
}
