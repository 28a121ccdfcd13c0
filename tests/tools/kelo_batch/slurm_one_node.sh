#!/bin/sh
# A one-node Slurm cluster on this machine for the batch tests, everything in
# one scratch folder, on the ports given, on 127.0.0.1.
#
#   slurm_one_node.sh start DIR CTLD_PORT SLURMD_PORT WATCH_PID
#   slurm_one_node.sh stop DIR
#
# start writes DIR/slurm.conf (clients find it through SLURM_CONF), starts
# munged, slurmctld and slurmd and waits until the node is idle.  When the
# cluster cannot run it prints why, stops what it started and exits 77.  A
# watchdog stops the cluster as soon as process WATCH_PID has gone, so that
# no daemon outlives a test that was killed.  Daemons are stopped by their
# pid files, never by name.
set -u

stop() {
  D=$1
  # The watchdog first (unless this is the watchdog), so that it does not
  # race the stop below.
  if [ -f "$D/watchdog.pid" ]; then
    wd=$(cat "$D/watchdog.pid")
    [ "$wd" = "$$" ] || kill "$wd" 2>/dev/null
    rm -f "$D/watchdog.pid"
  fi
  if [ -f "$D/slurm.conf" ] && [ -f "$D/slurmctld.pid" ]; then
    SLURM_CONF=$D/slurm.conf scancel --quiet --user="$(id -un)" 2>/dev/null
  fi
  pids=""
  for name in slurmd slurmctld munged; do
    [ -f "$D/$name.pid" ] || continue
    pid=$(cat "$D/$name.pid" 2>/dev/null)
    case $pid in '' | *[!0-9]*) continue ;; esac
    kill "$pid" 2>/dev/null && pids="$pids $pid"
  done
  # Give them 10 s to end, then end them.
  n=0
  for pid in $pids; do
    while kill -0 "$pid" 2>/dev/null && [ $n -lt 100 ]; do
      sleep 0.1
      n=$((n + 1))
    done
    kill -9 "$pid" 2>/dev/null
  done
  return 0
}

# Prints why the cluster cannot run, stops it and exits 77 (skipped).
cannot() {
  echo "Slurm cluster not available: $1"
  for log in munged.log slurmctld.log slurmd.log; do
    [ -s "$D/$log" ] && { echo "--- tail of $log"; tail -n 5 "$D/$log"; }
  done
  stop "$D"
  exit 77
}

start() {
  D=$1 P1=$2 P2=$3 WATCH=$4
  for cmd in munged slurmctld slurmd sbatch sinfo squeue scancel; do
    command -v "$cmd" >/dev/null 2>&1 ||
      cannot "$cmd not found (Debian packages munge, slurmctld, slurmd, slurm-client)"
  done
  # Watchdog: stops everything once the test process has gone.
  setsid sh -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done
                exec sh "$3" stop "$2"' watchdog "$WATCH" "$D" "$0" </dev/null >/dev/null 2>&1 &
  echo $! >"$D/watchdog.pid"

  # munged wants its socket's folders open to everybody.
  chmod 755 "$D" || cannot "cannot open $D to everybody for munged's socket"
  dd if=/dev/urandom bs=1 count=1024 of="$D/munge.key" 2>/dev/null && chmod 400 "$D/munge.key" ||
    cannot "cannot write a munge key"
  munged --key-file="$D/munge.key" --socket="$D/munge.sock" --pid-file="$D/munged.pid" \
    --log-file="$D/munged.log" --seed-file="$D/munge.seed" 2>"$D/munged.err" ||
    cannot "munged does not start: $(cat "$D/munged.err")"

  host=$(hostname -s)
  user=$(id -un)
  mem=$(awk '/MemTotal/ { print int($2 / 2048) }' /proc/meminfo)
  mkdir -p "$D/state" "$D/spool"
  cat >"$D/slurm.conf" <<CONF
ClusterName=kelotest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$D/munge.sock
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
SlurmctldPort=$P1
SlurmdPort=$P2
StateSaveLocation=$D/state
SlurmdSpoolDir=$D/spool
SlurmctldPidFile=$D/slurmctld.pid
SlurmdPidFile=$D/slurmd.pid
SlurmctldLogFile=$D/slurmctld.log
SlurmdLogFile=$D/slurmd.log
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$mem State=UNKNOWN
PartitionName=batch Nodes=$host Default=YES State=UP
CONF
  export SLURM_CONF="$D/slurm.conf"
  slurmctld 2>"$D/slurmctld.err" || cannot "slurmctld does not start: $(cat "$D/slurmctld.err")"
  slurmd 2>"$D/slurmd.err" || cannot "slurmd does not start: $(cat "$D/slurmd.err")"
  n=0
  until [ "$(sinfo -h -o %T 2>/dev/null)" = idle ]; do
    n=$((n + 1))
    [ $n -le 60 ] || cannot "the node is not idle after 30 s (sinfo: $(sinfo -h -o %T 2>&1))"
    sleep 0.5
  done
}

case ${1:-} in
  start) [ $# -eq 5 ] || { echo "usage: $0 start DIR CTLD_PORT SLURMD_PORT WATCH_PID" >&2; exit 2; }
         start "$2" "$3" "$4" "$5" ;;
  stop) [ $# -eq 2 ] || { echo "usage: $0 stop DIR" >&2; exit 2; }
        stop "$2" ;;
  *) echo "usage: $0 start DIR CTLD_PORT SLURMD_PORT WATCH_PID | stop DIR" >&2; exit 2 ;;
esac
