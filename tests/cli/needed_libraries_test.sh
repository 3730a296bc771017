#!/bin/sh
# tarnwell-sync runs on a server without a desktop bus or systemd's library:
# its dynamic section names neither, and its daemon stands on the core alone.
program="$1"
if ! command -v readelf >/dev/null 2>&1; then
    echo "readelf (binutils) is not installed" >&2
    exit 77
fi
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ -z "$needed" ]; then
    echo "no NEEDED entries read from $program" >&2
    exit 1
fi
status=0
for library in $needed; do
    case "$library" in
    libsystemd.* | libdbus-* | libQt6DBus.*)
        echo "$program needs $library" >&2
        status=1
        ;;
    esac
done
exit $status
