#!/usr/bin/env bash
# The passive ports bench/lib.sh gives the benchmark and interop servers lie
# outside the range the kernel hands out to outgoing connections, whose
# TIME-WAIT sockets would otherwise take them. Argument: the source folder.
set -euo pipefail
source "$1/bench/lib.sh"
read -r low high </proc/sys/net/ipv4/ip_local_port_range
if ((low < 11000 && high >= 64500)); then
    echo "skipped: the kernel hands out ports $low-$high, which leaves no 1,000 outside"
    exit 77
fi
for ((round = 0; round < 20; round++)); do
    free_port_range
    if ((passive_base + 999 >= low && passive_base <= high)); then
        echo "passive ports $passive_base-$((passive_base + 999)) meet the kernel's range $low-$high"
        exit 1
    fi
done
echo "passive ports outside $low-$high"
