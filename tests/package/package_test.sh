#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, and as throwaway
# accounts (a member of the group tarnwell and one outside it) adds and runs
# a job with the installed tarnwell-sync against the FTP test server; then
# removes and purges the package and checks that the machine is as it was.
# usage: package_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir=$1
work=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ $(id -u) == 0 ]] || skip "installing a package needs root"
# The package is the machine's: a second checkout's run waits for this one.
exec 9>/run/lock/tarnwell-package-test.lock
flock 9
dpkg-query -W -f '${Status}' tarnwell 2>/dev/null | grep -q installed \
    && skip "a tarnwell package is installed here already; the test would not leave it as it found it"
getent group tarnwell >/dev/null && skip "the group tarnwell exists already"
[[ -e /var/lib/tarnwell ]] && skip "/var/lib/tarnwell exists already"
# Root's runs on this machine may have made the run-lock folder; it is put back as it was.
run_folder_was=$(stat -c '%U:%G %a' /run/tarnwell 2>/dev/null)
for tool in lintian appstreamcli runuser useradd dpkg-shlibdeps /usr/bin/python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

mkdir -p "$work"
scratch=$(mktemp -d /tmp/tarnwell-package.XXXXXX)
chmod 755 "$scratch"
member=twmember$$
outsider=twoutsider$$
server_pid=
cleanup() {
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
    dpkg --purge tarnwell >/dev/null 2>&1
    userdel "$member" >/dev/null 2>&1
    userdel "$outsider" >/dev/null 2>&1
    rm -rf "$scratch"
    if [[ -n $run_folder_was && ! -e /run/tarnwell ]]; then
        install -d -o "${run_folder_was%%:*}" -m "${run_folder_was##* }" /run/tarnwell
    fi
}
trap cleanup EXIT

echo "== building the package"
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null \
    || fail "cmake configure"
cmake --build "$work/build" -j 6 --target package >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "package build"; }
deb=$(ls "$work"/build/tarnwell_*.deb 2>/dev/null | head -1)
[[ -f $deb ]] || fail "no tarnwell_<version>_<arch>.deb in $work/build"
echo "$deb"
dpkg-deb -c "$deb" | awk '{print $6}'

echo "== lintian"
lintian --tag-display-limit 0 "$deb" | tee "$work/lintian.txt"
grep -q '^E:' "$work/lintian.txt" && fail "lintian reports errors"

echo "== files"
for path in ./usr/bin/tarnwell ./usr/bin/tarnwell-sync ./usr/lib/systemd/system/tarnwell.service \
    ./usr/share/applications/tarnwell.desktop ./usr/share/icons/hicolor/scalable/apps/tarnwell.svg \
    ./usr/share/metainfo/example.bellwick.tarnwell.metainfo.xml ./usr/share/man/man1/tarnwell.1.gz \
    ./usr/share/man/man1/tarnwell-sync.1.gz ./usr/share/bash-completion/completions/tarnwell-sync; do
    dpkg-deb -c "$deb" | awk '{print $6}' | grep -qx "$path" || fail "$path is not in the package"
done
dpkg-deb -f "$deb" Depends | grep -q 'libqt6core6' || fail "the dependencies do not name Qt"

echo "== install"
dpkg -i "$deb" || fail "dpkg -i"
appstreamcli validate --no-net /usr/share/metainfo/example.bellwick.tarnwell.metainfo.xml || fail "appstreamcli validate"
grep -qx 'ExecStart="/usr/bin/tarnwell" -service' /usr/lib/systemd/system/tarnwell.service || fail "the unit does not start /usr/bin/tarnwell"
for line in RuntimeDirectory=tarnwell RuntimeDirectoryMode=2770 Group=tarnwell; do
    grep -qx "$line" /usr/lib/systemd/system/tarnwell.service || fail "the unit lacks $line"
done
[[ -e /etc/systemd/system/multi-user.target.wants/tarnwell.service ]] && fail "the package enabled the service"
getent group tarnwell >/dev/null || fail "no group tarnwell"
[[ $(stat -c '%U:%G %a' /var/lib/tarnwell) == "root:tarnwell 2770" ]] || fail "/var/lib/tarnwell is $(stat -c '%U:%G %a' /var/lib/tarnwell)"
[[ $(stat -c '%U:%G %a' /run/tarnwell) == "root:tarnwell 2770" ]] || fail "/run/tarnwell is $(stat -c '%U:%G %a' /run/tarnwell)"
/usr/bin/tarnwell-sync --version | grep -q '^tarnwell-sync ' || fail "tarnwell-sync --version"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/tarnwell --help | grep -q -- '-service' || fail "tarnwell --help"

useradd --no-create-home --home-dir "$scratch" --shell /usr/sbin/nologin "$member" || fail "useradd"
useradd --no-create-home --home-dir "$scratch" --shell /usr/sbin/nologin "$outsider" || fail "useradd"
adduser --quiet "$member" tarnwell || fail "adduser"

echo "== the FTP test server"
mkdir -p "$scratch/served/pub" "$scratch/down"
echo "hello from the server" >"$scratch/served/pub/hello.txt"
chown "$member" "$scratch/down"
printf '{"root": "%s"}\n' "$scratch/served" >"$scratch/server.json"
# The server ends when its input reaches end of file: when this script ends.
mkfifo "$scratch/server.in"
/usr/bin/python3 "$source_dir/tests/support/ftp_test_server.py" "$scratch/server.json" <"$scratch/server.in" >"$scratch/server.out" &
server_pid=$!
exec {server_in}>"$scratch/server.in"
for _ in $(seq 100); do grep -q READY "$scratch/server.out" && break; sleep 0.1; done
port=$(awk '/READY/ {print $2}' "$scratch/server.out")
[[ -n $port ]] || fail "the FTP test server did not start"

as() {
    local account=$1
    shift
    runuser -u "$account" -- env -i PATH=/usr/bin:/bin HOME="$scratch" XDG_RUNTIME_DIR= "$@"
}

echo "== a member adds and runs a job"
as "$member" TARNWELL_PASSWORD=secret /usr/bin/tarnwell-sync --verbose add --host 127.0.0.1 --port "$port" \
    --user tester --remote /pub --local "$scratch/down" --down --interval 1h --pasv --enable 2>"$scratch/add.err" \
    || { cat "$scratch/add.err"; fail "the member could not add a job"; }
grep -q 'job file /var/lib/tarnwell/tarnwell.INI' "$scratch/add.err" || { cat "$scratch/add.err"; fail "--verbose did not name the job file"; }
[[ $(stat -c '%G %a' /var/lib/tarnwell/tarnwell.INI) == "tarnwell 660" ]] || fail "the job file is $(stat -c '%G %a' /var/lib/tarnwell/tarnwell.INI)"
as "$member" /usr/bin/tarnwell-sync run || fail "the member's run failed"
cmp -s "$scratch/served/pub/hello.txt" "$scratch/down/hello.txt" || fail "the file did not arrive"
as "$member" /usr/bin/tarnwell-sync disable 0 || fail "the member could not change the job"
[[ $(stat -c '%G %a' /var/lib/tarnwell/tarnwell.INI) == "tarnwell 660" ]] || fail "a member's save changed the job file to $(stat -c '%G %a' /var/lib/tarnwell/tarnwell.INI)"
/usr/bin/tarnwell-sync run 0 || fail "root's run after the member's failed"
lock=$(ls /run/tarnwell/*.lock | head -1)
[[ -n $lock ]] || fail "no run lock in /run/tarnwell"

echo "== one outside the group"
as "$outsider" /usr/bin/tarnwell-sync list 2>"$scratch/outsider.err"
status=$?
cat "$scratch/outsider.err"
[[ $status == 2 ]] || fail "the outsider's list ended with $status, not 2"
grep -qF "sudo adduser $outsider tarnwell" "$scratch/outsider.err" || fail "the outsider was not told how to join"
as "$outsider" flock -n "$lock" true 2>/dev/null && fail "the outsider could hold a run lock"

echo "== upgrade and remove keep the jobs"
before=$(sha256sum /var/lib/tarnwell/tarnwell.INI)
dpkg -i "$deb" >/dev/null || fail "reinstall"
[[ $(sha256sum /var/lib/tarnwell/tarnwell.INI) == "$before" ]] || fail "the upgrade changed the job file"
dpkg -r tarnwell >/dev/null || fail "dpkg -r"
[[ -f /var/lib/tarnwell/tarnwell.INI ]] || fail "remove took the job file"
getent group tarnwell >/dev/null || fail "remove took the group"
[[ -e /usr/bin/tarnwell ]] && fail "remove left /usr/bin/tarnwell"

echo "== purge"
userdel "$member" && userdel "$outsider" || fail "userdel"
dpkg --purge tarnwell >/dev/null || fail "dpkg --purge"
getent group tarnwell >/dev/null && fail "purge left the group"
[[ -e /var/lib/tarnwell || -e /run/tarnwell || -e /usr/lib/systemd/system/tarnwell.service ]] && fail "purge left files behind"
echo "PASS"
