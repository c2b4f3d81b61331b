#!/bin/sh
# in_netns.sh IPV4 IPV6 PROGRAM [ARGS...]: runs PROGRAM in a private network
# namespace of its own, whose loopback also holds IPV4/32 and IPV6/128
# (documentation addresses, which lead nowhere): real sockets of both
# families on addresses that are not loopback, seen by no other process,
# and gone with the namespace. Where no namespace can be made (no user
# namespaces, no `ip`), PROGRAM runs as it is and its namespace tests skip.
ipv4=$1
ipv6=$2
shift 2
if command -v ip >/dev/null 2>&1 && unshare -rn true 2>/dev/null; then
  # A missing address is for the program to notice and report.
  exec unshare -rn sh -c '
    ip link set lo up
    ip addr add "$0/32" dev lo
    ip addr add "$1/128" dev lo nodad
    shift
    exec "$@"' "$ipv4" "$ipv6" "$@"
fi
echo "in_netns.sh: no private network namespace here; its tests skip" >&2
exec "$@"
