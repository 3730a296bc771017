#!/usr/bin/env bash
# Runs Tarnwell (tarnwell-sync run) and its peers against one local FTP
# server in the same run, alternating them round by round:
#   (1) a first download of 2,000 files of 4 KiB in 40 folders
#   (2) the same tree again, with nothing to do
#   (3) an upload of that tree into an empty folder
#   (4) a download of one file of 1 GiB, against curl and lftp
#   (5) over explicit TLS (vsftpd with ssl_enable=YES and a certificate made
#       here, pinned by Tarnwell, trusted by the peers): the first download
#       of (1) against lftp (ftp:ssl-force) and the file of (4) against lftp
#       and curl (--ssl-reqd); only where vsftpd runs
# Cases (1) to (3) run on loopback and through bench/latency_proxy.py, which
# adds a round trip of 20 or 80 ms; their clients are Tarnwell with 1 and
# with 4 connections (TransferConnections), lftp mirror --parallel=1 and
# --parallel=4, and rclone copy with its defaults. Cases (4) and (5) run
# on loopback, Tarnwell with its default settings in (4) and with 1
# connection in (5). The script prints each client's median, Tarnwell's
# ratios to the peers, the peak memory and the FTP commands each client
# sent per listed directory and per file.
#   bench/sync.sh      BENCH_ROUNDS=N rounds on loopback (default 5)
#                      BENCH_LATENCIES="0 20 80" round trips in ms for (1) to (3); 0 is loopback
#                      BENCH_DELAYED_ROUNDS=N rounds through the proxy (default 1: a serial client
#                        takes minutes there, and the round trips leave little to chance)
#                      BENCH_DELAYED_FOLDERS=N folders of 50 files through the proxy (default 40
#                        below 50 ms, 10 from 50 ms)
#                      BENCH_SERVER=pyftpdlib skips vsftpd (default: vsftpd where it starts)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

rounds=${BENCH_ROUNDS:-5}
folders=40
files_per_folder=50
file_size=4096
big_mib=1024
((rounds >= 1 && rounds <= 50)) || { echo "BENCH_ROUNDS must be 1 to 50" >&2; exit 64; }
read -r -a latencies <<<"${BENCH_LATENCIES:-0 20 80}"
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
[[ -z "$delayed_rounds" || ( $delayed_rounds =~ ^[1-9][0-9]*$ && $delayed_rounds -ge 1 && $delayed_rounds -le 50 ) ]] ||
    { echo "BENCH_DELAYED_ROUNDS must be 1 to 50" >&2; exit 64; }
[[ -z "$delayed_folders" || ( $delayed_folders =~ ^[1-9][0-9]*$ && $delayed_folders -ge 1 && $delayed_folders -le folders ) ]] ||
    { echo "BENCH_DELAYED_FOLDERS must be 1 to $folders" >&2; exit 64; }
tree_files=$((folders * files_per_folder))
# The clients of cases (1) to (3): Tarnwell at 1 and 4 connections, lftp at 1 and 4, rclone.
tree_clients=(tarnwell1 tarnwell4 lftp1 lftp4 rclone)

bench_start
bench_prepare
home=$bench_tmp/home
start_bench_server "$home"

# Sets folder to the name of folder D of the tree in DIR; a quarter of them are Chinese.
folder_name() {
    if (($2 % 4 == 0)); then printf -v folder '%s/资料_%02d' "$1" "$2"; else printf -v folder '%s/folder_%02d' "$1" "$2"; fi
}

# The tree: 40 folders of 50 files of 4 KiB.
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

# The rounds and the tree of cases (1) to (3) at each round trip.
declare -A latency_rounds latency_folders
for latency in "${latencies[@]}"; do
    if ((latency == 0)); then
        latency_rounds[$latency]=$rounds
        latency_folders[$latency]=$folders
    else
        latency_rounds[$latency]=${delayed_rounds:-1}
        latency_folders[$latency]=${delayed_folders:-$((latency < 50 ? folders : 10))}
    fi
done
tree_of() {
    if ((latency_folders[$1] == folders)); then echo tree; else echo "tree-${latency_folders[$1]}"; fi
}

echo "Generating the trees in $bench_tmp ..."
make_tree "$home/tree"
# Files that changed an hour ago, as a tree worth syncing is: a no-change run
# can then tell from the listing alone that a fetched copy is current.
touch -d "@$(($(date +%s) - 3600))" "$home"/tree/*/*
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
head -c $((big_mib * 1024 * 1024)) /dev/urandom >"$home/big/big.bin"
[[ $server == vsftpd ]] && chown -R "$server_user:" "$home"
# The server reads from the page cache in every round, the first included.
cat "$home/big/big.bin" "$home"/tree/*/* >/dev/null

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
    mkdir -p "$bench_tmp/dl/$latency" "$home/up/$latency"
    [[ $server == vsftpd ]] && chown "$server_user:" "$home/up/$latency"
    local variant
    for variant in tarnwell1 tarnwell4; do
        [[ -f "$bench_tmp/download-$latency-$variant.ini" ]] && continue
        make_job "download-$latency-$variant" "$remote_home/$tree_now" "$bench_tmp/dl/$latency/$variant" down "$port_now"
        make_job "upload-$latency-$variant" "$remote_home/up/$latency/$variant" "$bench_tmp/local/$tree_now" up "$port_now"
    done
}


# rclone copy with its defaults: four transfers, eight checkers, files compared by size and time.
run_rclone() {
    measure rclone copy "$1" "$2"
}


# Runs one client of cases (1) to (3): CASE, CLIENT, then the job's result line for Tarnwell.
run_tree_client() {
    local case=$1 client=$2 expected=$3 source target
    if [[ $case == upload ]]; then
        source=$bench_tmp/local/$tree_now target=$remote_home/up/$latency/$client
    else
        source=$remote_home/$tree_now target=$bench_tmp/dl/$latency/$client
    fi
    case $client in
        tarnwell1 | tarnwell4)
            local config=config_$client
            local job=download
            [[ $case == upload ]] && job=upload
            run_tarnwell "$job-$latency-$client" "$expected" "${!config}"
            ;;
        lftp1 | lftp4)
            local reverse=
            [[ $case == upload ]] && reverse=-R
            run_lftp "mirror $reverse --parallel=${client#lftp} $source $target" "$port_now"
            ;;
        rclone)
            if [[ $case == upload ]]; then target=bench$latency:$target; else source=bench$latency:$source; fi
            run_rclone "$source" "$target"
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
    expect_files "$bench_tmp/dl/$latency/$1" "$files_now" "$1"
    expect_same_tree "$home/$tree_now" "$bench_tmp/dl/$latency/$1" "$1"
}

prepare_again() {
    :
}
run_again() {
    run_tree_client again "$1" "无差异文件需要同步。"
}
check_again() {
    if grep -qiE '^(RETR|STOR|APPE) ' "$bench_tmp/commands.now"; then
        echo "$1 transferred files on a run with nothing to do" >&2
        exit 1
    fi
    expect_same_tree "$home/$tree_now" "$bench_tmp/dl/$latency/$1" "$1"
}

prepare_upload() {
    rm -rf "$home/up/$latency/$1"
    mkdir "$home/up/$latency/$1"
    [[ $server == vsftpd ]] && chown "$server_user:" "$home/up/$latency/$1"
    return 0
}
run_upload() {
    run_tree_client upload "$1" "本次同步了($files_now)个文件"
}
check_upload() {
    expect_files "$home/up/$latency/$1" "$files_now" "$1"
    expect_same_tree "$bench_tmp/local/$tree_now" "$home/up/$latency/$1" "$1"
}

prepare_big() {
    rm -rf "$bench_tmp/big/$1"
    [[ $1 == tarnwell ]] || mkdir "$bench_tmp/big/$1"
}
run_big() {
    case $1 in
        tarnwell) run_tarnwell big "本次同步了(1)个文件" ;;
        lftp) run_lftp "mirror --parallel=1 $remote_home/big $bench_tmp/big/lftp" ;;
        curl) measure curl -q -sS -o "$bench_tmp/big/curl/big.bin" "ftp://$server_user:$server_password@127.0.0.1:$server_port/big/big.bin" ;;
    esac
}
# check_big_copy FOLDER HOW CLIENT ROUND: CLIENT's copy of the big file in
# FOLDER has its size, and in round 0 its bytes; HOW ends the messages.
check_big_copy() {
    local folder=$1 how=$2 client=$3 round=$4 size
    size=$(stat -c %s "$bench_tmp/$folder/$client/big.bin")
    if ((size != big_mib * 1024 * 1024)); then
        echo "$client fetched $size bytes$how instead of $((big_mib * 1024 * 1024))" >&2
        exit 1
    fi
    if ((round == 0)) && ! cmp -s "$home/big/big.bin" "$bench_tmp/$folder/$client/big.bin"; then
        echo "$client fetched a file$how that differs from the server's" >&2
        exit 1
    fi
}
check_big() {
    check_big_copy big "" "$@"
}

declare -A times peaks
# Runs CASE for each client, ROUNDS times (case_rounds where set), each round
# starting with the next client; the figures go under CASE, or CASE@latency
# for the tree cases.
alternate() {
    local case=$1 round k client offset key=$1
    shift
    local clients=("$@")
    [[ $case == download || $case == again || $case == upload ]] && key=$case@$latency
    for ((round = 0; round < ${case_rounds:-$rounds}; round++)); do
        for ((k = 0; k < ${#clients[@]}; k++)); do
            client=${clients[(round + k) % ${#clients[@]}]}
            "prepare_$case" "$client"
            # Write-back of the last run's files must not land in this one.
            sync
            offset=$(log_size)
            "run_$case" "$client"
            times[$key:$client]+="$elapsed_us "
            peaks[$key:$client]+="$peak_kib "
            logged_commands "$offset" >"$bench_tmp/commands.now"
            ((round == 0)) && cp "$bench_tmp/commands.now" "$bench_tmp/commands.$key.$client"
            "check_$case" "$client" "$round"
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
    sed -e "s/^listen_port=.*/listen_port=$tls_port/" -e "s|^vsftpd_log_file=.*|vsftpd_log_file=$bench_tmp/vsftpd-tls.log|" \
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
}

prepare_tlsdownload() {
    rm -rf "$bench_tmp/dltls/$1"
}
run_tlsdownload() {
    case $1 in
        tarnwell) run_tarnwell tlsdownload "本次同步了($tree_files)个文件" "$config_tarnwell1" ;;
        lftp) run_lftp_tls "mirror --parallel=1 $remote_home/tree $bench_tmp/dltls/lftp" ;;
    esac
}
check_tlsdownload() {
    expect_files "$bench_tmp/dltls/$1" "$tree_files" "$1"
    if (($2 == 0)) && ! diff -r "$home/tree" "$bench_tmp/dltls/$1" >/dev/null; then
        echo "$1 fetched a tree over TLS that differs from the server's" >&2
        exit 1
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
        curl) measure curl -q -sS --ssl-reqd --cacert "$bench_tmp/tls-cert.pem" -o "$bench_tmp/bigtls/curl/big.bin" "ftp://$server_user:$server_password@127.0.0.1:$tls_port/big/big.bin" ;;
    esac
}
check_tlsbig() {
    check_big_copy bigtls " over TLS" "$@"
}

start_latency_ports
if [[ " ${latencies[*]} " == *" "[1-9]* ]]; then
    echo "Checking the latency proxy ..."
    /usr/bin/python3 "$bench_dir/latency_proxy_check.py" 50 >"$bench_tmp/proxy-check.out" 2>&1 ||
        { cat "$bench_tmp/proxy-check.out" >&2; exit 1; }
fi
for latency in "${latencies[@]}"; do
    use_latency "$latency"
    case_rounds=${latency_rounds[$latency]}
    if ((latency == 0)); then where="on loopback, 127.0.0.1:$port_now"; else where="through a $latency ms round trip, 127.0.0.1:$port_now"; fi
    echo "Running $case_rounds rounds of cases (1) to (3) ($files_now files) against $server_name $where ..."
    alternate download "${tree_clients[@]}"
    alternate again "${tree_clients[@]}"
    alternate upload "${tree_clients[@]}"
done
case_rounds=
echo "Running $rounds rounds of case (4) against $server_name on 127.0.0.1:$server_port ..."
alternate big tarnwell curl lftp
tls_ran=no
if [[ $server == vsftpd ]] && start_tls_vsftpd; then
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

values_of() {
    read -r -a values <<<"${times[$1]}"
}
median_of() {
    values_of "$1"
    median "${values[@]}"
}
peak_of() {
    read -r -a values <<<"${peaks[$1]}"
    maximum "${values[@]}"
}
# Median, min and max of one client's times, in ms.
spread() {
    values_of "$1"
    printf '%s ms (%s to %s)' "$(ms "$(median "${values[@]}")")" "$(ms "$(minimum "${values[@]}")")" "$(ms "$(maximum "${values[@]}")")"
}
rate() {
    awk -v us="$1" -v mib="$big_mib" 'BEGIN { printf "%.0f", mib / (us / 1e6) }'
}

# The verbs of a command log, and what they make per listed directory and per file.
command_summary() {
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

cores=$(nproc)
lftp_version=$(lftp --version | awk 'NR == 1 {print $4}')
curl_version=$(curl --version | awk 'NR == 1 {print $2}')
rclone_version=$(rclone version | awk 'NR == 1 {print $2}')
declare -A client_labels=(
    [tarnwell1]="tarnwell@1" [tarnwell4]="tarnwell@4" [lftp1]="lftp@1" [lftp4]="lftp@4" [rclone]="rclone"
    [tarnwell]="tarnwell" [lftp]="lftp" [curl]="curl"
)
where_of() {
    if (($1 == 0)); then echo "loopback"; else echo "$1 ms round trip"; fi
}
echo
echo "Server: $server_name on 127.0.0.1; $cores cores; clients alternating round by round. Times are whole processes."
echo "Clients: tarnwell-sync run with TransferConnections=1 (tarnwell@1) and =4 (tarnwell@4), lftp $lftp_version mirror"
echo "  --parallel=1 (lftp@1) and --parallel=4 (lftp@4), rclone $rclone_version copy with its defaults (4 transfers,"
echo "  size and modification time compared); in (4) tarnwell-sync with its default settings, in (5) with 1 connection."
echo "Round trips other than loopback go through bench/latency_proxy.py (half of it each way, and on each connect)."
echo
for case in download again upload; do
    case $case in
        download) title="(1) first download of the tree, 4 KiB files in folders of 50" ;;
        again) title="(2) the same tree again, nothing to do" ;;
        upload) title="(3) upload of the tree into an empty folder" ;;
    esac
    echo "$title"
    for latency in "${latencies[@]}"; do
        key=$case@$latency
        echo "  $(where_of "$latency"): ${latency_rounds[$latency]} rounds, $((latency_folders[$latency] * files_per_folder)) files in ${latency_folders[$latency]} folders"
        for client in "${tree_clients[@]}"; do
            printf '    %-11s %s, peak %s MiB\n' "${client_labels[$client]}" "$(spread "$key:$client")" "$(mib "$(peak_of "$key:$client")")"
        done
        echo "    ratios: tarnwell@4/lftp@4 $(ratio "$(median_of "$key:tarnwell4")" "$(median_of "$key:lftp4")"), tarnwell@4/rclone $(ratio "$(median_of "$key:tarnwell4")" "$(median_of "$key:rclone")"), tarnwell@1/lftp@1 $(ratio "$(median_of "$key:tarnwell1")" "$(median_of "$key:lftp1")") (aim: at most 0.90)"
    done
done
echo "  (peak memory aim for Tarnwell: under 30 MiB)"
echo "(4) download of one file of 1 GiB"
for client in tarnwell curl lftp; do
    printf '  %-9s %s MiB/s, %s\n' "$client" "$(rate "$(median_of "big:$client")")" "$(spread "big:$client")"
done
echo "  ratio Tarnwell rate/curl rate $(ratio "$(median_of big:curl)" "$(median_of big:tarnwell)") (aim: at least 0.95); Tarnwell rate/lftp rate $(ratio "$(median_of big:lftp)" "$(median_of big:tarnwell)")"
echo "  peak memory: tarnwell $(mib "$(peak_of big:tarnwell)") MiB (aim: under 30), curl $(mib "$(peak_of big:curl)") MiB, lftp $(mib "$(peak_of big:lftp)") MiB"
if [[ $tls_ran == yes ]]; then
    echo "(5) over explicit TLS (vsftpd, ssl_enable=YES, require_ssl_reuse=YES)"
    echo "  first download: tarnwell@1 $(spread tlsdownload:tarnwell), lftp@1 $(spread tlsdownload:lftp)"
    echo "  ratio Tarnwell/lftp $(ratio "$(median_of tlsdownload:tarnwell)" "$(median_of tlsdownload:lftp)") (aim: at most 1.10)"
    for client in tarnwell curl lftp; do
        printf '  1 GiB %-9s %s MiB/s, %s\n' "$client" "$(rate "$(median_of "tlsbig:$client")")" "$(spread "tlsbig:$client")"
    done
    echo "  ratio Tarnwell rate/curl rate $(ratio "$(median_of tlsbig:curl)" "$(median_of tlsbig:tarnwell)") (aim: at least 0.90); Tarnwell rate/lftp rate $(ratio "$(median_of tlsbig:lftp)" "$(median_of tlsbig:tarnwell)")"
    echo "  peak memory: tarnwell $(mib "$(peak_of tlsdownload:tarnwell)") MiB (tree), $(mib "$(peak_of tlsbig:tarnwell)") MiB (1 GiB)"
else
    echo "(5) over TLS: skipped, it needs vsftpd"
fi
echo
# The commands do not depend on the round trip: those of the first one listed stand for all.
latency=${latencies[0]}
echo "FTP commands sent in the first round of each case ($(where_of "$latency") for (1) to (3)), from the server's log:"
number=0
for case in download again upload big; do
    number=$((number + 1))
    dirs=$((latency_folders[$latency] + 1)) files=$((latency_folders[$latency] * files_per_folder)) key=$case@$latency clients=("${tree_clients[@]}")
    [[ $case == big ]] && dirs=1 files=1 key=big clients=(tarnwell lftp)
    for client in "${clients[@]}"; do
        printf '  (%d) %-10s %s\n' "$number" "${client_labels[$client]}" "$(command_summary "$bench_tmp/commands.$key.$client" "$dirs" "$files")"
    done
done
echo "  (in (2) a file is checked, not fetched; \"others\" are the rest: login, FEAT, OPTS, PWD, TYPE, QUIT)"
for note in "${status_notes[@]}"; do
    echo "note: tarnwell-sync run exited non-zero after the successful result \"$note\""
done
