#!/usr/bin/env bash
# Runs scripts/slurm-run.sh on a single-node Slurm started here (munged,
# slurmctld, slurmd with a minimal slurm.conf in a temporary folder): 2 shards
# of 3 events merged must give the summary of one run of 6 events (times and
# file names aside). Says SKIPPED with the reason when Slurm or munge is not
# installed, or when not run as root (slurmd must be).
#   slurm_test.sh PROGRAM SOURCE_DIR
set -uo pipefail
program="$1" source="$2"
for tool in munged slurmctld slurmd sbatch sinfo; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (apt-get install slurm-wlm munge)"
    exit 0
  fi
done
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIPPED: a local slurmd needs root"
  exit 0
fi
if [[ ! -r /etc/munge/munge.key ]]; then
  echo "SKIPPED: no munge key /etc/munge/munge.key"
  exit 0
fi

dir=$(mktemp -d /tmp/orvex-slurm.XXXXXX)
mkdir -p "$dir/state" "$dir/spool" "$dir/log"
stop() {
  for daemon in slurmd slurmctld munged; do
    [[ -s "$dir/$daemon.pid" ]] && kill "$(cat "$dir/$daemon.pid")" 2>/dev/null
  done
  sleep 1
  rm -rf "$dir"
}
trap stop EXIT
fail() {
  echo "FAILED: $*"
  tail -n 5 "$dir"/log/*.log "$dir"/out/logs/*.log 2>/dev/null
  exit 1
}

node=$(hostname -s)
# Ports away from the default ones, so a Slurm of the machine is not disturbed.
port=$((20000 + RANDOM % 20000))
cat >"$dir/slurm.conf" <<CONF
ClusterName=orvextest
SlurmctldHost=$node
AuthType=auth/munge
AuthInfo=socket=$dir/munge.sock
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$port
SlurmdPort=$((port + 1))
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
NodeName=$node CPUs=2 State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=10 State=UP
CONF
export SLURM_CONF="$dir/slurm.conf"
munged --socket="$dir/munge.sock" --key-file=/etc/munge/munge.key --pid-file="$dir/munged.pid" \
  --log-file="$dir/log/munged.log" --seed-file="$dir/munge.seed" --force || fail "munged did not start"
slurmctld -f "$SLURM_CONF" || fail "slurmctld did not start"
slurmd -f "$SLURM_CONF" || fail "slurmd did not start"
for _ in $(seq 40); do
  sinfo -h -o %T 2>/dev/null | grep -q idle && break
  sleep 0.5
done
sinfo -h -o %T | grep -q idle || fail "the node did not come up"

run=(--particles 30 --noise 0.05 --threads 1)
timeout 40 "$source/scripts/slurm-run.sh" --wait --program "$program" 2 3 "$dir/out" "${run[@]}" ||
  fail "the Slurm jobs failed"
(cd "$dir" && "$program" --no-progress "${run[@]}" --picture '' -n 6 --root-file one.root >one.txt) ||
  fail "the single run failed"
# Without times, file names and the settings that differ on purpose (with their continuation lines).
strip() {
  awk '/^  (Job|Output|Input):/ { skip = 1; next } /^     / && skip { next } { skip = 0 }
       !/time per event/ && !/^ROOT file:/' "$1"
}
if ! diff <(strip "$dir/one.txt") <(strip "$dir/out/summary.txt"); then
  fail "the merged summary differs from one run's"
fi
grep -q 'ROOT file: .*merged.root' "$dir/out/summary.txt" || fail "no merged ROOT file"
[[ "$(grep '^ROOT file:' "$dir/one.txt" | sed 's/^ROOT file: [^ ]*//')" == \
  "$(grep '^ROOT file:' "$dir/out/summary.txt" | sed 's/^ROOT file: [^ ]*//')" ]] ||
  fail "the merged trees hold other numbers of entries than one run's"
echo "slurm: 2 shards on a local Slurm merged into the summary of one run"
