#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests: "pgtest.sh start DIR" makes a new cluster
# in DIR and starts it, listening only on a Unix socket in DIR (no TCP port at all);
# "pgtest.sh stop DIR" stops it and removes DIR; "pgtest.sh restart DIR [PAUSE]" stops it
# (fast shutdown: every connection ends, as when a server is restarted under the
# stations) and starts it again after PAUSE seconds. The tests find it through PGHOST=DIR
# and PGUSER=postgres (CTest passes both); each test makes and drops its own database.
#
# The server refuses to run as root: under root the cluster belongs to the system user
# "postgres" (or VELTRAS_PG_USER), otherwise to the calling user. The socket folder is
# private to that user (root passes anyway), and the server trusts whoever reaches it.
set -euo pipefail

action="${1:-}"
dir="${2:-}"
if [ -z "$action" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop|restart DIR" >&2
  exit 2
fi

bindir=""
for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
  if [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ]; then
    bindir="$d"
    break
  fi
done
if [ -z "$bindir" ]; then
  bindir="$(dirname "$(command -v pg_ctl 2>/dev/null || echo /nonexistent/pg_ctl)")"
fi
if [ ! -x "$bindir/pg_ctl" ]; then
  echo "PostgreSQL server programs not found (Debian package postgresql; scripts/setup.sh installs it)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "${VELTRAS_PG_USER:-postgres}" -- "$@"
  else
    "$@"
  fi
}

stop_server() {
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
}

# Throwaway data: no durability needed, so no fsync.
start_server() {
  if ! as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
      -o "-c listen_addresses='' -k $dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
      >/dev/null; then
    cat "$dir/server.log" >&2
    exit 1
  fi
}

case "$action" in
  start)
    # A server left by an interrupted run goes first.
    stop_server
    rm -rf "$dir"
    mkdir -p "$dir"
    chmod 700 "$dir"
    if [ "$(id -u)" -eq 0 ]; then
      chown "${VELTRAS_PG_USER:-postgres}:" "$dir"
    fi
    as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
      >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    start_server
    echo "PostgreSQL $("$bindir/postgres" --version | awk '{print $3}') on socket $dir"
    ;;
  restart)
    # Fast shutdown (every connection ends), down for PAUSE seconds (default 0), then up
    # again with the same options.
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
    sleep "${3:-0}"
    start_server
    ;;
  stop)
    stop_server
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|stop|restart DIR" >&2
    exit 2
    ;;
esac
