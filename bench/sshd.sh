# Starts OpenSSH's sshd for scripts that source bench/lib.sh; sourced, not run.

# Starts sshd on 127.0.0.1 as the SFTP tests run it: in the foreground, with
# its own config and host key and Debian's sftp-server, for the account
# make_account made (its password, and the public keys in AUTHORIZED, a file,
# when given). DIR holds its files. Sets sshd_port and sshd_host_key (the
# host key's fingerprint as ssh-keygen -l prints it) and sshd_known_hosts (a
# known_hosts file naming the key); it is stopped on exit.
start_sshd() {
    local dir=$1 authorized=${2:-none}
    [[ -x /usr/sbin/sshd && -x /usr/lib/openssh/sftp-server ]] || { echo "openssh-server is not installed" >&2; return 1; }
    mkdir -p "$dir" /run/sshd
    ssh-keygen -q -t ed25519 -N '' -C tarnwell-bench -f "$dir/host_key" || return 1
    sshd_port=$(free_port)
    cat >"$dir/sshd_config" <<CONF
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $dir/host_key
PidFile none
UsePAM no
StrictModes no
PermitRootLogin no
AllowUsers $server_user
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $authorized
Subsystem sftp /usr/lib/openssh/sftp-server
AllowTcpForwarding no
X11Forwarding no
PermitTTY no
MaxStartups 100
MaxSessions 100
CONF
    timeout --kill-after=5 "$server_limit" /usr/sbin/sshd -D -e -f "$dir/sshd_config" </dev/null >"$dir/sshd.log" 2>&1 &
    local pid=$! attempt
    on_exit "kill $pid; wait $pid"
    for ((attempt = 0; attempt < 50; attempt++)); do
        grep -q 'Server listening' "$dir/sshd.log" && break
        kill -0 "$pid" 2>/dev/null || { echo "sshd did not start: $(tail -n 1 "$dir/sshd.log")" >&2; return 1; }
        sleep 0.1
    done
    grep -q 'Server listening' "$dir/sshd.log" || { echo "sshd did not come up" >&2; return 1; }
    sshd_host_key=$(ssh-keygen -l -E sha256 -f "$dir/host_key.pub" | awk '{print $2}')
    [[ $sshd_host_key == SHA256:* ]] || { echo "ssh-keygen -l gave no fingerprint" >&2; return 1; }
    sshd_known_hosts=$dir/known_hosts
    sshd_public_key=$(cut -d' ' -f1-2 "$dir/host_key.pub")
    : >"$sshd_known_hosts"
    sshd_known_port "$sshd_port"
}

# Names the host key in sshd_known_hosts for 127.0.0.1:PORT too (a proxy's port).
sshd_known_port() {
    printf '[127.0.0.1]:%s %s\n' "$1" "$sshd_public_key" >>"$sshd_known_hosts"
}
