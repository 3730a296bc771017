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
        # The machine is shared with other builds.
        ((jobs > 4)) && jobs=4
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

# Starts a helper program (COMMAND...) that prints "READY <port>" once it
# listens and ends when its standard input closes; NAME names its files in
# $bench_tmp and the messages. Sets ready_port.
start_ready_helper() {
    local name=$1
    shift
    local input=$bench_tmp/$name.in output=$bench_tmp/$name.out
    mkfifo "$input"
    timeout --kill-after=5 "$server_limit" "$@" <"$input" >"$output" 2>"$bench_tmp/$name.err" &
    local pid=$! input_fd
    on_exit "kill $pid; wait $pid"
    # Holding the write end open keeps the helper alive; closing it ends it.
    exec {input_fd}>"$input"
    on_exit "exec $input_fd>&-"
    local attempt
    for ((attempt = 0; attempt < 100; attempt++)); do
        if grep -q '^READY ' "$output" 2>/dev/null; then
            ready_port=$(awk '/^READY / {print $2; exit}' "$output")
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "$name did not start:" >&2
    cat "$bench_tmp/$name.err" >&2
    return 1
}

# Starts the test server on ROOT for USER/PASSWORD, logging commands to LOG;
# sets server_port. Its passive listeners take 1,000 ports of their own, as
# vsftpd's and Pure-FTPd's do: on loopback a run of thousands of files leaves
# the ephemeral ports in TIME_WAIT.
start_pyftpdlib() {
    local root=$1 user=$2 password=$3 log=$4
    local config=$bench_tmp/pyftpdlib.json
    free_port_range
    /usr/bin/python3 -c 'import json, sys; json.dump({"root": sys.argv[1], "user": sys.argv[2], "password": sys.argv[3], "command_log": sys.argv[4], "passive_ports": [int(sys.argv[6]), int(sys.argv[6]) + 999]}, open(sys.argv[5], "w"))' \
        "$root" "$user" "$password" "$log" "$config" "$passive_base"
    start_ready_helper pyftpdlib /usr/bin/python3 "$repo_dir/tests/support/ftp_test_server.py" "$config" || return 1
    server_port=$ready_port
}

# Starts bench/latency_proxy.py in front of the FTP server on 127.0.0.1:PORT,
# adding RTT_MS milliseconds to every round trip; sets proxy_port.
start_latency_proxy() {
    local rtt_ms=$1 port=$2
    start_ready_helper "latency-proxy-$rtt_ms" /usr/bin/python3 "$bench_dir/latency_proxy.py" "$rtt_ms" "$port" || return 1
    proxy_port=$ready_port
}

# Runs a client under /usr/bin/time -v with a time limit; sets elapsed_us,
# peak_kib and client_status. Its output goes to $bench_tmp/client.out and
# client.err. A client that fails or runs out of time ends the script unless
# the caller set tolerate_status=yes (it then judges client_status itself).
measure() {
    local start end
    start=$(now_us)
    client_status=0
    timeout --kill-after=5 "$client_limit" /usr/bin/time -v -o "$bench_tmp/time.log" "$@" \
        >"$bench_tmp/client.out" 2>"$bench_tmp/client.err" || client_status=$?
    end=$(now_us)
    if ((client_status != 0)) && [[ "${tolerate_status:-}" != yes ]]; then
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

# Sets passive_base: the first of 1,000 ports on 127.0.0.1 that no socket
# holds now, outside the range the kernel gives outgoing connections. Inside
# it, a busy machine's connections (TIME-WAIT ones too) take ports a server's
# passive bind needs; vsftpd gives up on a session after nine tries.
free_port_range() {
    local low high first attempt
    read -r low high </proc/sys/net/ipv4/ip_local_port_range
    local bases=()
    for ((first = 10000; first + 999 <= 65535; first += 100)); do
        if ((first + 999 < low || first > high)); then
            bases+=("$first")
        fi
    done
    # A kernel that hands out nearly every port leaves no choice.
    ((${#bases[@]} > 0)) || bases=(40000)
    for ((attempt = 0; attempt < 20; attempt++)); do
        passive_base=${bases[RANDOM % ${#bases[@]}]}
        ss -Htan | awk -v lo="$passive_base" -v hi="$((passive_base + 999))" '{ n = split($4, a, ":"); p = a[n] + 0; if (p >= lo && p <= hi) found = 1 } END { exit !found }' || break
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
# vsftpd_settings, when set, holds further lines of its configuration.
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
${vsftpd_settings:-}
CONF
    # timeout leads the process group of vsftpd and its session processes,
    # and passes a signal on to all of them.
    timeout --kill-after=5 "$server_limit" vsftpd "$bench_tmp/vsftpd.conf" </dev/null >"$bench_tmp/vsftpd.out" 2>&1 &
    local pid=$!
    on_exit "kill $pid; wait $pid"
    await_login "$server_port" "$pid" vsftpd "$bench_tmp/vsftpd.out"
}

# Makes a configuration folder in which Tarnwell uses CONNECTIONS connections
# per run; prints its path, for XDG_CONFIG_HOME.
tarnwell_config() {
    local connections=$1 folder=$bench_tmp/config-$1
    # tarnwell-sync, like every companion program, runs with the main program's settings.
    mkdir -p "$folder/Bellwick Inc"
    printf '[Settings]\nTransferConnections=%s\n' "$connections" >"$folder/Bellwick Inc/tarnwell.ini"
    echo "$folder"
}

# Fetches a package of group interop-unpacked with apt-get download and
# unpacks it into INTEROP_CACHE (default build-interop/debs); sets unpacked.
unpack() {
    local package=$1 cache=${INTEROP_CACHE:-$repo_dir/build-interop/debs}
    unpacked=$cache/$package
    if [[ ! -d $unpacked ]]; then
        mkdir -p "$cache/download"
        (cd "$cache/download" && apt-get download "$package" >/dev/null 2>&1) || { echo "apt-get download $package failed"; return 1; }
        mkdir -p "$unpacked.new"
        dpkg-deb -x "$cache/download/${package}_"*.deb "$unpacked.new" && mv "$unpacked.new" "$unpacked"
    fi
}

# Starts Pure-FTPd (unpacked, not installed: it conflicts with other
# servers) on 127.0.0.1 for the account make_account made; sets server_port.
# pure_ftpd_options, when set, are further options of its command line.
run_pure_ftpd() {
    unpack pure-ftpd || return 1
    server_port=$(free_port)
    free_port_range
    timeout --kill-after=5 "$server_limit" "$unpacked/usr/sbin/pure-ftpd" -S "127.0.0.1,$server_port" -p "$passive_base:$((passive_base + 999))" \
        -l unix -E -H -4 -U 133:022 ${pure_ftpd_options:-} </dev/null >"$bench_tmp/pure-ftpd.out" 2>&1 &
    local pid=$!
    on_exit "kill $pid; wait $pid"
    await_login "$server_port" "$pid" Pure-FTPd "$bench_tmp/pure-ftpd.out"
}

# Starts the benchmarks' FTP server on HOME (created here): BENCH_SERVER
# (vsftpd, pyftpdlib or pure-ftpd; default vsftpd). vsftpd falls back to
# pyftpdlib where it cannot start, unless BENCH_SERVER names it; Pure-FTPd
# needs root. Sets server (vsftpd, pyftpdlib or pure-ftpd), server_name,
# server_port, server_user, server_password, remote_home (the remote path of
# HOME), server_account (yes when the server's files belong to a throwaway
# account) and log (its command log; empty for Pure-FTPd, which keeps none).
start_bench_server() {
    local home=$1 wanted=${BENCH_SERVER:-}
    server_account=no
    if [[ ${wanted:-vsftpd} == vsftpd ]] && start_vsftpd "$home"; then
        server=vsftpd
        server_name="vsftpd $(dpkg-query -W -f='${Version}' vsftpd)"
        # A local account sees the real file system: remote paths are absolute.
        remote_home=$home
        server_account=yes
        log=$bench_tmp/vsftpd.log
    elif [[ $wanted == vsftpd ]]; then
        echo "vsftpd could not be started" >&2
        return 1
    elif [[ $wanted == pure-ftpd ]]; then
        [[ $(id -u) -eq 0 ]] || { echo "Pure-FTPd needs root" >&2; return 1; }
        make_account "$home" || return 1
        run_pure_ftpd || return 1
        server=pure-ftpd
        server_name="Pure-FTPd $(dpkg-deb -f "$(ls "$unpacked"/../download/pure-ftpd_*.deb | head -n 1)" Version)"
        remote_home=$home
        server_account=yes
        log=
    else
        [[ -z $wanted ]] && echo "vsftpd could not be started; using pyftpdlib instead" >&2
        server=pyftpdlib
        server_name="pyftpdlib $(/usr/bin/python3 -c 'import pyftpdlib; print(pyftpdlib.__ver__)') (the test server)"
        server_user=bench
        server_password=bench-$RANDOM$RANDOM
        mkdir -p "$home"
        log=$bench_tmp/commands.log
        start_pyftpdlib "$home" "$server_user" "$server_password" "$log"
        remote_home=
    fi
}

log_size() {
    [[ -n $log ]] && stat -c %s "$log" 2>/dev/null || echo 0
}

# The command lines the server logged after byte OFFSET.
logged_commands() {
    local offset=$1
    [[ -n $log ]] || return 0
    # The server logs a client's last command (QUIT) as the client ends.
    sleep 0.2
    if [[ $server == vsftpd ]]; then
        tail -c +$((offset + 1)) "$log" | sed -n 's/.*\] FTP command: Client "[^"]*", "\(.*\)"$/\1/p'
    else
        tail -c +$((offset + 1)) "$log" | cut -d' ' -f2-
    fi
}

count_files() {
    find "$1" -type f | wc -l
}

# A job file holding one enabled job: NAME, remote folder, local folder, up or down, port.
make_job() {
    local file=$bench_tmp/$1.ini
    TARNWELL_PASSWORD=$server_password "$tarnwell" --job-file "$file" add --host 127.0.0.1 --port "${5:-$server_port}" \
        --user "$server_user" --remote "$2" --local "$3" "--$4" --interval 1h --pasv --enable >/dev/null
}

status_notes=()
# Runs the job file named JOB with the settings folder CONFIG (XDG_CONFIG_HOME by
# default); its last line must be "[0] EXPECTED".
run_tarnwell() {
    local job=$1 expected=$2 config=${3:-$XDG_CONFIG_HOME} tolerate_status=yes result
    XDG_CONFIG_HOME=$config measure "$tarnwell" --job-file "$bench_tmp/$job.ini" run
    result=$(tail -n 1 "$bench_tmp/client.out")
    if [[ "$result" != "[0] $expected" ]]; then
        echo "tarnwell-sync ($job) ended with \"$result\" instead of \"[0] $expected\" (status $client_status)" >&2
        return 1
    fi
    # The result line is what counts; a wrong exit status is reported once.
    if ((client_status != 0)) && [[ " ${status_notes[*]} " != *" $expected "* ]]; then
        status_notes+=("$expected")
    fi
}

# Runs an lftp command after the login on PORT (the server's by default).
run_lftp() {
    local port=${2:-$server_port}
    # TLS is off (the server offers none, and asking costs a round trip), and so is lftp's transfer log.
    measure lftp --norc -c "set ftp:ssl-allow no; set net:max-retries 1; set xfer:log no; open -u $server_user,$server_password -p $port 127.0.0.1; $1"
}

expect_files() {
    local found
    found=$(count_files "$1")
    if ((found != $2)); then
        echo "$3 left $found files in $1 instead of $2" >&2
        return 1
    fi
}

# Fails unless folder B holds the same tree as folder A; WHAT says who made B.
expect_same_tree() {
    expect_files "$2" "$(count_files "$1")" "$3" || return 1
    if ! diff -r "$1" "$2" >/dev/null; then
        echo "$3 left a tree in $2 that differs from $1" >&2
        return 1
    fi
}
