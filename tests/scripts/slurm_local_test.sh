#!/usr/bin/env bash
# scripts/slurm-local as root: a folder that another user owns or can write is refused by start
# and stop, which then remove nothing and end nothing; in the caller's own folder, stop ends
# only the daemons it started (never the pid a planted pid file names) and removes only what it
# wrote. Starts no daemon.
set -uo pipefail
script=$1
[ "$(id -u)" -eq 0 ] || { echo "skipped: slurm-local's folder checks matter as root, and chown needs root"; exit 77; }

work=$(mktemp -d)
chmod 755 "$work"
sleepers=()
cleanup() {
  for pid in "${sleepers[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  # A script that failed these checks may have started daemons in a test folder: end them by pid.
  for proc in /proc/[0-9]*; do
    if tr '\0' '\n' <"$proc/cmdline" 2>/dev/null | grep -qF "$work/"; then kill "${proc#/proc/}" 2>/dev/null; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
export VANTOREL_SLURM_PORT=$((7400 + $$ % 400 * 2))
passed=0
failed=0

fail() { echo "FAILED: $case_name: $*"; case_failed=1; }
# Counts the case that just ran.
tally() { if [ "$case_failed" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi; case_failed=0; }
case_failed=0
running() { [ -r "/proc/$1/stat" ] && [ "$(cut -d' ' -f3 "/proc/$1/stat")" != Z ]; }

# A folder like one slurm-local leaves, with a file of the user's, a name its old glob matched,
# and a slurmd.pid naming an unrelated process of root's.
make_folder() {
  dir=$work/$1
  mkdir -p "$dir/state"
  echo "slurm state" >"$dir/state/job_state"
  echo "the user's notes" >"$dir/notes.txt"
  echo "keep me" >"$dir/slurmctld.keep"
  echo "ClusterName=x" >"$dir/slurm.conf"
  sleep 300 &
  sleepers+=("$!")
  echo "$!" >"$dir/slurmd.pid"
  chmod -R go-w "$dir"
}

run_script() { VANTOREL_SLURM_DIR=$dir "$script" "$@" 2>"$work/err"; }

refused_cases=(
  "owned by nobody:chown -R nobody:nogroup \$dir"
  "writable by others:chmod 777 \$dir"
  "a file owned by nobody:chown nobody \$dir/slurm.conf"
  "a group-writable file:chmod g+w \$dir/state/job_state"
  "a link inside:ln -s / \$dir/spool"
)
commands=(stop)
command -v slurmctld >/dev/null 2>&1 || [ -x /usr/sbin/slurmctld ] && commands+=(start)

n=0
for entry in "${refused_cases[@]}"; do
  for command in "${commands[@]}"; do
    n=$((n + 1))
    case_name="$command, folder ${entry%%:*}"
    make_folder "refused-$n"
    eval "${entry#*:}"
    sleeper=${sleepers[-1]}
    if run_script "$command"; then fail "exited 0"; fi
    grep -q "is not this user's own" "$work/err" || fail "no clear error: $(cat "$work/err")"
    running "$sleeper" || fail "ended pid $sleeper, which the folder's slurmd.pid named"
    for f in state/job_state notes.txt slurmctld.keep slurm.conf slurmd.pid; do
      [ -f "$dir/$f" ] || fail "removed $f"
    done
    tally
  done
done

case_name="stop, the caller's own folder"
make_folder own
sleeper=${sleepers[-1]}
run_script stop || fail "exited non-zero: $(cat "$work/err")"
running "$sleeper" || fail "ended pid $sleeper, which is no daemon of slurm-local"
for f in notes.txt slurmctld.keep; do [ -f "$dir/$f" ] || fail "removed $f, which it did not write"; done
for f in slurm.conf state; do [ ! -e "$dir/$f" ] || fail "left $f, which it wrote"; done
tally

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
