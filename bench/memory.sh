#!/usr/bin/env bash
# Measures the peak memory (resident set, /usr/bin/time -v) and the time of
#   (1) a first download of a tree of 100,000 small files
#   (2) the same tree again, with nothing to do
# for Tarnwell (tarnwell-sync run) with 1 and with 4 connections
# (TransferConnections), lftp mirror --parallel=1 and --parallel=4 and rclone
# copy with its defaults, against one local FTP server, alternating the
# clients round by round.
#   bench/memory.sh    BENCH_FILES=N files of 100 bytes, in folders of 1,000 (default 100000)
#                      BENCH_ROUNDS=N (default 1)
#                      BENCH_SERVER=pyftpdlib or pure-ftpd (default: vsftpd where it starts)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
# A serial run over 100,000 files takes minutes.
client_limit=${BENCH_CLIENT_LIMIT:-1800}

files=${BENCH_FILES:-100000}
rounds=${BENCH_ROUNDS:-1}
files_per_folder=1000
[[ $files =~ ^[1-9][0-9]*$ ]] && ((files >= 1 && files <= 1000000)) || { echo "BENCH_FILES must be 1 to 1000000" >&2; exit 64; }
[[ $rounds =~ ^[1-9][0-9]*$ ]] && ((rounds >= 1 && rounds <= 20)) || { echo "BENCH_ROUNDS must be 1 to 20" >&2; exit 64; }
folders=$(((files + files_per_folder - 1) / files_per_folder))
clients=(tarnwell1 tarnwell4 lftp1 lftp4 rclone)

bench_start
bench_prepare
home=$bench_tmp/home
start_bench_server "$home"

echo "Generating $files files in $folders folders in $bench_tmp ..."
/usr/bin/python3 - "$home/tree" "$files" "$files_per_folder" <<'PY'
import os, sys
root, count, per_folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
line = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstu"
for index in range(count):
    folder = os.path.join(root, "folder_%04d" % (index // per_folder))
    if index % per_folder == 0:
        os.makedirs(folder)
    with open(os.path.join(folder, "file_%04d.txt" % (index % per_folder)), "wb") as out:
        out.write(line + b"%08d\n" % index)
PY
[[ $server_account == yes ]] && chown -R "$server_user:" "$home"
mkdir -p "$bench_tmp/dl"
# The server reads from the page cache in every round, the first included.
find "$home/tree" -type f -exec cat {} + >/dev/null

config_tarnwell1=$(tarnwell_config 1)
config_tarnwell4=$(tarnwell_config 4)
for client in tarnwell1 tarnwell4; do
    make_job "download-$client" "$remote_home/tree" "$bench_tmp/dl/$client" down
done
export RCLONE_CONFIG=$bench_tmp/rclone.conf
printf '[bench]\ntype = ftp\nhost = 127.0.0.1\nport = %s\nuser = %s\npass = %s\n' \
    "$server_port" "$server_user" "$(rclone obscure "$server_password")" >"$RCLONE_CONFIG"

run_client() {
    local case=$1 client=$2 expected
    case $client in
        tarnwell1 | tarnwell4)
            expected="本次同步了($files)个文件"
            [[ $case == again ]] && expected="无差异文件需要同步。"
            local config=config_$client
            run_tarnwell "download-$client" "$expected" "${!config}"
            ;;
        lftp1 | lftp4)
            run_lftp "mirror --parallel=${client#lftp} $remote_home/tree $bench_tmp/dl/$client"
            ;;
        rclone)
            measure rclone copy "bench:$remote_home/tree" "$bench_tmp/dl/$client"
            ;;
    esac
}

declare -A times peaks
for case in download again; do
    echo "Running $rounds rounds of the $case case against $server_name on 127.0.0.1:$server_port ..."
    for ((round = 0; round < rounds; round++)); do
        for ((k = 0; k < ${#clients[@]}; k++)); do
            client=${clients[(round + k) % ${#clients[@]}]}
            [[ $case == download ]] && rm -rf "$bench_tmp/dl/$client"
            sync
            offset=$(log_size)
            run_client "$case" "$client"
            times[$case:$client]+="$elapsed_us "
            peaks[$case:$client]+="$peak_kib "
            if [[ $case == again ]] && logged_commands "$offset" | grep -qiE '^(RETR|STOR|APPE) '; then
                echo "$client transferred files on a run with nothing to do" >&2
                exit 1
            fi
            expect_same_tree "$home/tree" "$bench_tmp/dl/$client" "$client"
        done
    done
done

echo
echo "Server: $server_name on 127.0.0.1; $(nproc) cores; $rounds rounds alternating the clients."
echo "Tree: $files files of 100 bytes in $folders folders. Clients: tarnwell-sync run with TransferConnections=1"
echo "(tarnwell@1) and =4 (tarnwell@4), lftp $(lftp --version | awk 'NR == 1 {print $4}') mirror --parallel=1 (lftp@1) and --parallel=4 (lftp@4),"
echo "rclone $(rclone version | awk 'NR == 1 {print $2}') copy with its defaults."
for case in download again; do
    case $case in
        download) echo "(1) first download" ;;
        again) echo "(2) the same tree again, nothing to do" ;;
    esac
    for client in "${clients[@]}"; do
        read -r -a values <<<"${peaks[$case:$client]}"
        peak=$(maximum "${values[@]}")
        read -r -a values <<<"${times[$case:$client]}"
        printf '  %-11s peak %6s MiB, median time %s ms\n' "${client/[14]/@&}" "$(mib "$peak")" "$(ms "$(median "${values[@]}")")"
    done
done
echo "  (aim for Tarnwell: a peak under 30 MiB)"
for note in "${status_notes[@]}"; do
    echo "note: tarnwell-sync run exited non-zero after the successful result \"$note\""
done
