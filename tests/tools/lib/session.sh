# shellcheck shell=bash
# Sourced by the with-* scripts: the private folder of a session, a watcher
# that ends the session however the script ends, and the waits they share.
# Functions here run from traps and through wait_for, which shellcheck cannot follow.
# shellcheck disable=SC2317

session_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# session_begin NAME: sets work to a fresh folder under TMPDIR and marks
# everything started from here on as this session's. Once this script is gone,
# killed outright or not, reap-after ends what is left of the session and
# removes the folder.
session_begin() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX") || exit 125
  # The watcher itself carries no mark, or an enclosing session's watcher would end it.
  (env -u FOLDERSHOW_TEST_SESSIONS setsid "$session_lib/reap-after" $$ "$work" \
    </dev/null >/dev/null 2>&1 &)
  export FOLDERSHOW_TEST_SESSIONS="${FOLDERSHOW_TEST_SESSIONS:-}:$work"
}

# Sends TERM, waits up to two seconds, then KILL. The pid need not be a child.
stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  local _
  for _ in $(seq 20); do
    kill -0 "$pid" 2>/dev/null || {
      wait "$pid" 2>/dev/null
      return 0
    }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

# wait_for SECONDS CONDITION...: polls CONDITION (a command) every 0.1 s for at
# most SECONDS seconds. Gives up early once the process wait_for_server names
# (when set) has exited: the condition can then never come true.
wait_for_server=""
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  while ! "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    if [ -n "$wait_for_server" ] && ! kill -0 "$wait_for_server" 2>/dev/null; then
      return 1
    fi
    sleep 0.1
  done
  return 0
}
