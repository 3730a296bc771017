#!/usr/bin/env bash
# Runs Tarnwell's SFTP jobs (tarnwell-sync run) and its peers against one
# OpenSSH sshd on 127.0.0.1 (its own config and host key, Debian's
# sftp-server, a throwaway account), alternating them round by round, both
# ways (down: a download into an empty folder; up: an upload into one):
#   big    one file of BENCH_BIG_MIB MiB (default 256), against lftp mirror,
#          rclone copy, scp and sftp -b
#   small  BENCH_SMALL_FILES files of 4 KiB (default 1,000) in folders of 50,
#          Tarnwell at 1 and 4 connections (TransferConnections) against
#          lftp mirror --parallel=1 and 4 and rclone copy
#   again  the small tree once more, with nothing to do, the same clients
# on loopback and through bench/latency_proxy.py --stream at each round trip
# of BENCH_LATENCIES (default "0 20"; 0 is loopback), where the big file is
# BENCH_DELAYED_BIG_MIB (default 16) and the tree BENCH_DELAYED_FILES
# (default 200). Every copy is compared with its source (sizes and bytes).
# Prints each client's median of BENCH_ROUNDS rounds (default 3; 1 through
# the proxy unless BENCH_DELAYED_ROUNDS says otherwise) and Tarnwell's ratio
# to the fastest peer whose copies were right. Tarnwell and rclone log in with
# the password, the OpenSSH-based clients (lftp, scp, sftp) with a key, as
# they would run unattended; all of them check the host key.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/sshd.sh"

rounds=${BENCH_ROUNDS:-3}
delayed_rounds=${BENCH_DELAYED_ROUNDS:-1}
big_mib=${BENCH_BIG_MIB:-256}
small_files=${BENCH_SMALL_FILES:-1000}
delayed_big_mib=${BENCH_DELAYED_BIG_MIB:-16}
delayed_files=${BENCH_DELAYED_FILES:-200}
read -r -a latencies <<<"${BENCH_LATENCIES:-0 20}"
for number in "$rounds" "$delayed_rounds" "$big_mib" "$small_files" "$delayed_big_mib" "$delayed_files"; do
    [[ $number =~ ^[1-9][0-9]*$ ]] || { echo "rounds, sizes and counts must be whole numbers from 1" >&2; exit 64; }
done
((${#latencies[@]} >= 1)) || { echo "BENCH_LATENCIES names no round trip" >&2; exit 64; }
for latency in "${latencies[@]}"; do
    [[ $latency =~ ^(0|[1-9][0-9]*)$ ]] && ((latency <= 1000)) || { echo "BENCH_LATENCIES must hold round trips of 0 to 1000 ms" >&2; exit 64; }
done
small_clients=(tarnwell1 tarnwell4 lftp1 lftp4 rclone)
big_clients=(tarnwell1 lftp1 rclone scp sftp)

bench_start
bench_prepare
home=$bench_tmp/home
make_account "$home"
ssh-keygen -q -t ed25519 -N '' -C tarnwell-bench-client -f "$bench_tmp/client_key"
start_sshd "$bench_tmp/sshd" "$bench_tmp/client_key.pub"
config_tarnwell1=$(tarnwell_config 1)
config_tarnwell4=$(tarnwell_config 4)
ssh_options=(-F /dev/null -o UserKnownHostsFile="$sshd_known_hosts" -o GlobalKnownHostsFile=/dev/null
    -o StrictHostKeyChecking=yes -o BatchMode=yes -o IdentitiesOnly=yes -i "$bench_tmp/client_key")
# rclone's remotes come from the environment alone; its config file stays empty.
export RCLONE_CONFIG=$bench_tmp/rclone.conf
: >"$RCLONE_CONFIG"
rclone_password=$(rclone obscure "$server_password")

# The sources at each round trip: remote ones under $home/src, local ones under local.
declare -A ports big_sizes tree_sizes
make_sources() {
    local latency=$1 mib=$2 files=$3 index
    for side in "$home/src/$latency" "$bench_tmp/local/$latency"; do
        mkdir -p "$side/big"
        head -c $((mib * 1024 * 1024)) /dev/urandom >"$side/big/big.bin"
        for ((index = 0; index < files; index++)); do
            mkdir -p "$side/small/d$((index / 50))"
            head -c 4096 /dev/urandom >"$side/small/d$((index / 50))/f$index.bin"
        done
    done
    mkdir -p "$home/up/$latency"
    chown -R "$server_user:" "$home"
}

for latency in "${latencies[@]}"; do
    if ((latency == 0)); then
        ports[$latency]=$sshd_port
        make_sources "$latency" "$big_mib" "$small_files"
    else
        start_ready_helper "latency-proxy-$latency" /usr/bin/python3 "$bench_dir/latency_proxy.py" --stream "$latency" "$sshd_port"
        ports[$latency]=$ready_port
        sshd_known_port "$ready_port"
        make_sources "$latency" "$delayed_big_mib" "$delayed_files"
    fi
    upper=RCLONE_CONFIG_BENCH${latency}_
    export "${upper}TYPE=sftp" "${upper}HOST=127.0.0.1" "${upper}PORT=${ports[$latency]}" "${upper}USER=$server_user" \
        "${upper}PASS=$rclone_password" "${upper}KNOWN_HOSTS_FILE=$sshd_known_hosts"
done

# Where CLIENT's copy of SET (big or small) goes at LATENCY in DIRECTION, and what it copies.
source_of() {
    if [[ $2 == up ]]; then echo "$bench_tmp/local/$1/$3"; else echo "$home/src/$1/$3"; fi
}
target_of() {
    if [[ $2 == up ]]; then echo "$home/up/$1/$3-$4"; else echo "$bench_tmp/down/$1/$3-$4"; fi
}

# Runs CLIENT on SET at LATENCY in DIRECTION; sets elapsed_us and client_status.
run_client() {
    local latency=$1 direction=$2 set=$3 client=$4 source target port=${ports[$1]} tolerate_status=yes
    source=$(source_of "$latency" "$direction" "$set")
    target=$(target_of "$latency" "$direction" "$set" "$client")
    case $client in
        tarnwell1 | tarnwell4)
            local job=$bench_tmp/$latency-$direction-$set-$client.ini config=config_$client
            if [[ ! -f $job ]]; then
                local remote=$source local_dir=$target
                [[ $direction == up ]] && remote=$target local_dir=$source
                TARNWELL_PASSWORD=$server_password "$tarnwell" --job-file "$job" add --sftp --ssh-host-key "$sshd_host_key" \
                    --host 127.0.0.1 --port "$port" --user "$server_user" --remote "$remote" --local "$local_dir" \
                    "--$direction" --interval 1h --enable >/dev/null
            fi
            XDG_CONFIG_HOME=${!config} measure "$tarnwell" --job-file "$job" run
            ;;
        lftp1 | lftp4)
            local reverse=
            [[ $direction == up ]] && reverse=-R
            measure lftp --norc -c "set sftp:connect-program \"ssh -a -x ${ssh_options[*]}\"; set net:max-retries 1; set xfer:log no;
                open -u $server_user, -p $port sftp://127.0.0.1; mirror $reverse --parallel=${client#lftp} $source $target"
            ;;
        rclone)
            if [[ $direction == up ]]; then target=bench$latency:$target; else source=bench$latency:$source; fi
            measure rclone copy "$source" "$target"
            ;;
        scp)
            mkdir -p "$target"
            if [[ $direction == up ]]; then
                measure scp -q "${ssh_options[@]}" -P "$port" "$source/big.bin" "$server_user@127.0.0.1:$target/big.bin"
            else
                measure scp -q "${ssh_options[@]}" -P "$port" "$server_user@127.0.0.1:$source/big.bin" "$target/big.bin"
            fi
            ;;
        sftp)
            mkdir -p "$target"
            local verb=get
            [[ $direction == up ]] && verb=put
            printf '%s %s %s\n' "$verb" "$source/big.bin" "$target/big.bin" >"$bench_tmp/sftp.batch"
            measure sftp -q "${ssh_options[@]}" -P "$port" -b "$bench_tmp/sftp.batch" "$server_user@127.0.0.1"
            ;;
    esac
}

# True when folder B holds the files of folder A, of the same sizes and bytes.
same_tree() {
    [[ -d $2 ]] && [[ $(cd "$1" && find . -type f -printf '%P %s\n' | sort) == $(cd "$2" && find . -type f -printf '%P %s\n' | sort) ]] &&
        [[ $(cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum) == $(cd "$2" && find . -type f -print0 | sort -z | xargs -0 sha256sum) ]]
}

declare -A times failed
# Runs CASE (big, small, again) at LATENCY in DIRECTION for each client, round by
# round, each round starting with the next client; a client whose run fails
# or whose copy differs is marked failed and left out of the ratios.
alternate() {
    local latency=$1 direction=$2 case=$3 count=$4 round k client set=$3 key
    shift 4
    local clients=("$@")
    [[ $case == again ]] && set=small
    for ((round = 0; round < count; round++)); do
        for ((k = 0; k < ${#clients[@]}; k++)); do
            client=${clients[(round + k) % ${#clients[@]}]}
            key=$latency:$direction:$case:$client
            [[ -n ${failed[$key]:-} ]] && continue
            [[ $case != again ]] && rm -rf "$(target_of "$latency" "$direction" "$set" "$client")"
            [[ $case != again && $direction == up ]] && install -d -o "$server_user" "$(target_of "$latency" "$direction" "$set" "$client")"
            sync
            echo "  $latency ms $direction $case: $client (round $((round + 1)))" >&2
            run_client "$latency" "$direction" "$set" "$client"
            if ((client_status != 0)); then
                failed[$key]="status $client_status: $(cat "$bench_tmp/client.err" "$bench_tmp/client.out" | grep . | tail -n 1)"
            elif ! same_tree "$(source_of "$latency" "$direction" "$set")" "$(target_of "$latency" "$direction" "$set" "$client")"; then
                failed[$key]="its copy differs from the source"
            else
                times[$key]+="$elapsed_us "
            fi
        done
    done
}

for latency in "${latencies[@]}"; do
    count=$rounds
    ((latency > 0)) && count=$delayed_rounds
    for direction in down up; do
        alternate "$latency" "$direction" big "$count" "${big_clients[@]}"
        alternate "$latency" "$direction" small "$count" "${small_clients[@]}"
        alternate "$latency" "$direction" again "$count" "${small_clients[@]}"
    done
done

echo
echo "sshd: $(dpkg-query -W -f='${Version}' openssh-server), lftp $(dpkg-query -W -f='${Version}' lftp), rclone $(dpkg-query -W -f='${Version}' rclone)"
echo "big: $big_mib MiB on loopback, $delayed_big_mib MiB through the proxy; small: $small_files files of 4 KiB on loopback, $delayed_files through it"
echo "medians in ms of $rounds rounds on loopback, $delayed_rounds through the proxy"
for latency in "${latencies[@]}"; do
    for direction in down up; do
        for case in big small again; do
            clients=("${small_clients[@]}")
            [[ $case == big ]] && clients=("${big_clients[@]}")
            line=$(printf '%-5s %-4s %-6s' "${latency}ms" "$direction" "$case")
            best_peer= best_peer_us= best_tarnwell= best_tarnwell_us=
            for client in "${clients[@]}"; do
                key=$latency:$direction:$case:$client
                if [[ -n ${failed[$key]:-} ]]; then
                    line+=$(printf ' %s FAIL' "$client")
                    continue
                fi
                read -r -a values <<<"${times[$key]}"
                value=$(median "${values[@]}")
                line+=$(printf ' %s %s' "$client" "$(ms "$value")")
                if [[ $client == tarnwell* ]]; then
                    [[ -z $best_tarnwell_us ]] || (($(printf '%.0f' "$value") < best_tarnwell_us)) && best_tarnwell=$client best_tarnwell_us=$(printf '%.0f' "$value")
                else
                    [[ -z $best_peer_us ]] || (($(printf '%.0f' "$value") < best_peer_us)) && best_peer=$client best_peer_us=$(printf '%.0f' "$value")
                fi
            done
            if [[ -n $best_peer && -n $best_tarnwell ]]; then
                line+=" | $best_tarnwell/$best_peer $(ratio "$best_tarnwell_us" "$best_peer_us")"
            fi
            echo "$line"
        done
    done
done
status=0
for key in "${!failed[@]}"; do
    echo "FAIL $key: ${failed[$key]}"
    [[ $key == *:tarnwell* ]] && status=1
done
exit "$status"
