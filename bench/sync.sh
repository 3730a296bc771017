#!/usr/bin/env bash
# Runs Tarnwell (tarnwell-sync run) and lftp (mirror --parallel=1) against one
# local FTP server in the same run, alternating them round by round:
#   (1) a first download of 2,000 files of 4 KiB in 40 folders
#   (2) the same tree again, with nothing to do
#   (3) an upload of that tree into an empty folder
#   (4) a download of one file of 1 GiB, also against curl
#   (5) over explicit TLS (vsftpd with ssl_enable=YES and a certificate made
#       here, pinned by Tarnwell, trusted by the peers): the first download
#       of (1) against lftp (ftp:ssl-force) and the file of (4) against lftp
#       and curl (--ssl-reqd); only where vsftpd runs
# and prints each client's median, Tarnwell's ratio to the peers, Tarnwell's
# peak memory and the FTP commands it sent per listed directory and per file.
#   bench/sync.sh      BENCH_ROUNDS=N (default 5)
#                      BENCH_SERVER=pyftpdlib skips vsftpd (default: vsftpd where it starts)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

rounds=${BENCH_ROUNDS:-5}
folders=40
files_per_folder=50
file_size=4096
big_mib=1024
((rounds >= 1 && rounds <= 50)) || { echo "BENCH_ROUNDS must be 1 to 50" >&2; exit 64; }
tree_files=$((folders * files_per_folder))
tree_dirs=$((folders + 1))

bench_start
bench_prepare

home=$bench_tmp/home
if [[ "${BENCH_SERVER:-vsftpd}" == vsftpd ]] && start_vsftpd "$home"; then
    server=vsftpd
    server_name="vsftpd $(dpkg-query -W -f='${Version}' vsftpd)"
    # A local account sees the real file system: remote paths are absolute.
    remote_home=$home
    log=$bench_tmp/vsftpd.log
else
    [[ "${BENCH_SERVER:-vsftpd}" == vsftpd ]] && echo "vsftpd could not be started; using pyftpdlib instead" >&2
    server=pyftpdlib
    server_name="pyftpdlib $(/usr/bin/python3 -c 'import pyftpdlib; print(pyftpdlib.__ver__)') (the test server)"
    server_user=bench
    server_password=bench-$RANDOM$RANDOM
    mkdir -p "$home"
    log=$bench_tmp/commands.log
    start_pyftpdlib "$home" "$server_user" "$server_password" "$log"
    remote_home=
fi

# The tree: 40 folders of 50 files of 4 KiB, a quarter of the folders under Chinese names.
make_tree() {
    local dir=$1 block folder d f
    block=$(head -c 3072 /dev/urandom | base64 -w0)
    block=${block:0:file_size - 5}
    for ((d = 1; d <= folders; d++)); do
        if ((d % 4 == 0)); then printf -v folder '%s/资料_%02d' "$dir" "$d"; else printf -v folder '%s/folder_%02d' "$dir" "$d"; fi
        mkdir -p "$folder"
        for ((f = 1; f <= files_per_folder; f++)); do
            printf '%s%05d' "$block" $((d * 100 + f)) >"$folder/file_$f.dat"
        done
    done
}
echo "Generating the trees in $bench_tmp ..."
make_tree "$home/tree"
mkdir -p "$bench_tmp/local" "$home/big" "$home/up" "$bench_tmp/dl" "$bench_tmp/big"
cp -a "$home/tree" "$bench_tmp/local/tree"
head -c $((big_mib * 1024 * 1024)) /dev/urandom >"$home/big/big.bin"
[[ $server == vsftpd ]] && chown -R "$server_user:" "$home"
# The server reads from the page cache in every round, the first included.
cat "$home/big/big.bin" "$home"/tree/*/* >/dev/null

log_size() {
    stat -c %s "$log" 2>/dev/null || echo 0
}

# The command lines the server logged after byte OFFSET.
logged_commands() {
    local offset=$1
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

# A job file holding one enabled job.
make_job() {
    local file=$bench_tmp/$1.ini
    TARNWELL_PASSWORD=$server_password "$tarnwell" --job-file "$file" add --host 127.0.0.1 --port "$server_port" \
        --user "$server_user" --remote "$2" --local "$3" "--$4" --interval 1h --pasv --enable >/dev/null
}
make_job download "$remote_home/tree" "$bench_tmp/dl/tarnwell" down
make_job upload "$remote_home/up/tarnwell" "$bench_tmp/local/tree" up
make_job big "$remote_home/big" "$bench_tmp/big/tarnwell" down

status_notes=()
run_tarnwell() {
    local tolerate_status=yes result
    measure "$tarnwell" --job-file "$bench_tmp/$1.ini" run
    result=$(tail -n 1 "$bench_tmp/client.out")
    if [[ "$result" != "[0] $2" ]]; then
        echo "tarnwell-sync ended with \"$result\" instead of \"[0] $2\" (status $client_status)" >&2
        exit 1
    fi
    # The result line is what counts; a wrong exit status is reported once.
    if ((client_status != 0)) && [[ " ${status_notes[*]} " != *" $2 "* ]]; then
        status_notes+=("$2")
    fi
}

run_lftp() {
    # TLS is off (the server offers none, and asking costs a round trip), and so is lftp's transfer log.
    measure lftp --norc -c "set ftp:ssl-allow no; set net:max-retries 1; set xfer:log no; open -u $server_user,$server_password -p $server_port 127.0.0.1; $1"
}

expect_files() {
    local found
    found=$(count_files "$1")
    if ((found != $2)); then
        echo "$3 left $found files in $1 instead of $2" >&2
        exit 1
    fi
}

prepare_download() {
    rm -rf "$bench_tmp/dl/$1"
}
run_download() {
    case $1 in
        tarnwell) run_tarnwell download "本次同步了($tree_files)个文件" ;;
        lftp) run_lftp "mirror --parallel=1 $remote_home/tree $bench_tmp/dl/lftp" ;;
    esac
}
check_download() {
    expect_files "$bench_tmp/dl/$1" "$tree_files" "$1"
    if (($2 == 0)) && ! diff -r "$home/tree" "$bench_tmp/dl/$1" >/dev/null; then
        echo "$1 fetched a tree that differs from the server's" >&2
        exit 1
    fi
}

prepare_again() {
    :
}
run_again() {
    case $1 in
        tarnwell) run_tarnwell download "无差异文件需要同步。" ;;
        lftp) run_lftp "mirror --parallel=1 $remote_home/tree $bench_tmp/dl/lftp" ;;
    esac
}
check_again() {
    if grep -qiE '^(RETR|STOR) ' "$bench_tmp/commands.now"; then
        echo "$1 transferred files on a run with nothing to do" >&2
        exit 1
    fi
}

prepare_upload() {
    rm -rf "$home/up/$1"
    mkdir "$home/up/$1"
    [[ $server == vsftpd ]] && chown "$server_user:" "$home/up/$1"
    return 0
}
run_upload() {
    case $1 in
        tarnwell) run_tarnwell upload "本次同步了($tree_files)个文件" ;;
        lftp) run_lftp "mirror -R --parallel=1 $bench_tmp/local/tree $remote_home/up/lftp" ;;
    esac
}
check_upload() {
    expect_files "$home/up/$1" "$tree_files" "$1"
    if (($2 == 0)) && ! diff -r "$bench_tmp/local/tree" "$home/up/$1" >/dev/null; then
        echo "$1 sent a tree that differs from the local one" >&2
        exit 1
    fi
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
check_big() {
    local size
    size=$(stat -c %s "$bench_tmp/big/$1/big.bin")
    if ((size != big_mib * 1024 * 1024)); then
        echo "$1 fetched $size bytes instead of $((big_mib * 1024 * 1024))" >&2
        exit 1
    fi
    if (($2 == 0)) && ! cmp -s "$home/big/big.bin" "$bench_tmp/big/$1/big.bin"; then
        echo "$1 fetched a file that differs from the server's" >&2
        exit 1
    fi
}

declare -A times peaks
# Runs CASE for each client, ROUNDS times, each round starting with the next client.
alternate() {
    local case=$1 round k client offset
    shift
    local clients=("$@")
    for ((round = 0; round < rounds; round++)); do
        for ((k = 0; k < ${#clients[@]}; k++)); do
            client=${clients[(round + k) % ${#clients[@]}]}
            "prepare_$case" "$client"
            # Write-back of the last run's files must not land in this one.
            sync
            offset=$(log_size)
            "run_$case" "$client"
            times[$case:$client]+="$elapsed_us "
            peaks[$case:$client]+="$peak_kib "
            logged_commands "$offset" >"$bench_tmp/commands.now"
            ((round == 0)) && cp "$bench_tmp/commands.now" "$bench_tmp/commands.$case.$client"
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
        tarnwell) run_tarnwell tlsdownload "本次同步了($tree_files)个文件" ;;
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
    local size
    size=$(stat -c %s "$bench_tmp/bigtls/$1/big.bin")
    if ((size != big_mib * 1024 * 1024)); then
        echo "$1 fetched $size bytes over TLS instead of $((big_mib * 1024 * 1024))" >&2
        exit 1
    fi
    if (($2 == 0)) && ! cmp -s "$home/big/big.bin" "$bench_tmp/bigtls/$1/big.bin"; then
        echo "$1 fetched a file over TLS that differs from the server's" >&2
        exit 1
    fi
}

echo "Running $rounds rounds of each case against $server_name on 127.0.0.1:$server_port ..."
alternate download tarnwell lftp
alternate again tarnwell lftp
alternate upload tarnwell lftp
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
echo
echo "Server: $server_name on 127.0.0.1; $cores cores; $rounds rounds alternating the clients."
echo "Clients: tarnwell-sync run, lftp $lftp_version mirror --parallel=1, curl $curl_version. Times are whole processes."
echo
for case in download again upload; do
    case $case in
        download) title="(1) first download, $tree_files files of 4 KiB in $folders folders" ;;
        again) title="(2) the same tree again, nothing to do" ;;
        upload) title="(3) upload of the tree into an empty folder" ;;
    esac
    echo "$title"
    echo "  tarnwell  $(spread "$case:tarnwell")"
    echo "  lftp      $(spread "$case:lftp")"
    echo "  ratio Tarnwell/lftp $(ratio "$(median_of "$case:tarnwell")" "$(median_of "$case:lftp")") (aim: at most 0.90)"
    echo "  peak memory: tarnwell $(mib "$(peak_of "$case:tarnwell")") MiB (aim: under 30), lftp $(mib "$(peak_of "$case:lftp")") MiB"
done
echo "(4) download of one file of 1 GiB"
for client in tarnwell curl lftp; do
    printf '  %-9s %s MiB/s, %s\n' "$client" "$(rate "$(median_of "big:$client")")" "$(spread "big:$client")"
done
echo "  ratio Tarnwell rate/curl rate $(ratio "$(median_of big:curl)" "$(median_of big:tarnwell)") (aim: at least 0.95); Tarnwell rate/lftp rate $(ratio "$(median_of big:lftp)" "$(median_of big:tarnwell)")"
echo "  peak memory: tarnwell $(mib "$(peak_of big:tarnwell)") MiB (aim: under 30), curl $(mib "$(peak_of big:curl)") MiB, lftp $(mib "$(peak_of big:lftp)") MiB"
if [[ $tls_ran == yes ]]; then
    echo "(5) over explicit TLS (vsftpd, ssl_enable=YES, require_ssl_reuse=YES)"
    echo "  first download: tarnwell $(spread tlsdownload:tarnwell), lftp $(spread tlsdownload:lftp)"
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
echo "FTP commands sent in the first round of each case, from the server's log:"
number=0
for case in download again upload big; do
    number=$((number + 1))
    dirs=$tree_dirs files=$tree_files
    [[ $case == big ]] && dirs=1 files=1
    for client in tarnwell lftp; do
        printf '  (%d) %-8s %s\n' "$number" "$client" "$(command_summary "$bench_tmp/commands.$case.$client" "$dirs" "$files")"
    done
done
echo "  (in (2) a file is checked, not fetched; \"others\" are the rest: login, FEAT, OPTS, PWD, TYPE, QUIT)"
for note in "${status_notes[@]}"; do
    echo "note: tarnwell-sync run exited non-zero after the successful result \"$note\""
done
