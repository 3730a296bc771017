#!/usr/bin/env bash
# Lists a 10,000-entry directory from the local pyftpdlib test server with
# tarnwell-sync ls, lftp (cls -l) and curl, in alternating order, and prints
# each client's median time and Tarnwell's ratio to each peer.
#   bench/listing.sh            BENCH_ROUNDS=N sets the rounds (default 15)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

rounds=${BENCH_ROUNDS:-15}
entries=10000
folders=50
user=bench
password=bench-$RANDOM$RANDOM
((rounds >= 1 && rounds <= 100)) || { echo "BENCH_ROUNDS must be 1 to 100" >&2; exit 64; }

bench_start
bench_prepare

# Files of a few sizes under ASCII and Chinese names, with some folders among them.
root=$bench_tmp/root
mkdir -p "$root/big"
for ((i = 1; i <= entries - folders; i++)); do
    if ((i % 10 == 0)); then printf -v name '报表_%05d.xlsx' "$i"; else printf -v name 'report_%05d.dat' "$i"; fi
    printf '%*s' $((i % 97 * 13)) '' >"$root/big/$name"
done
for ((i = 1; i <= folders; i++)); do
    printf -v name 'folder_%03d' "$i"
    mkdir "$root/big/$name"
done

log=$bench_tmp/commands.log
start_pyftpdlib "$root" "$user" "$password" "$log"
pyftpdlib_version=$(/usr/bin/python3 -c 'import pyftpdlib; print(pyftpdlib.__ver__)')

clients=(tarnwell lftp curl)
run_client() {
    case $1 in
        tarnwell) TARNWELL_PASSWORD=$password measure "$tarnwell" ls --port "$server_port" --user "$user" 127.0.0.1 /big ;;
        # TLS is off: the test server offers none, and asking would cost lftp a round trip.
        lftp) measure lftp --norc -c "set ftp:ssl-allow no; set net:max-retries 1; open -u $user,$password -p $server_port 127.0.0.1; cls -l /big" ;;
        curl) measure curl -q -s -S "ftp://$user:$password@127.0.0.1:$server_port/big/" ;;
    esac
    local lines
    lines=$(wc -l <"$bench_tmp/client.out")
    if ((lines != entries)); then
        echo "$1 listed $lines entries instead of $entries" >&2
        exit 1
    fi
}

# One untimed pass, so the server's first listing pays for the cold caches.
for client in "${clients[@]}"; do run_client "$client"; done

declare -A times
for ((round = 0; round < rounds; round++)); do
    # Each round starts with the next client, so none is always first.
    for ((k = 0; k < ${#clients[@]}; k++)); do
        client=${clients[(round + k) % ${#clients[@]}]}
        run_client "$client"
        times[$client]+="$elapsed_us "
    done
done

# The commands of one more Tarnwell listing, from the server's log.
: >"$log"
run_client tarnwell
sleep 0.2
commands=$(awk '{ $1 = ""; sub(/^ /, ""); print }' "$log")
listed=$(grep -c '^LIST' <<<"$commands" || true)
echo "Listing $entries entries ($folders folders) of one directory from pyftpdlib $pyftpdlib_version on 127.0.0.1;"
echo "$(nproc) cores, $rounds rounds alternating the clients, times in ms (whole process: connect, log in, list, quit)"
printf '  %-26s %8s %8s %8s\n' client median min max
declare -A medians
for client in "${clients[@]}"; do
    read -r -a values <<<"${times[$client]}"
    medians[$client]=$(median "${values[@]}")
    case $client in
        tarnwell) label="tarnwell-sync ls" ;;
        lftp) label="lftp $(lftp --version | awk 'NR == 1 {print $4}') cls -l" ;;
        curl) label="curl $(curl --version | awk 'NR == 1 {print $2}')" ;;
    esac
    printf '  %-26s %8s %8s %8s\n' "$label" "$(ms "${medians[$client]}")" "$(ms "$(minimum "${values[@]}")")" "$(ms "$(maximum "${values[@]}")")"
done
echo "  ratio Tarnwell/lftp: $(ratio "${medians[tarnwell]}" "${medians[lftp]}")   Tarnwell/curl: $(ratio "${medians[tarnwell]}" "${medians[curl]}")   (aim: at most 1.00)"
echo "Tarnwell's commands for one listing: $(awk '{ printf "%s%s", (NR > 1 ? ", " : ""), $0 }' <<<"$commands")"
echo "  $(wc -l <<<"$commands") commands in all, $listed LIST; per listed directory: $(grep -cE '^(EPSV|PASV|EPRT|PORT|LIST)' <<<"$commands") (data connection and LIST)"
