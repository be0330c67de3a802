#!/usr/bin/env bash
# Runs a large sample of orvex-tracking on a Slurm cluster: a job array of
# SHARDS shards of EVENTS events each (shard i runs events i*EVENTS ..
# (i+1)*EVENTS-1; each event has its own seed from the run seed and its
# number, so the split does not change any event), then a merge job, started
# only when every shard succeeded, that writes OUTDIR/merged.root and
# OUTDIR/summary.txt exactly as one run of all the events would.
#
#   scripts/slurm-run.sh [--wait] [--program PATH] [--sbatch "OPTIONS"] SHARDS EVENTS OUTDIR [PROGRAM OPTIONS...]
#
# PROGRAM OPTIONS are given to every shard and to the merge (the same steering
# for all, e.g. --particles 100 --road forward); --threads defaults to the
# CPUs Slurm gives each task. --sbatch passes options to both sbatch calls
# (partition, account, time limit). --wait returns when the merge is done,
# with its exit status. OUTDIR must be on a file system every node sees.
set -euo pipefail

wait=""
program="$(cd "$(dirname "$0")/.." && pwd)/build/apps/orvex-tracking"
sbatchOptions=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --wait) wait="--wait"; shift ;;
    --program) program="$2"; shift 2 ;;
    --sbatch) sbatchOptions="$2"; shift 2 ;;
    *) break ;;
  esac
done
if [[ $# -lt 3 ]]; then
  sed -n '9,16p' "$0" >&2
  exit 2
fi
shards="$1" events="$2" outdir="$3"
shift 3
if ! [[ "$shards" =~ ^[1-9][0-9]*$ && "$events" =~ ^[1-9][0-9]*$ ]]; then
  echo "slurm-run.sh: SHARDS and EVENTS must be positive whole numbers (got '$shards', '$events')" >&2
  exit 2
fi
if [[ ! -x "$program" ]]; then
  echo "slurm-run.sh: no program at $program (build it, or give --program PATH)" >&2
  exit 2
fi
mkdir -p "$outdir/logs"
outdir="$(cd "$outdir" && pwd)"
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"
options=""
threads="--threads \${SLURM_CPUS_ON_NODE:-1}"
for option in "$@"; do
  options+=" $(printf '%q' "$option")"
  [[ "$option" == --threads* || "$option" == -j* ]] && threads=""
done
quotedProgram="$(printf '%q' "$program")"
quotedOut="$(printf '%q' "$outdir")"

# shellcheck disable=SC2086
arrayJob=$(sbatch --parsable $sbatchOptions --job-name=orvex-shards --array="0-$((shards - 1))" \
  --output="$outdir/logs/shard-%a.log" --wrap \
  "first=\$((SLURM_ARRAY_TASK_ID * $events)); \
   exec $quotedProgram --no-progress $threads $options --picture '' \
     --first-event \$first --events $events --root-file $quotedOut/shard-\$SLURM_ARRAY_TASK_ID.root \
     > $quotedOut/shard-\$SLURM_ARRAY_TASK_ID.txt")
arrayJob="${arrayJob%%;*}"

files=""
for ((i = 0; i < shards; i++)); do files+="${files:+,}$outdir/shard-$i.root"; done
# shellcheck disable=SC2086
mergeJob=$(sbatch --parsable $wait $sbatchOptions --job-name=orvex-merge --dependency="afterok:$arrayJob" \
  --kill-on-invalid-dep=yes \
  --output="$outdir/logs/merge.log" --wrap \
  "exec $quotedProgram --no-progress $options --picture '' --events $((shards * events)) \
     --merge $(printf '%q' "$files") --root-file $quotedOut/merged.root > $quotedOut/summary.txt")
echo "shards: job array $arrayJob ($shards x $events events), merge: job ${mergeJob%%;*}; results in $outdir"
