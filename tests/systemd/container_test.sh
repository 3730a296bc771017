#!/usr/bin/env bash
# container_test.sh BIN_DIR SOURCE_DIR: the service under a real systemd, PID 1
# of a booted Debian 12 container (the tree is made once and cached, see
# make_tree.sh). Installs this build, then checks enable and start, READY and
# STATUS, a run journaled, reload, stop during a transfer and resume, kill -9
# and restart, links planted by the folders' owner, the sandbox's exposure,
# and install and removal through SystemdServiceManager as root and as an
# account answered by a polkit agent. Exits 77, saying why, when it cannot run.
set -euo pipefail
bin=${1:?usage: container_test.sh BIN_DIR SOURCE_DIR}
source=${2:?usage: container_test.sh BIN_DIR SOURCE_DIR}
here=$source/tests/systemd
cache=${TARNWELL_TEST_CACHE:-/var/cache/tarnwell-tests}

skip() { echo "skipped: $*" >&2; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

[[ $(id -u) -eq 0 ]] || skip "booting a container with systemd-nspawn needs root"
for tool in systemd-nspawn debootstrap nsenter; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
tree=$("$here/make_tree.sh" "$cache") || skip "no Debian 12 tree: debootstrap could not make one in $cache"

work=$(mktemp -d /tmp/tarnwell-container-XXXXXX)
nspawn=""
ftp=""
cleanup() {
    local status=$?
    set +e
    [[ -n $nspawn ]] && kill "$nspawn" 2>/dev/null && wait "$nspawn" 2>/dev/null
    [[ -n $ftp ]] && kill "$ftp" 2>/dev/null && wait "$ftp" 2>/dev/null
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

# The build as an administrator would put a copy of it in /opt.
payload=$work/payload
mkdir -p "$payload/opt/tarnwell" "$payload/usr/share/polkit-1/actions" "$payload/test"
cp "$bin/tarnwell" "$bin/tarnwell-sync" "$payload/opt/tarnwell/"
cp "$source/packaging/polkit/com.bellwick.tarnwell.policy" "$payload/usr/share/polkit-1/actions/"
cp "$bin/tarnwell_service_manager_tool" "$here/polkit_agent.py" "$payload/test/"
program=/opt/tarnwell/tarnwell

# The server, whose content the account controls, on the loopback the container shares.
remote=$work/remote
mkdir -p "$remote/down/sub" "$remote/up" "$remote/big" "$remote/later"
echo "file one" >"$remote/down/one.txt"
echo "in sub" >"$remote/down/sub/planted.txt"
head -c 400000 /dev/urandom >"$remote/down/part.bin"
head -c 2000000 /dev/urandom >"$remote/big/big.bin"
echo "later" >"$remote/later/later.txt"
cat >"$work/ftp.json" <<EOF
{"root": "$remote", "command_log": "$work/commands.log",
 "stalled_downloads": {"after_bytes": 65536, "times": 1, "suffix": "big.bin"}}
EOF
coproc FTP { exec /usr/bin/python3 "$source/tests/support/ftp_test_server.py" "$work/ftp.json"; }
ftp=$FTP_PID
read -r ready port <&"${FTP[0]}" || fail "the FTP test server did not start"
[[ $ready == READY ]] || fail "the FTP test server said: $ready $port"

step "boot $tree"
systemd-nspawn --quiet --keep-unit --register=no --boot --directory="$tree" --volatile=overlay \
    --machine="tarnwell-test-$$" --bind-ro="$payload:/payload" --console=passive >"$work/nspawn.log" 2>&1 &
nspawn=$!
# The container's init, once systemd-nspawn's own intermediate child has made way for it.
leader=""
for _ in $(seq 300); do
    leader=$(cat /proc/"$nspawn"/task/*/children 2>/dev/null | awk '{print $1}') || true
    [[ -n $leader && $(cat /proc/"$leader"/comm 2>/dev/null) == systemd ]] && break
    leader=""
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.1
done
[[ -n $leader ]] || { cat "$work/nspawn.log" >&2; skip "systemd-nspawn could not boot the tree here"; }
# The sanitizers' leak check would count what Qt keeps to the end as lost.
inside() {
    nsenter --target "$leader" --mount --uts --ipc --pid -- /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 "$@"
}
state=""
for _ in $(seq 120); do
    state=$(inside timeout 120 systemctl is-system-running --wait 2>/dev/null) && break
    [[ $state == degraded ]] && break
    sleep 0.5
done
[[ $state == running || $state == degraded ]] || { cat "$work/nspawn.log" >&2; skip "the container did not finish booting ($state)"; }
echo "systemd $(inside systemctl --version | head -1)"

# Waits up to $1 seconds for the command after it to succeed.
await() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 5))); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}
service_show() { inside systemctl show -P "$1" tarnwell.service; }
journal() { inside journalctl -u tarnwell.service -o cat --no-pager; }
# One journal line a run of the job in that slot.
runs_of() { journal | grep -c "^\[$1\] " || true; }
runs_at_least() { [[ $(runs_of "$1") -ge $2 ]]; }

step "install as root through SystemdServiceManager"
inside cp -a /payload/. /
inside useradd --create-home --shell /bin/sh u1
result=$(inside /test/tarnwell_service_manager_tool install "$program") || fail "install as root: $result"
[[ $(inside systemctl is-enabled tarnwell.service) == enabled ]] || fail "not enabled after install"
[[ $(service_show ActiveState) == inactive ]] || fail "install started the service"
# The sanitizers' leak check stops the world with ptrace, which the sandbox forbids.
inside mkdir -p /etc/systemd/system/tarnwell.service.d
inside sh -c 'printf "[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n" >/etc/systemd/system/tarnwell.service.d/sanitizer.conf'
inside systemctl daemon-reload

step "security"
inside systemd-analyze security --no-pager tarnwell.service | tail -1
exposure=$(inside systemd-analyze security --no-pager tarnwell.service | sed -n 's/.*Overall exposure level for tarnwell.service: \([0-9.]*\).*/\1/p')
[[ -n $exposure ]] || fail "no exposure level"
awk -v e="$exposure" 'BEGIN { exit !(e <= 6.9) }' || fail "exposure $exposure is worse than MEDIUM"

step "jobs in the account's folders and in root's"
inside install -d -o u1 -g u1 /home/u1/sync /home/u1/up
inside sh -c 'echo "mine" >/home/u1/up/mine.txt && chown u1:u1 /home/u1/up/mine.txt'
inside install -d -m 0700 /root/rootonly /srv/big
inside sh -c 'echo "root secret" >/root/rootonly/secret && chmod 0600 /root/rootonly/secret'
job() { # number remote local action
    printf '[Job%s]\nHost=127.0.0.1\nUser=tester\nPass=secret\nRemoteDir=%s\nLocalDir=%s\nAction=%s\nPort=%s\nTmInterVal=0\nEnabled=1\nPASV=1\n' \
        "$1" "$2" "$3" "$4" "$port"
}
{ job 00 /down/ /home/u1/sync/ down; job 01 /up/ /home/u1/up/ up; job 02 /big/ /srv/big/ down; } >"$work/jobs.ini"
inside sh -c "cat >$program.INI" <"$work/jobs.ini"

step "start: READY and STATUS"
inside systemctl start tarnwell.service
[[ $(service_show SubState) == running ]] || fail "not running after start"
status=$(service_show StatusText)
[[ -n $status ]] || fail "no STATUS"
echo "status: $status"

step "a run journaled, files as the account's"
await 60 runs_at_least 0 1 || fail "no run of job 0 journaled: $(journal)"
[[ $(inside stat -c %U /home/u1/sync/one.txt) == u1 ]] || fail "a downloaded file is not the account's"
[[ $(inside stat -c %U /home/u1/sync/sub) == u1 ]] || fail "a made folder is not the account's"

step "stop during a transfer, and the next start resumes it"
await 60 inside test -s /srv/big/.big.bin.tarnwell-part || fail "the big file's transfer did not start"
inside systemctl stop tarnwell.service
[[ $(service_show ActiveState) == inactive ]] || fail "not stopped"
inside systemctl start tarnwell.service
await 120 inside test -f /srv/big/big.bin || fail "the stopped transfer was not completed"
cmp -s <(inside cat /srv/big/big.bin) "$remote/big/big.bin" || fail "the resumed file differs"
grep -q " REST 65536" "$work/commands.log" || fail "the transfer was not resumed: $(grep REST "$work/commands.log")"

step "links the account planted"
await 60 inside test -f /home/u1/sync/part.bin || fail "part.bin did not arrive"
before0=$(runs_of 0)
before1=$(runs_of 1)
inside sh -c 'rm -rf /home/u1/sync/sub && ln -s /root/rootonly /home/u1/sync/sub && chown -h u1:u1 /home/u1/sync/sub'
# A partial file that links to root's file, with the record a resume of the changed remote file would take.
echo "appended" >>"$remote/down/part.bin"
record="$(stat -c %s "$remote/down/part.bin") $(date -u -d "@$(stat -c %Y "$remote/down/part.bin")" +%Y-%m-%dT%H:%M:%S.000Z)"
inside sh -c "rm /home/u1/sync/part.bin && cd /home/u1/sync && ln -s /root/rootonly/secret .part.bin.tarnwell-part && echo '$record' >.part.bin.tarnwell-part.info && chown -h u1:u1 .part.bin.tarnwell-part .part.bin.tarnwell-part.info"
inside sh -c 'cd /home/u1/up && ln -s /etc/shadow shadow && ln -s /root/rootonly rootdir && chown -h u1:u1 shadow rootdir'
await 120 runs_at_least 0 $((before0 + 2)) || fail "job 0 did not run again"
await 120 runs_at_least 1 $((before1 + 2)) || fail "job 1 did not run again"
[[ $(inside cat /root/rootonly/secret) == "root secret" ]] || fail "root's file was changed through a planted link"
[[ $(inside ls -A /root/rootonly) == secret ]] || fail "files were written into root's folder: $(inside ls -A /root/rootonly)"
[[ ! -e $remote/up/shadow && ! -e $remote/up/rootdir ]] || fail "root's files were sent: $(ls -la "$remote/up")"
[[ -f $remote/up/mine.txt ]] || fail "the account's own file was not sent"
cmp -s <(inside cat /home/u1/sync/part.bin) "$remote/down/part.bin" || fail "part.bin was not fetched afresh"

step "reload"
job 03 /later/ /home/u1/later/ down >>"$work/jobs.ini"
inside sh -c "cat >$program.INI.new && mv $program.INI.new $program.INI" <"$work/jobs.ini"
inside systemctl reload tarnwell.service
[[ $(service_show SubState) == running ]] || fail "not running after reload"
# The reload command waits for the service's answer, and got it.
service_show ExecReload | grep -q "code=exited ; status=0 " || fail "the reload was not answered: $(service_show ExecReload)"
await 60 inside test -f /home/u1/later/later.txt || fail "the job added before the reload did not run"

step "kill -9 and restart"
old=$(service_show MainPID)
# The main process dies as a crash would kill it; the unit keeps no other process.
inside systemctl kill --kill-who=main --signal=KILL tarnwell.service
await 30 sh -c "[ \"\$(nsenter --target $leader --mount --pid -- systemctl show -P MainPID tarnwell.service)\" != $old ] && [ \"\$(nsenter --target $leader --mount --pid -- systemctl show -P SubState tarnwell.service)\" = running ]" \
    || fail "not restarted after kill -9"

step "an unreadable job file is journaled and waited for"
inside systemctl stop tarnwell.service
inside sh -c "mv $program.INI $program.INI.away && mkdir $program.INI"
inside systemctl start tarnwell.service
await 30 sh -c "nsenter --target $leader --mount --pid -- journalctl -u tarnwell.service -o cat --no-pager | grep -q 等待任务文件可以读取" \
    || fail "the unreadable job file was not journaled"
[[ $(service_show SubState) == running && $(service_show NRestarts) == 0 ]] || fail "the service did not wait"
inside sh -c "rmdir $program.INI && mv $program.INI.away $program.INI"
await 30 sh -c "nsenter --target $leader --mount --pid -- journalctl -u tarnwell.service -o cat --no-pager | grep -q 任务文件已可读取" \
    || fail "the job file was not taken up once readable"

step "remove as an account, consent answered slowly by its polkit agent"
agent() { inside /usr/bin/python3 /test/polkit_agent.py "$@"; }
answer=$(agent grant 30 u1 /test/tarnwell_service_manager_tool remove "$program" --after-line) || fail "remove as u1: $answer"
echo "$answer"
[[ $(grep -c QUESTION <<<"$answer") == 1 ]] || fail "removal asked other than once"
[[ $(inside systemctl is-enabled tarnwell.service || true) != enabled ]] || fail "still enabled after removal"
[[ $(service_show ActiveState) == inactive ]] || fail "still running after removal"

step "install as an account: refused, then granted"
answer=$(agent refuse 1 u1 /test/tarnwell_service_manager_tool install "$program" --after-line) && fail "a refused install succeeded"
echo "$answer"
grep -q ConsentRefused <<<"$answer" || fail "a refusal was not reported as one"
[[ $(inside systemctl is-enabled tarnwell.service || true) != enabled ]] || fail "a refused install enabled the unit"
answer=$(agent grant 1 u1 /test/tarnwell_service_manager_tool install "$program" --after-line) || fail "install as u1: $answer"
echo "$answer"
[[ $(grep -c QUESTION <<<"$answer") == 1 ]] || fail "install asked other than once"
[[ $(inside systemctl is-enabled tarnwell.service) == enabled ]] || fail "not enabled after install as u1"

step "no report to systemd was lost"
! journal | grep -q "在调用SetServiceStatus()时发生错误" || fail "a report to systemd failed: $(journal | grep SetServiceStatus)"

step "remove as root"
result=$(inside /test/tarnwell_service_manager_tool remove "$program") || fail "remove as root: $result"
[[ ! -e $tree/etc/systemd/system/tarnwell.service ]] || fail "the cached tree was changed"
echo "all checks passed"
