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
    build_tarnwell_sync
}

# Sets tarnwell: TARNWELL_SYNC, or tarnwell-sync built in build-release.
build_tarnwell_sync() {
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

# Runs a client under /usr/bin/time -v with a time limit; sets elapsed_us,
# peak_kib and client_status. Its output goes to $bench_tmp/client.out and
# client.err. A client that fails ends the script unless the caller set
# tolerate_status=yes (it then judges client_status itself).
measure() {
    local start end
    start=$(now_us)
    client_status=0
    timeout --kill-after=5 "$client_limit" /usr/bin/time -v -o "$bench_tmp/time.log" "$@" \
        >"$bench_tmp/client.out" 2>"$bench_tmp/client.err" || client_status=$?
    end=$(now_us)
    if ((client_status != 0)) && [[ "${tolerate_status:-}" != yes || $client_status -ge 124 ]]; then
        echo "failed (status $client_status): $*" >&2
        tail -n 20 "$bench_tmp/client.out" "$bench_tmp/client.err" >&2
        exit 1
    fi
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

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Makes a throwaway local account whose home is HOME_DIR (created here);
# sets server_user and server_password. It is removed on exit.
make_account() {
    local home=$1
    [[ $(id -u) -eq 0 ]] || { echo "a local account needs root" >&2; return 1; }
    command -v useradd >/dev/null || { echo "useradd is missing" >&2; return 1; }
    server_user=twbench$((RANDOM % 90000 + 10000))
    if getent passwd "$server_user" >/dev/null; then
        echo "account $server_user exists already" >&2
        return 1
    fi
    server_password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    mkdir -p "$home"
    useradd -M -d "$home" -s /bin/bash -c "Tarnwell benchmark, temporary" "$server_user" || return 1
    on_exit "userdel $server_user"
    chpasswd <<<"$server_user:$server_password" || return 1
    chown "$server_user:" "$home"
}

# Sets passive_base: the first of 1,000 ports on 127.0.0.1 that nothing listens on now.
free_port_range() {
    local attempt
    for ((attempt = 0; attempt < 20; attempt++)); do
        passive_base=$((40000 + (RANDOM % 200) * 100))
        ss -Htln | awk -v lo="$passive_base" -v hi="$((passive_base + 999))" '{ n = split($4, a, ":"); p = a[n] + 0; if (p >= lo && p <= hi) found = 1 } END { exit !found }' || break
    done
}

# Waits until something listens on 127.0.0.1:PORT and the account can log in
# there; PID is the server's, NAME its name for messages, OUTPUT its output file.
await_login() {
    local port=$1 pid=$2 name=$3 output=$4 attempt
    for ((attempt = 0; attempt < 50; attempt++)); do
        if ss -Htln "sport = :$port" | grep -q .; then
            if curl -q -sS --max-time 10 -o /dev/null "ftp://$server_user:$server_password@127.0.0.1:$port/"; then
                return 0
            fi
            echo "$name refused the account's login" >&2
            return 1
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "$name did not start:" >&2
    cat "$output" >&2
    return 1
}

# Starts vsftpd on 127.0.0.1 for a throwaway local account whose home is
# HOME_DIR (created here); sets server_port, server_user, server_password.
# Commands go to $bench_tmp/vsftpd.log. Fails where
# vsftpd cannot run (not root, not installed, no PAM login); what it made
# is removed on exit either way.
start_vsftpd() {
    local home=$1
    [[ $(id -u) -eq 0 ]] || { echo "vsftpd needs root" >&2; return 1; }
    command -v vsftpd >/dev/null || { echo "vsftpd is missing" >&2; return 1; }
    make_account "$home" || return 1
    run_vsftpd
}

# Starts vsftpd for the account make_account made; sets server_port.
run_vsftpd() {
    mkdir -p "$bench_tmp/vsftpd-empty"
    server_port=$(free_port)
    # A passive range with no listener in it; vsftpd retries a taken port.
    free_port_range
    cat >"$bench_tmp/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$server_port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=NO
pasv_enable=YES
pasv_min_port=$passive_base
pasv_max_port=$((passive_base + 999))
seccomp_sandbox=NO
secure_chroot_dir=$bench_tmp/vsftpd-empty
pam_service_name=vsftpd
utf8_filesystem=YES
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=YES
vsftpd_log_file=$bench_tmp/vsftpd.log
CONF
    # timeout leads the process group of vsftpd and its session processes,
    # and passes a signal on to all of them.
    timeout --kill-after=5 "$server_limit" vsftpd "$bench_tmp/vsftpd.conf" </dev/null >"$bench_tmp/vsftpd.out" 2>&1 &
    local pid=$!
    on_exit "kill $pid; wait $pid"
    await_login "$server_port" "$pid" vsftpd "$bench_tmp/vsftpd.out"
}
