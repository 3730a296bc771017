#!/usr/bin/env bash
# Runs Tarnwell (tarnwell-sync run) and its peers against local FTP servers
# (vsftpd, pyftpdlib, Pure-FTPd), alternating the clients round by round:
#   download  a first download of many small files (folders of 50 files of 4 KiB)
#   mixed     a first download of a nested tree of files from 0 bytes to 8 MiB
#   again     the small-file tree again, with nothing to do
#   upload    an upload of the small-file tree into an empty folder
#   big       a download of one big file, against curl, rclone on one stream and lftp
#   tls       over explicit TLS (vsftpd only): the first download against lftp,
#             the big file against curl and lftp
# The tree cases run on loopback and through bench/latency_proxy.py, which
# adds a round trip of 20 or 80 ms; their clients are Tarnwell with 1 and 4
# connections (TransferConnections), lftp mirror --parallel=1 and =4, and
# rclone copy with its defaults. After every run the tree must equal its
# source, and a no-change run must have moved nothing; a client that fails
# is named and left out of the ratios. Each server prints its figures; at the
# end one table gives Tarnwell@4's ratio to the best peer that passed, case
# by case, against the aim. Last, bench/memory.sh measures the peak memory
# of 100,000 files (BENCH_MEMORY_FILES).
#
# Settings (environment):
#   BENCH_QUICK=1          a run of a few minutes: BENCH_SERVERS=vsftpd, BENCH_LATENCIES="0 20",
#                          BENCH_ROUNDS=3, BENCH_FOLDERS=10, BENCH_BIG_MIB=256, BENCH_CASES without
#                          tls, BENCH_MEMORY_FILES=0 (each can still be set)
#   BENCH_SERVERS="vsftpd pyftpdlib pure-ftpd"   servers, one after the other
#   BENCH_CASES="download mixed again upload big tls"
#   BENCH_LATENCIES="0 20 80"   round trips in ms for the tree cases; 0 is loopback
#   BENCH_ROUNDS=N         rounds on loopback (default 5)
#   BENCH_DELAYED_ROUNDS=N rounds through the proxy (default 1)
#   BENCH_FOLDERS=N        folders of 50 files in the small-file tree on loopback (default 40)
#   BENCH_DELAYED_FOLDERS=N  the same through the proxy (default: BENCH_FOLDERS below 50 ms, 10 from 50 ms)
#   BENCH_CLIENTS="tarnwell1 tarnwell4 lftp1 lftp4 rclone"   clients of the tree cases
#   BENCH_BIG_MIB=N        size of the big file (default 1024)
#   BENCH_MEMORY_FILES=N   files for bench/memory.sh on the first server (default 100000; 0 skips it)
#   TARNWELL_SYNC=PATH     the tarnwell-sync to measure (default: built in build-release)
#   BENCH_RESULTS=FILE     a file that gathers the figures (tab-separated lines, added to), e.g. of
#                          runs at different round trips started side by side; the table covers all of it
set -euo pipefail
source "$(dirname "$0")/lib.sh"

if [[ -n ${BENCH_QUICK:-} ]]; then
    : "${BENCH_SERVERS:=vsftpd}" "${BENCH_LATENCIES:=0 20}" "${BENCH_ROUNDS:=3}" "${BENCH_FOLDERS:=10}"
    : "${BENCH_BIG_MIB:=256}" "${BENCH_CASES:=download mixed again upload big}" "${BENCH_MEMORY_FILES:=0}"
fi

# BENCH_SERVER names the one server of a run; without it this run starts one for each of BENCH_SERVERS.
if [[ -z ${BENCH_SERVER:-} ]]; then
    read -r -a servers <<<"${BENCH_SERVERS:-vsftpd pyftpdlib pure-ftpd}"
    memory_files=${BENCH_MEMORY_FILES:-100000}
    [[ $memory_files =~ ^(0|[1-9][0-9]*)$ ]] || { echo "BENCH_MEMORY_FILES must be a number" >&2; exit 64; }
    for server in "${servers[@]}"; do
        [[ $server == vsftpd || $server == pyftpdlib || $server == pure-ftpd ]] ||
            { echo "BENCH_SERVERS names $server; known are vsftpd, pyftpdlib, pure-ftpd" >&2; exit 64; }
    done
    bench_start
    bench_prepare
    # BENCH_RESULTS, when set, gathers the figures of several runs (they are added to it).
    results=${BENCH_RESULTS:-$bench_tmp/results.tsv}
    touch "$results"
    echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
    for server in "${servers[@]}"; do
        echo
        echo "=== $server ==="
        BENCH_SERVER=$server BENCH_RESULTS=$results TARNWELL_SYNC=$tarnwell "$0" ||
            echo "the run on $server ended with status $?; its figures so far are in the table" >&2
    done
    echo
    echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
    /usr/bin/python3 "$bench_dir/sync_summary.py" "$results"
    if ((memory_files > 0)); then
        echo
        echo "=== memory, ${servers[0]} ==="
        BENCH_SERVER=${servers[0]} BENCH_FILES=$memory_files TARNWELL_SYNC=$tarnwell "$bench_dir/memory.sh"
    fi
    exit 0
fi

rounds=${BENCH_ROUNDS:-5}
folders=${BENCH_FOLDERS:-40}
files_per_folder=50
file_size=4096
big_mib=${BENCH_BIG_MIB:-1024}
results=${BENCH_RESULTS:-}
read -r -a cases <<<"${BENCH_CASES:-download mixed again upload big tls}"
read -r -a tree_clients <<<"${BENCH_CLIENTS:-tarnwell1 tarnwell4 lftp1 lftp4 rclone}"
read -r -a latencies <<<"${BENCH_LATENCIES:-0 20 80}"
((rounds >= 1 && rounds <= 50)) || { echo "BENCH_ROUNDS must be 1 to 50" >&2; exit 64; }
[[ $folders =~ ^[1-9][0-9]*$ ]] && ((folders <= 400)) || { echo "BENCH_FOLDERS must be 1 to 400" >&2; exit 64; }
[[ $big_mib =~ ^[1-9][0-9]*$ ]] && ((big_mib <= 16384)) || { echo "BENCH_BIG_MIB must be 1 to 16384" >&2; exit 64; }
for case in "${cases[@]}"; do
    [[ " download mixed again upload big tls " == *" $case "* ]] || { echo "BENCH_CASES names $case" >&2; exit 64; }
done
for client in "${tree_clients[@]}"; do
    [[ " tarnwell1 tarnwell4 lftp1 lftp4 rclone " == *" $client "* ]] || { echo "BENCH_CLIENTS names $client" >&2; exit 64; }
done
((${#latencies[@]} >= 1)) || { echo "BENCH_LATENCIES names no round trip" >&2; exit 64; }
for latency in "${latencies[@]}"; do
    [[ $latency =~ ^(0|[1-9][0-9]*)$ ]] && ((latency <= 1000)) || { echo "BENCH_LATENCIES must hold round trips of 0 to 1000 ms" >&2; exit 64; }
done
if [[ $(printf '%s\n' "${latencies[@]}" | sort -u | wc -l) -ne ${#latencies[@]} ]]; then
    echo "BENCH_LATENCIES names a round trip twice" >&2
    exit 64
fi
delayed_rounds=${BENCH_DELAYED_ROUNDS:-}
delayed_folders=${BENCH_DELAYED_FOLDERS:-}
[[ -z "$delayed_rounds" || ( $delayed_rounds =~ ^[1-9][0-9]*$ && $delayed_rounds -le 50 ) ]] ||
    { echo "BENCH_DELAYED_ROUNDS must be 1 to 50" >&2; exit 64; }
[[ -z "$delayed_folders" || ( $delayed_folders =~ ^[1-9][0-9]*$ && $delayed_folders -le folders ) ]] ||
    { echo "BENCH_DELAYED_FOLDERS must be 1 to $folders" >&2; exit 64; }
has_case() {
    [[ " ${cases[*]} " == *" $1 "* ]]
}
tree_cases=()
for case in download mixed again upload; do
    has_case "$case" && tree_cases+=("$case")
done
# A no-change run needs the first download's copy.
if has_case again && ! has_case download; then
    echo "BENCH_CASES: again needs download" >&2
    exit 64
fi

# A client that fails is named and left out; the run goes on.
tolerate_status=yes
bench_start
if [[ -n ${TARNWELL_SYNC:-} ]]; then build_tarnwell_sync; else bench_prepare; fi
[[ -n $results ]] || results=$bench_tmp/results.tsv
home=$bench_tmp/home
start_bench_server "$home"

# Sets folder to the name of folder D of the tree in DIR; a quarter of them are Chinese.
folder_name() {
    if (($2 % 4 == 0)); then printf -v folder '%s/资料_%02d' "$1" "$2"; else printf -v folder '%s/folder_%02d' "$1" "$2"; fi
}

# The small-file tree: FOLDERS folders of 50 files of 4 KiB.
make_tree() {
    local dir=$1 block folder d f
    block=$(head -c 3072 /dev/urandom | base64 -w0)
    block=${block:0:file_size - 5}
    for ((d = 1; d <= folders; d++)); do
        folder_name "$dir" "$d"
        mkdir -p "$folder"
        for ((f = 1; f <= files_per_folder; f++)); do
            printf '%s%05d' "$block" $((d * 100 + f)) >"$folder/file_$f.dat"
        done
    done
}

# The mixed tree: 120 files in folders three deep, sizes spread evenly on a
# log scale from 0 bytes to 8 MiB (about 70 MiB in all), and an empty folder.
make_mixed_tree() {
    /usr/bin/python3 - "$1" <<'PY'
import os, random, sys
root = sys.argv[1]
chance = random.Random(25)
os.makedirs(os.path.join(root, "empty"))
for index in range(120):
    folder = os.path.join(root, "top_%d" % (index % 4), "mid_%d" % (index % 3), *(["low"] if index % 2 else []))
    os.makedirs(folder, exist_ok=True)
    size = 0 if index % 30 == 0 else int(2 ** chance.uniform(0, 23))
    with open(os.path.join(folder, "file_%03d.bin" % index), "wb") as out:
        out.write(os.urandom(size))
PY
}

# The rounds and the small-file tree at each round trip.
declare -A latency_rounds latency_folders
for latency in "${latencies[@]}"; do
    if ((latency == 0)); then
        latency_rounds[$latency]=$rounds
        latency_folders[$latency]=$folders
    else
        latency_rounds[$latency]=${delayed_rounds:-1}
        latency_folders[$latency]=${delayed_folders:-$((latency < 50 || folders < 10 ? folders : 10))}
    fi
done
tree_of() {
    if ((latency_folders[$1] == folders)); then echo tree; else echo "tree-${latency_folders[$1]}"; fi
}

echo "Generating the trees in $bench_tmp ..."
make_tree "$home/tree"
make_mixed_tree "$home/mixed"
# Files that changed an hour ago, as a tree worth syncing is: a no-change run
# can then tell from the listing alone that a fetched copy is current.
find "$home/tree" "$home/mixed" -exec touch -d "@$(($(date +%s) - 3600))" {} +
mkdir -p "$bench_tmp/local" "$home/big" "$home/up" "$bench_tmp/dl" "$bench_tmp/big"
cp -a "$home/tree" "$bench_tmp/local/tree"
# A smaller tree is the first folders of the whole one.
for latency in "${latencies[@]}"; do
    tree=$(tree_of "$latency")
    [[ -d "$home/$tree" ]] && continue
    mkdir "$home/$tree" "$bench_tmp/local/$tree"
    for ((d = 1; d <= latency_folders[$latency]; d++)); do
        folder_name "$home/tree" "$d"
        cp -a "$folder" "$home/$tree/"
        cp -a "$folder" "$bench_tmp/local/$tree/"
    done
done
if has_case big || has_case tls; then
    head -c $((big_mib * 1024 * 1024)) /dev/urandom >"$home/big/big.bin"
fi
[[ $server_account == yes ]] && chown -R "$server_user:" "$home"
# The server reads from the page cache in every round, the first included.
find "$home" -type f -exec cat {} + >/dev/null

make_job big "$remote_home/big" "$bench_tmp/big/tarnwell" down

# Tarnwell's settings for its variants: a configuration folder each.
config_tarnwell1=$(tarnwell_config 1)
config_tarnwell4=$(tarnwell_config 4)

# rclone reads its remotes from a file of its own here, one remote for each port.
export RCLONE_CONFIG=$bench_tmp/rclone.conf
: >"$RCLONE_CONFIG"
add_rclone_remote() {
    printf '[%s]\ntype = ftp\nhost = 127.0.0.1\nport = %s\nuser = %s\npass = %s\n\n' \
        "$1" "$2" "$server_user" "$(rclone obscure "$server_password")" >>"$RCLONE_CONFIG"
}

# The port that each round trip's cases use: the server's on loopback, else a proxy's.
declare -A latency_ports
start_latency_ports() {
    local latency
    for latency in "${latencies[@]}"; do
        if ((latency == 0)); then
            latency_ports[$latency]=$server_port
        else
            start_latency_proxy "$latency" "$server_port"
            latency_ports[$latency]=$proxy_port
        fi
        add_rclone_remote "bench$latency" "${latency_ports[$latency]}"
    done
    [[ -n ${latency_ports[0]:-} ]] || add_rclone_remote bench0 "$server_port"
}

# What the tree cases at one round trip work on; set by use_latency.
latency=
port_now=
tree_now=
files_now=
use_latency() {
    latency=$1
    port_now=${latency_ports[$latency]}
    tree_now=$(tree_of "$latency")
    files_now=$((latency_folders[$latency] * files_per_folder))
    mkdir -p "$bench_tmp/dl/$latency" "$bench_tmp/mixed/$latency" "$home/up/$latency"
    [[ $server_account == yes ]] && chown "$server_user:" "$home/up/$latency"
    local variant
    for variant in tarnwell1 tarnwell4; do
        [[ -f "$bench_tmp/download-$latency-$variant.ini" ]] && continue
        make_job "download-$latency-$variant" "$remote_home/$tree_now" "$bench_tmp/dl/$latency/$variant" down "$port_now"
        make_job "mixed-$latency-$variant" "$remote_home/mixed" "$bench_tmp/mixed/$latency/$variant" down "$port_now"
        make_job "upload-$latency-$variant" "$remote_home/up/$latency/$variant" "$bench_tmp/local/$tree_now" up "$port_now"
    done
}

# Fails, saying so, unless the last client ended with status 0.
expect_status_0() {
    ((client_status == 0)) && return 0
    echo "$1 ended with status $client_status: $(tail -n 3 "$bench_tmp/client.err" | tr '\n' ' ')" >&2
    return 1
}

# Runs one client of the tree cases: CASE, CLIENT, then the job's result line for Tarnwell.
run_tree_client() {
    local case=$1 client=$2 expected=$3 source target job=$1
    case $case in
        upload) source=$bench_tmp/local/$tree_now target=$remote_home/up/$latency/$client ;;
        mixed) source=$remote_home/mixed target=$bench_tmp/mixed/$latency/$client ;;
        *) source=$remote_home/$tree_now target=$bench_tmp/dl/$latency/$client job=download ;;
    esac
    case $client in
        tarnwell1 | tarnwell4)
            local config=config_$client
            run_tarnwell "$job-$latency-$client" "$expected" "${!config}"
            ;;
        lftp1 | lftp4)
            local reverse=
            [[ $case == upload ]] && reverse=-R
            run_lftp "mirror $reverse --parallel=${client#lftp} $source $target" "$port_now"
            expect_status_0 "$client"
            ;;
        rclone)
            if [[ $case == upload ]]; then target=bench$latency:$target; else source=bench$latency:$source; fi
            measure rclone copy "$source" "$target"
            expect_status_0 "$client"
            ;;
    esac
}

prepare_download() {
    rm -rf "$bench_tmp/dl/$latency/$1"
}
run_download() {
    run_tree_client download "$1" "本次同步了($files_now)个文件"
}
check_download() {
    expect_same_tree "$home/$tree_now" "$bench_tmp/dl/$latency/$1" "$1"
}

mixed_files=120
prepare_mixed() {
    rm -rf "$bench_tmp/mixed/$latency/$1"
}
run_mixed() {
    run_tree_client mixed "$1" "本次同步了($mixed_files)个文件"
}
check_mixed() {
    # Only files count: whether a client makes the empty folder is its own choice.
    expect_files "$bench_tmp/mixed/$latency/$1" "$mixed_files" "$1" || return 1
    if ! diff -r -x empty "$home/mixed" "$bench_tmp/mixed/$latency/$1" >/dev/null; then
        echo "$1 left a mixed tree that differs from the server's" >&2
        return 1
    fi
}

# The local copy's files, to tell afterwards that nothing rewrote them (for a server without a command log).
tree_state() {
    find "$1" -type f -printf '%i %s %T@ %C@ %p\n' | sort
}
prepare_again() {
    [[ -n $log ]] || tree_state "$bench_tmp/dl/$latency/$1" >"$bench_tmp/state.before"
}
run_again() {
    run_tree_client again "$1" "无差异文件需要同步。"
}
check_again() {
    if [[ -n $log ]]; then
        if grep -qiE '^(RETR|STOR|APPE) ' "$bench_tmp/commands.now"; then
            echo "$1 transferred files on a run with nothing to do" >&2
            return 1
        fi
    elif ! tree_state "$bench_tmp/dl/$latency/$1" | cmp -s - "$bench_tmp/state.before"; then
        echo "$1 rewrote local files on a run with nothing to do" >&2
        return 1
    fi
    expect_same_tree "$home/$tree_now" "$bench_tmp/dl/$latency/$1" "$1"
}

prepare_upload() {
    rm -rf "$home/up/$latency/$1"
    mkdir "$home/up/$latency/$1"
    [[ $server_account == yes ]] && chown "$server_user:" "$home/up/$latency/$1"
    return 0
}
run_upload() {
    run_tree_client upload "$1" "本次同步了($files_now)个文件"
}
check_upload() {
    expect_same_tree "$bench_tmp/local/$tree_now" "$home/up/$latency/$1" "$1"
}

prepare_big() {
    rm -rf "$bench_tmp/big/$1"
    [[ $1 == tarnwell ]] || mkdir "$bench_tmp/big/$1"
}
run_big() {
    case $1 in
        tarnwell) run_tarnwell big "本次同步了(1)个文件" ;;
        lftp)
            run_lftp "mirror --parallel=1 $remote_home/big $bench_tmp/big/lftp"
            expect_status_0 lftp
            ;;
        curl)
            measure curl -q -sS -o "$bench_tmp/big/curl/big.bin" "ftp://$server_user:$server_password@127.0.0.1:$server_port/big/big.bin"
            expect_status_0 curl
            ;;
        rclone1)
            # One stream: rclone 1.60 fetches a file above 250 MiB on four by default.
            measure rclone copy --multi-thread-streams 0 "bench0:$remote_home/big" "$bench_tmp/big/rclone1"
            expect_status_0 rclone1
            ;;
    esac
}
# check_big_copy FOLDER HOW CLIENT ROUND: CLIENT's copy of the big file in
# FOLDER has its size, and in round 0 its bytes; HOW ends the messages.
check_big_copy() {
    local folder=$1 how=$2 client=$3 round=$4 size
    size=$(stat -c %s "$bench_tmp/$folder/$client/big.bin" 2>/dev/null || echo 0)
    if ((size != big_mib * 1024 * 1024)); then
        echo "$client fetched $size bytes$how instead of $((big_mib * 1024 * 1024))" >&2
        return 1
    fi
    if ((round == 0)) && ! cmp -s "$home/big/big.bin" "$bench_tmp/$folder/$client/big.bin"; then
        echo "$client fetched a file$how that differs from the server's" >&2
        return 1
    fi
}
check_big() {
    check_big_copy big "" "$@"
}

declare -A times peaks failures
# Runs CASE for each client, ROUNDS times (case_rounds where set), each round
# starting with the next client; the figures go under CASE, or CASE@latency
# for the tree cases. A client that fails a round is named and runs no more
# rounds of the case.
alternate() {
    local case=$1 round k client offset key=$1
    shift
    local clients=("$@")
    [[ " ${tree_cases[*]} " == *" $case "* ]] && key=$case@$latency
    for ((round = 0; round < ${case_rounds:-$rounds}; round++)); do
        for ((k = 0; k < ${#clients[@]}; k++)); do
            client=${clients[(round + k) % ${#clients[@]}]}
            [[ -n ${failures[$key:$client]:-} ]] && continue
            # A no-change run needs a complete first download.
            if [[ $case == again && -n ${failures[download@$latency:$client]:-} ]]; then
                failures[$key:$client]="its first download failed"
                continue
            fi
            "prepare_$case" "$client"
            # Write-back of the last run's files must not land in this one.
            sync
            offset=$(log_size)
            if "run_$case" "$client" 2>"$bench_tmp/why"; then
                logged_commands "$offset" >"$bench_tmp/commands.now"
                ((round == 0)) && cp "$bench_tmp/commands.now" "$bench_tmp/commands.$key.$client"
                "check_$case" "$client" "$round" 2>>"$bench_tmp/why" && {
                    times[$key:$client]+="$elapsed_us "
                    peaks[$key:$client]+="$peak_kib "
                    continue
                }
            fi
            failures[$key:$client]="round $((round + 1)): $(head -n 1 "$bench_tmp/why")"
            echo "  $client failed $key in ${failures[$key:$client]}" >&2
        done
    done
}

# The TLS server: a second vsftpd on the same account and files, with a
# self-signed certificate that Tarnwell pins and the peers take as their CA.
tls_port=
start_tls_vsftpd() {
    local cert=$bench_tmp/tls.pem attempt pid
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
        -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout "$cert" -out "$bench_tmp/tls-cert.pem" 2>/dev/null || return 1
    cat "$bench_tmp/tls-cert.pem" >>"$cert"
    tls_fingerprint=$(openssl x509 -in "$bench_tmp/tls-cert.pem" -noout -fingerprint -sha256 | cut -d= -f2)
    tls_port=$(free_port)
    # Passive ports of its own: a client of one server must never reach the other's listener.
    free_port_range
    sed -e "s/^listen_port=.*/listen_port=$tls_port/" -e "s|^vsftpd_log_file=.*|vsftpd_log_file=$bench_tmp/vsftpd-tls.log|" \
        -e "s/^pasv_min_port=.*/pasv_min_port=$passive_base/" -e "s/^pasv_max_port=.*/pasv_max_port=$((passive_base + 999))/" \
        "$bench_tmp/vsftpd.conf" >"$bench_tmp/vsftpd-tls.conf"
    # require_ssl_reuse keeps its default, YES: data connections must resume the control session.
    printf '%s\n' ssl_enable=YES force_local_logins_ssl=YES force_local_data_ssl=YES \
        "rsa_cert_file=$cert" "rsa_private_key_file=$cert" >>"$bench_tmp/vsftpd-tls.conf"
    timeout --kill-after=5 "$server_limit" vsftpd "$bench_tmp/vsftpd-tls.conf" </dev/null >"$bench_tmp/vsftpd-tls.out" 2>&1 &
    pid=$!
    on_exit "kill $pid; wait $pid"
    for ((attempt = 0; attempt < 50; attempt++)); do
        ss -Htln "sport = :$tls_port" | grep -q . && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "vsftpd with TLS did not start:" >&2
    cat "$bench_tmp/vsftpd-tls.out" >&2
    return 1
}

make_tls_job() {
    local file=$bench_tmp/$1.ini
    TARNWELL_PASSWORD=$server_password "$tarnwell" --job-file "$file" add --host 127.0.0.1 --port "$tls_port" \
        --user "$server_user" --remote "$2" --local "$3" --down --interval 1h --pasv --enable \
        --tls explicit --tls-fingerprint "$tls_fingerprint" >/dev/null
}

run_lftp_tls() {
    measure lftp --norc -c "set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:ca-file $bench_tmp/tls-cert.pem; set net:max-retries 1; set xfer:log no; open -u $server_user,$server_password -p $tls_port 127.0.0.1; $1"
    expect_status_0 lftp
}

prepare_tlsdownload() {
    rm -rf "$bench_tmp/dltls/$1"
}
run_tlsdownload() {
    case $1 in
        tarnwell) run_tarnwell tlsdownload "本次同步了($((folders * files_per_folder)))个文件" "$config_tarnwell1" ;;
        lftp) run_lftp_tls "mirror --parallel=1 $remote_home/tree $bench_tmp/dltls/lftp" ;;
    esac
}
check_tlsdownload() {
    expect_files "$bench_tmp/dltls/$1" "$((folders * files_per_folder))" "$1" || return 1
    if (($2 == 0)) && ! diff -r "$home/tree" "$bench_tmp/dltls/$1" >/dev/null; then
        echo "$1 fetched a tree over TLS that differs from the server's" >&2
        return 1
    fi
}

prepare_tlsbig() {
    rm -rf "$bench_tmp/bigtls/$1"
    [[ $1 == tarnwell ]] || mkdir -p "$bench_tmp/bigtls/$1"
}
run_tlsbig() {
    case $1 in
        tarnwell) run_tarnwell tlsbig "本次同步了(1)个文件" ;;
        lftp) run_lftp_tls "mirror --parallel=1 $remote_home/big $bench_tmp/bigtls/lftp" ;;
        curl)
            measure curl -q -sS --ssl-reqd --cacert "$bench_tmp/tls-cert.pem" -o "$bench_tmp/bigtls/curl/big.bin" \
                "ftp://$server_user:$server_password@127.0.0.1:$tls_port/big/big.bin"
            expect_status_0 curl
            ;;
    esac
}
check_tlsbig() {
    check_big_copy bigtls " over TLS" "$@"
}

start_latency_ports
if [[ ${#tree_cases[@]} -gt 0 && " ${latencies[*]} " == *" "[1-9]* ]]; then
    echo "Checking the latency proxy ..."
    /usr/bin/python3 "$bench_dir/latency_proxy_check.py" 50 >"$bench_tmp/proxy-check.out" 2>&1 ||
        { cat "$bench_tmp/proxy-check.out" >&2; exit 1; }
fi
echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for latency in "${latencies[@]}"; do
    ((${#tree_cases[@]} > 0)) || break
    use_latency "$latency"
    case_rounds=${latency_rounds[$latency]}
    if ((latency == 0)); then where="on loopback, 127.0.0.1:$port_now"; else where="through a $latency ms round trip, 127.0.0.1:$port_now"; fi
    echo "Running $case_rounds rounds of ${tree_cases[*]} ($files_now small files) against $server_name $where ..."
    for case in "${tree_cases[@]}"; do
        alternate "$case" "${tree_clients[@]}"
    done
done
case_rounds=
big_clients=(tarnwell curl rclone1 lftp)
if has_case big; then
    echo "Running $rounds rounds of the big file ($big_mib MiB) against $server_name on 127.0.0.1:$server_port ..."
    alternate big "${big_clients[@]}"
fi
tls_ran=no
if has_case tls && [[ $server == vsftpd ]] && start_tls_vsftpd; then
    mkdir -p "$bench_tmp/dltls" "$bench_tmp/bigtls"
    make_tls_job tlsdownload "$remote_home/tree" "$bench_tmp/dltls/tarnwell"
    make_tls_job tlsbig "$remote_home/big" "$bench_tmp/bigtls/tarnwell"
    # The command log of these rounds is the TLS server's.
    plain_log=$log
    log=$bench_tmp/vsftpd-tls.log
    echo "Running $rounds rounds of each TLS case against vsftpd on 127.0.0.1:$tls_port ..."
    alternate tlsdownload tarnwell lftp
    alternate tlsbig tarnwell curl lftp
    log=$plain_log
    tls_ran=yes
fi
echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg)"

values_of() {
    read -r -a values <<<"${times[$1]:-}"
}
median_of() {
    values_of "$1"
    ((${#values[@]} > 0)) || { echo 0; return; }
    median "${values[@]}"
}
peak_of() {
    read -r -a values <<<"${peaks[$1]:-}"
    ((${#values[@]} > 0)) || { echo 0; return; }
    maximum "${values[@]}"
}
# Median, min and max of one client's times in ms, or why it failed.
spread() {
    if [[ -n ${failures[$1]:-} ]]; then
        printf 'FAILED (%s)' "${failures[$1]}"
        return
    fi
    values_of "$1"
    printf '%s ms (%s to %s), peak %s MiB' "$(ms "$(median "${values[@]}")")" "$(ms "$(minimum "${values[@]}")")" \
        "$(ms "$(maximum "${values[@]}")")" "$(mib "$(peak_of "$1")")"
}
rate() {
    awk -v us="$1" -v mib="$big_mib" 'BEGIN { if (us == 0) print "-"; else printf "%.0f", mib / (us / 1e6) }'
}
# One line of the results file: server, case, round trip, client, ok or failed, median us, peak KiB.
record() {
    local key=$1 case=$2 latency=$3 client=$4 status=ok
    [[ -n ${failures[$key:$client]:-} ]] && status=failed
    [[ -z ${times[$key:$client]:-} && $status == ok ]] && return 0
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$server" "$case" "$latency" "$client" "$status" \
        "$(median_of "$key:$client")" "$(peak_of "$key:$client")" >>"$results"
}

# The verbs of a command log, and what they make per listed directory and per file.
command_summary() {
    [[ -s $1 ]] || { echo "(no command log)"; return; }
    awk -v dirs="$2" -v files="$3" '
        { verb = toupper($1); if (!(verb in n)) order[++k] = verb; n[verb]++ }
        END {
            for (i = 1; i <= k; i++) line = line (i > 1 ? ", " : "") order[i] " " n[order[i]]
            listings = n["LIST"] + n["NLST"] + n["MLSD"]; transfers = n["RETR"] + n["STOR"] + n["APPE"]
            connections = n["EPSV"] + n["PASV"] + n["EPRT"] + n["PORT"]; data = listings + transfers
            directory = listings + n["MKD"] + n["CWD"] + n["CDUP"] + (data ? connections * listings / data : 0)
            file = transfers + n["REST"] + n["SIZE"] + n["MDTM"] + n["SITE"] + n["MFMT"] + (data ? connections * transfers / data : 0)
            printf "%d commands: %s\n", NR, line
            printf "      per listed directory %.2f, per file %.2f, others %d\n", directory / dirs, files ? file / files : 0, NR - directory - file
        }' "$1"
}

lftp_version=$(lftp --version | awk 'NR == 1 {print $4}')
curl_version=$(curl --version | awk 'NR == 1 {print $2}')
rclone_version=$(rclone version | awk 'NR == 1 {print $2}')
declare -A client_labels=(
    [tarnwell1]="tarnwell@1" [tarnwell4]="tarnwell@4" [lftp1]="lftp@1" [lftp4]="lftp@4" [rclone]="rclone"
    [tarnwell]="tarnwell" [lftp]="lftp@1" [curl]="curl" [rclone1]="rclone@1"
)
where_of() {
    if (($1 == 0)); then echo "loopback"; else echo "$1 ms round trip"; fi
}
echo
echo "Server: $server_name on 127.0.0.1; $(nproc) cores; clients alternating round by round. Times are whole processes."
echo "Clients: tarnwell-sync run with TransferConnections=1 (tarnwell@1) and =4 (tarnwell@4), lftp $lftp_version mirror"
echo "  --parallel=1 (lftp@1) and --parallel=4 (lftp@4), rclone $rclone_version copy with its defaults (4 transfers,"
echo "  8 checkers); for the big file tarnwell-sync with its default settings, curl $curl_version and rclone copy"
echo "  --multi-thread-streams 0 (rclone@1); over TLS tarnwell-sync with 1 connection."
echo "Round trips other than loopback go through bench/latency_proxy.py (half of it each way, and on each connect)."
echo
for case in "${tree_cases[@]}"; do
    case $case in
        download) title="download: first download of the small-file tree, 4 KiB files in folders of 50" ;;
        mixed) title="mixed: first download of the mixed tree, $mixed_files files of 0 bytes to 8 MiB, three deep" ;;
        again) title="again: the small-file tree again, nothing to do" ;;
        upload) title="upload: the small-file tree into an empty folder" ;;
    esac
    echo "$title"
    for latency in "${latencies[@]}"; do
        key=$case@$latency
        files=$((latency_folders[$latency] * files_per_folder))
        [[ $case == mixed ]] && files=$mixed_files
        echo "  $(where_of "$latency"): ${latency_rounds[$latency]} rounds, $files files"
        for client in "${tree_clients[@]}"; do
            printf '    %-11s %s\n' "${client_labels[$client]}" "$(spread "$key:$client")"
            record "$key" "$case" "$latency" "$client"
        done
    done
done
if has_case big; then
    echo "big: download of one file of $big_mib MiB on loopback"
    for client in "${big_clients[@]}"; do
        printf '    %-9s %s MiB/s, %s\n' "${client_labels[$client]}" "$(rate "$(median_of "big:$client")")" "$(spread "big:$client")"
        record big big 0 "$client"
    done
fi
if [[ $tls_ran == yes ]]; then
    echo "tls: over explicit TLS (vsftpd, ssl_enable=YES, require_ssl_reuse=YES)"
    for client in tarnwell lftp; do
        printf '    tree %-9s %s\n' "${client_labels[$client]}" "$(spread "tlsdownload:$client")"
        record tlsdownload tlsdownload 0 "$client"
    done
    for client in tarnwell curl lftp; do
        printf '    big  %-9s %s MiB/s, %s\n' "${client_labels[$client]}" "$(rate "$(median_of "tlsbig:$client")")" "$(spread "tlsbig:$client")"
        record tlsbig tlsbig 0 "$client"
    done
elif has_case tls; then
    echo "tls: skipped, it needs vsftpd"
fi
echo
# The commands do not depend on the round trip: those of the first one listed stand for all.
latency=${latencies[0]}
echo "FTP commands sent in the first round of each case ($(where_of "$latency") for the tree cases), from the server's log:"
for case in "${tree_cases[@]}" big; do
    [[ $case == big ]] && ! has_case big && continue
    dirs=$((latency_folders[$latency] + 1)) files=$((latency_folders[$latency] * files_per_folder)) key=$case@$latency clients=("${tree_clients[@]}")
    [[ $case == mixed ]] && dirs=$(find "$home/mixed" -type d | wc -l) files=$mixed_files
    [[ $case == big ]] && dirs=1 files=1 key=big clients=(tarnwell lftp)
    for client in "${clients[@]}"; do
        [[ -f "$bench_tmp/commands.$key.$client" ]] || continue
        printf '  %-8s %-10s %s\n' "$case" "${client_labels[$client]}" "$(command_summary "$bench_tmp/commands.$key.$client" "$dirs" "$files")"
    done
done
echo "  (in again a file is checked, not fetched; \"others\" are the rest: login, FEAT, OPTS, PWD, TYPE, QUIT)"
for note in "${status_notes[@]}"; do
    echo "note: tarnwell-sync run exited non-zero after the successful result \"$note\""
done
echo
/usr/bin/python3 "$bench_dir/sync_summary.py" "$results" "$server"
