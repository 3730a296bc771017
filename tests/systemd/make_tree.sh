#!/usr/bin/env bash
# make_tree.sh CACHE: prints the path of a Debian 12 tree that boots under
# systemd-nspawn, made once with debootstrap from this machine's Debian mirror
# and kept in CACHE. A changed package list makes a new tree.
set -euo pipefail
cache=${1:?usage: make_tree.sh CACHE}
packages=systemd,systemd-sysv,dbus,polkitd,pkexec,libpam-systemd,procps,python3,python3-dbus,python3-gi,libqt6widgets6,libqt6dbus6,libqt6network6,libssl3,libssh2-1,libsystemd0,libasan8,libubsan1
stamp=$(printf '%s\n' bookworm "$packages" | sha256sum | cut -c1-16)
tree=$cache/bookworm-$stamp
if [[ -x $tree/usr/lib/systemd/systemd ]]; then
    echo "$tree"
    exit 0
fi
mirror=$({ grep -rhoE 'https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null || true; } | head -1 | tr -d ' ')
[[ -n $mirror ]] || { echo "no Debian mirror in /etc/apt" >&2; exit 1; }
mkdir -p "$cache"
work=$(mktemp -d "$cache/.making-XXXXXX")
trap 'rm -rf "$work"' EXIT
debootstrap --variant=minbase --include="$packages" bookworm "$work/tree" "$mirror" >"$work/log" 2>&1 \
    || { tail -20 "$work/log" >&2; exit 1; }
rm -f "$work/tree/etc/machine-id"
systemd-machine-id-setup --root="$work/tree" >/dev/null
# Another test that made the same tree meanwhile wins; ours goes with the work folder.
mv -T "$work/tree" "$tree" 2>/dev/null || [[ -x $tree/usr/lib/systemd/systemd ]] || exit 1
echo "$tree"
