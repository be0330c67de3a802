#!/usr/bin/env bash
# Measures the track-finding figures of orvex-tracking for several builds side by side and prints them as
# Markdown tables: efficiency, fake and clone rate per pT bin (single muons and pions, jets + background),
# pull widths and chi-squared KS p, time per event against the particles per event, the dense event,
# threads, peak memory, and the forward efficiency per true-vertex |z| with a long interaction region.
#
# Usage: scripts/measure.sh [--rounds N] [--only TABLES] [--work DIR] NEW [OLD ...]
#   NEW, OLD  orvex-tracking programs (Release builds), named in the tables by the commit of their source tree
#   --rounds  timed runs per program and setting, alternated between the programs (default 3)
#   --only    comma-separated tables (default all): efficiency,time,dense,threads,memory,zspread
#   --work    where to make the new folder of the runs' summaries and files, which is kept (default /tmp)
# Times are the summary's "time per event" (finding and fitting, no simulation) on one thread, unless the table
# says wall time. The machine's load is printed with every table: compare the ratios, not the times.
# Efficiency figures come from one run per program (fixed seeds, and the results do not depend on the threads).
# Programs without steering parameters (such as 0f31341) get muons flat in pT, one run per pT bin, and "-" where a
# setting does not exist. The |z| table reads the ROOT file with tests/jsroot (npm install there).
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
READER=$ROOT_DIR/tests/jsroot/read_root.mjs
ROUNDS=3
ONLY=efficiency,time,dense,threads,memory,zspread
WORK=
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) ROUNDS=$2; shift 2 ;;
    --only) ONLY=$2; shift 2 ;;
    --work) WORK=$2; shift 2 ;;
    -h | --help) sed -n '2,16p' "$0"; exit 0 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: $0 [--rounds N] [--only TABLES] [--work DIR] NEW [OLD ...]" >&2; exit 2; }
PROGS=("$@")
WORK=$(mktemp -d "${WORK:-/tmp}/measure.XXXXXX")
NAMES=() STEERED=() THREADED=()
for p in "${PROGS[@]}"; do
  [ -x "$p" ] || { echo "not a program: $p" >&2; exit 2; }
  NAMES+=("$(git -C "$(dirname "$p")" rev-parse --short HEAD 2> /dev/null || echo "$p")")
  help=$("$p" --help 2>&1)
  STEERED+=("$(grep -q -- --steering <<< "$help" && echo 1 || echo 0)")
  THREADED+=("$(grep -q -- --threads <<< "$help" && echo 1 || echo 0)")
done
QUIET=(--root-file "" --picture "")
MUPI=(--Generator.species=both --Generator.logPt=true --pt-min 0.1)
JETS=(-p 70 --Jets.count=3 --Background.crossings=1)
wanted() { [[ ",$ONLY," == *",$1,"* ]]; }
say() { echo "measure: $*" >&2; }
loadavg() { echo "$(cut -d' ' -f1-3 /proc/loadavg) at $(date -u +%H:%M)"; }
started() { LOAD_START=$(loadavg); }  # the machine's load at the start of a table, printed by its end
ended() { echo "Load average (1, 5, 15 min): $LOAD_START UTC at the start, $(loadavg) UTC at the end."; echo; }

# run OUT I N ARGS...: program I once on N threads (a one-core program on its one); its output in OUT,
# "wall user peak-kB" in OUT.time; a failure is noted.
run() {
  local out=$1 i=$2 threads=()
  [ "${THREADED[$i]}" = 1 ] && threads=(-j "$3")
  shift 3
  /usr/bin/time -o "$out.time" -f "%e %U %M" "${PROGS[$i]}" --no-progress "${threads[@]}" "$@" > "$out" 2>&1 ||
    echo "exit $? of ${NAMES[$i]} $*" | tee -a "$WORK/failures" >&2
}

# Reading a summary: the lines of one road, one field of the first line matching a pattern.
section() { awk -v head="=== $1 road" 'index($0, head) == 1 {on = 1; next} /^=== / {on = 0} on' "$2"; }
field() { section "$1" "$2" | awk -v re="$3" -v n="$4" '$0 ~ re {print $n; exit}'; }
per_event_ms() { field "$1" "$2" '^  time per event' 4; }
hits() { field "$1" "$2" '^  per event ' 3; }
skipped() { local v; v=$(field "$1" "$2" "^  skipped events" 3); echo "${v:--}"; }
rate() { local v; v=$(field "$1" "$2" "^  $3 +[0-9]" "$4"); echo "${v:--} %"; }
ks_p() { section "$1" "$2" | sed -n 's/.*Kolmogorov-Smirnov.*p = \([^ ,]*\).*/\1/p'; }
pull_widths() {  # d0 phi0 omega z0 tanLambda pull sigma68, joined by " | "
  section "$1" "$2" | awk '/pull sigma68/ {on = 1; next} on && !/^  (d0|phi0|omega|z0|tanLambda) / {exit}
    on {printf "%s%s", sep, ($2 ~ /^\[/) ? $5 : $4; sep = " | "}'
}
pt_bins() {  # "bin|efficiency (found/findable)|fake|clone" per line of the summary's pT table
  section "$1" "$2" | awk '/pT bin \[GeV\]/ {on = 1; next} /parameter/ {on = 0}
    on {c = $0; sub(/.*\(/, "", c); sub(/\).*/, "", c); gsub(/ /, "", c)
        printf "%s|%s (%s)|%s %%|%s %%\n", $1, ($2 == "-") ? "-" : $2 " %", c, $(NF - 3), $(NF - 1)}'
}
overall() {  # "BIN|efficiency (found/findable)|fake|clone" of the whole road
  section "$1" "$2" | awk -v bin="$3" '/^  efficiency +[0-9]/ {e = $2 " % " $4 $5 $6}
    /^  fake rate +[0-9]/ {f = $3 " %"} /^  clone rate +[0-9]/ {c = $3 " %"}
    END {printf "%s|%s|%s|%s\n", bin, e, f ? f : "-", c ? c : "-"}'
}

# Statistics of the values in a file, one per line.
median() { sort -g "$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
num() { awk -v v="$1" 'BEGIN {printf (v >= 100) ? "%.0f" : (v >= 10) ? "%.1f" : "%.2f", v}'; }
range() { [ -s "$1" ] || { echo "-"; return; }; echo "$(num "$(sort -g "$1" | head -1)")-$(num "$(sort -g "$1" | tail -1)")"; }
ratio() { [ -s "$1" ] && [ -s "$2" ] && awk -v a="$(median "$1")" -v b="$(median "$2")" 'BEGIN {printf "%.2fx", a / b}' || echo "-"; }
header() { printf '| %s ' "$@"; echo '|'; printf '|---%.0s' "$@"; echo '|'; }
row() { printf '| %s ' "$@"; echo '|'; }

efficiency_table() {  # efficiency, fake and clone per pT bin of both roads, and the pulls, for three samples
  local samples=(mupi jets default) i road bin s
  say "efficiency: one run per program and sample"
  for i in "${!PROGS[@]}"; do
    if [ "${STEERED[$i]}" = 1 ]; then
      run "$WORK/eff-mupi-$i" "$i" 4 "${QUIET[@]}" "${MUPI[@]}"
      run "$WORK/eff-jets-$i" "$i" 4 "${QUIET[@]}" "${MUPI[@]}" "${JETS[@]}"
    fi
    run "$WORK/eff-default-$i" "$i" 4 "${QUIET[@]}"
  done
  for road in forward vertex; do
    for i in "${!PROGS[@]}"; do
      if [ "${STEERED[$i]}" = 1 ]; then
        for s in mupi jets; do pt_bins "$road" "$WORK/eff-$s-$i" > "$WORK/bins-$s-$road-$i"; done
      else  # muons flat in pT, one run of each bin
        : > "$WORK/bins-mupi-$road-$i"
        while IFS='|' read -r bin eff _; do
          [[ $eff == -* ]] && continue
          run "$WORK/eff-bin-$i-$bin" "$i" 1 "${QUIET[@]}" --road "$road" --pt-min "${bin%-*}" --pt-max "${bin#*-}"
          overall "$road" "$WORK/eff-bin-$i-$bin" "$bin" >> "$WORK/bins-mupi-$road-$i"
        done < "$WORK/bins-mupi-$road-0"
      fi
    done
  done
  for s in mupi jets; do
    if [ $s = mupi ]; then
      echo "### Single muons and pions flat in log pT 0.1-50 GeV (100 events x 100, seed 1; a program without these settings: muons flat in pT, one run per bin)"
    else
      echo "### Jets + background (70 muons and pions flat in log pT 0.1-50 GeV, 3 jets of 10, 1 crossing of 500 pairs, 100 events)"
    fi
    echo
    for road in forward vertex; do
      echo "$road road: efficiency (found/findable), fake, clone per pT bin"
      echo
      header "pT (GeV)" "${NAMES[@]/#/eff. }" "${NAMES[@]/#/fake }" "${NAMES[@]/#/clone }"
      while IFS='|' read -r bin eff _; do
        [[ $eff == -* ]] && continue
        cells=()
        for k in 2 3 4; do
          for i in "${!PROGS[@]}"; do
            cells+=("$(awk -F'|' -v b="$bin" -v k=$k '$1 == b {print $k}' "$WORK/bins-$s-$road-$i" 2> /dev/null || echo -)")
          done
        done
        row "$bin" "${cells[@]}"
      done < "$WORK/bins-$s-$road-0"
      echo
    done
  done
  echo "### Whole samples: efficiency, fake, clone, pull widths (sigma68) and chi-squared KS p"
  echo
  header sample road program efficiency fake clone "pull d0" phi0 omega z0 tanLambda "KS p"
  for s in "${samples[@]}"; do
    for road in forward vertex; do
      for i in "${!PROGS[@]}"; do
        [ -s "$WORK/eff-$s-$i" ] || continue
        local f=$WORK/eff-$s-$i
        row "$s" "$road" "${NAMES[$i]}" "$(rate "$road" "$f" efficiency 2)" "$(rate "$road" "$f" 'fake rate' 3)" \
          "$(rate "$road" "$f" 'clone rate' 3)" "$(pull_widths "$road" "$f")" "$(ks_p "$road" "$f")"
      done
    done
  done
  echo
  echo "(default = the default run, muons 1-50 GeV, 100 x 100)"
  echo
}

time_table() {  # time per event against the particles per event, one thread, alternated
  local counts=(100 300 1000 3000) events=(100 30 10 3) r c i road
  say "time: $ROUNDS rounds"
  started
  for r in $(seq "$ROUNDS"); do
    for c in "${!counts[@]}"; do
      for i in "${!PROGS[@]}"; do
        local f=$WORK/time-$i-${counts[$c]}-$r
        run "$f" "$i" 1 "${QUIET[@]}" -p "${counts[$c]}" -n "${events[$c]}"
        for road in forward vertex; do per_event_ms "$road" "$f" >> "$WORK/ms-$i-$road-${counts[$c]}"; done
      done
    done
  done
  echo "### Time per event (ms, finding + fitting, one thread; ranges of $ROUNDS alternated rounds; -n 100/30/10/3)"
  echo
  header road program "${counts[@]/%/ particles}" "us per particle at 100 / 3000" "3000/100 per particle"
  for road in forward vertex; do
    for i in "${!PROGS[@]}"; do
      local cells=() lo hi
      for c in "${counts[@]}"; do cells+=("$(range "$WORK/ms-$i-$road-$c")"); done
      lo=$(median "$WORK/ms-$i-$road-100") hi=$(median "$WORK/ms-$i-$road-3000")
      row "$road" "${NAMES[$i]}" "${cells[@]}" "$(num "$(awk -v t="$lo" 'BEGIN {print t * 10}')") / $(num \
        "$(awk -v t="$hi" 'BEGIN {print t / 3}')")" "$(awk -v a="$lo" -v b="$hi" 'BEGIN {printf "%.1fx", b / 30 / a}')"
    done
    for i in "${!PROGS[@]}"; do
      [ "$i" = 0 ] && continue
      local cells=()
      for c in "${counts[@]}"; do cells+=("$(ratio "$WORK/ms-0-$road-$c" "$WORK/ms-$i-$road-$c")"); done
      row "$road" "${NAMES[0]} / ${NAMES[$i]}" "${cells[@]}" "" ""
    done
  done
  echo
  echo "Ratios are of the medians. Efficiency / fake rate of the same runs:"
  echo
  header road program "${counts[@]/%/ particles}"
  for road in forward vertex; do
    for i in "${!PROGS[@]}"; do
      local cells=()
      for c in "${counts[@]}"; do
        cells+=("$(rate "$road" "$WORK/time-$i-$c-1" efficiency 2) / $(rate "$road" "$WORK/time-$i-$c-1" 'fake rate' 3)")
      done
      row "$road" "${NAMES[$i]}" "${cells[@]}"
    done
  done
  echo
  echo "Time per event at 100 particles (the default run), new against each old program:"
  echo
  local heads=()
  for i in "${!PROGS[@]}"; do [ "$i" = 0 ] || heads+=("${NAMES[0]} / ${NAMES[$i]}"); done
  header road "${NAMES[@]/%/ (ms)}" "${heads[@]}"
  for road in forward vertex; do
    local cells=()
    for i in "${!PROGS[@]}"; do cells+=("$(range "$WORK/ms-$i-$road-100")"); done
    for i in "${!PROGS[@]}"; do [ "$i" = 0 ] || cells+=("$(ratio "$WORK/ms-0-$road-100" "$WORK/ms-$i-$road-100")"); done
    row "$road" "${cells[@]}"
  done
  echo
  ended
}

dense_table() {  # single events of 30,000-110,000 hits (particles and noise), one thread
  local r i k road
  # road and particles: 106,300 / 53,163 hits written by --write-hits for the vertex road, 47,711 forward
  local cases=("vertex 6000" "vertex 3000" "forward 4000")
  say "dense: $ROUNDS rounds"
  started
  for r in $(seq "$ROUNDS"); do
    for k in "${!cases[@]}"; do
      for i in "${!PROGS[@]}"; do
        read -r road n <<< "${cases[$k]}"
        local f=$WORK/dense-$i-$k
        run "$f-$r" "$i" 1 "${QUIET[@]}" --road "$road" -n 1 -p "$n" --noise 1.2
        per_event_ms "$road" "$f-$r" >> "$f.ms"
        cut -d' ' -f1 "$f-$r.time" >> "$f.wall"
      done
    done
  done
  echo "### The dense event (one event with 120 % noise, one thread, $ROUNDS alternated rounds)"
  echo
  header road particles program "finder hits (summary)" skipped efficiency fake "time per event (ms)" "wall (s)" \
    "${NAMES[0]} / program"
  for k in "${!cases[@]}"; do
    for i in "${!PROGS[@]}"; do
      read -r road n <<< "${cases[$k]}"
      local f=$WORK/dense-$i-$k
      row "$road" "$n" "${NAMES[$i]}" "$(hits "$road" "$f-1")" "$(skipped "$road" "$f-1")" \
        "$(rate "$road" "$f-1" efficiency 2)" "$(rate "$road" "$f-1" 'fake rate' 3)" "$(range "$f.ms")" \
        "$(range "$f.wall")" "$(ratio "$WORK/dense-0-$k.ms" "$f.ms")"
    done
  done
  echo
  echo "Hits in the event (\`--write-hits\` at f322b69, VXD + SIT or disks, particles + noise): vertex 6000 particles"
  echo "106,300, 3000 particles 53,163; forward 4000 particles 47,711."
  echo
  ended
}

threads_table() {  # the default run with the ROOT file and pictures on 1/2/4/8 threads, and a 10x longer one
  local r n i e
  say "threads: $ROUNDS rounds"
  started
  for r in $(seq "$ROUNDS"); do
    for e in 100 1000; do
      for n in 1 2 4 8; do
        for i in "${!PROGS[@]}"; do
          [ "${THREADED[$i]}" = 1 ] || [ $n = 1 ] || continue
          local f=$WORK/thr-$i-$e-$n
          rm -f "$WORK/thr-$i"*.root
          run "$f-$r" "$i" $n -n $e --root-file "$WORK/thr-$i.root" --picture "$WORK/thr-$i"
          read -r wall user rss < "$f-$r.time"
          echo "$wall" >> "$f.wall"
          echo "$user" >> "$f.user"
          echo $((rss / 1024)) >> "$f.rss"
        done
      done
    done
  done
  echo "### Threads: the default run (100 x 100 per road, ROOT file and pictures written) and 1000 events, $ROUNDS alternated rounds"
  echo
  header program events threads "wall (s)" "speed-up (medians)" "user CPU (s)" "peak RSS (MB)" "summary as 1 thread"
  for e in 100 1000; do
    for i in "${!PROGS[@]}"; do
      for n in 1 2 4 8; do
        local f=$WORK/thr-$i-$e-$n one=$WORK/thr-$i-$e-1 same=yes
        [ -s "$f.wall" ] || continue
        diff -q <(grep -v -e 'time per event' -e 'threads=' -e 'moved aside' "$one-1") \
          <(grep -v -e 'time per event' -e 'threads=' -e 'moved aside' "$f-1") > /dev/null || same=no
        row "${NAMES[$i]}" $e $n "$(range "$f.wall")" "$(ratio "$one.wall" "$f.wall")" "$(range "$f.user")" \
          "$(range "$f.rss")" $same
      done
    done
  done
  echo
  ended
}

memory_table() {  # peak memory of a long run with the ROOT file: 10,000 events on 8 threads (1,000 on one core)
  local i events
  say "memory: one run per program"
  started
  echo "### Peak memory of a long run with the ROOT file (100 particles per event and road; a one-core program: 1,000 events)"
  echo
  header program events threads "peak RSS (MB)" "wall (s)" "ROOT file (MB)"
  for i in "${!PROGS[@]}"; do
    events=10000
    [ "${THREADED[$i]}" = 1 ] || events=1000
    rm -f "$WORK/mem-$i"*.root
    run "$WORK/mem-$i" "$i" 8 -n $events --root-file "$WORK/mem-$i.root" --picture ""
    read -r wall _ rss < "$WORK/mem-$i.time"
    row "${NAMES[$i]}" $events "$([ "${THREADED[$i]}" = 1 ] && echo 8 || echo 1)" $((rss / 1024)) "$wall" \
      $(($(stat -c %s "$WORK/mem-$i.root") / 1000000))
    rm -f "$WORK/mem-$i"*.root
  done
  echo
  ended
}

zbins() {  # forward efficiency per true |z0| bin from the particles tree: "found/findable" per bin
  node "$READER" "$1" | awk '
    $1 == "tree" && $2 == "particles" {n = split($4, b, ","); for (k = 1; k <= n; k++) col[b[k]] = k + 2}
    $1 == "row" && $2 == "particles" && $(col["road"]) == 0 && $(col["findable"]) == 1 {
      z = $(col["z0"]); z = (z < 0) ? -z : z
      k = (z < 10) ? 1 : (z < 25) ? 2 : (z < 50) ? 3 : (z < 100) ? 4 : (z < 150) ? 5 : 6
      findable[k]++; found[k] += ($(col["found"]) > 0)}
    END {for (k = 1; k <= 6; k++)
      printf "%s|", findable[k] ? sprintf("%.2f %% (%d/%d)", 100 * found[k] / findable[k], found[k], findable[k]) : "-"}'
}

zspread_table() {  # forward efficiency per true-vertex |z| with sigma_z 0.3 and 55 mm, and the time against sigma_z 0
  local r i s g
  declare -A gun=([muons]="" [mupi]="${MUPI[*]}")
  say "zspread: efficiency runs, then $ROUNDS timed rounds"
  started
  echo "### Forward road, true vertex spread in z (100 events x 100, luminous region following the beam spot)"
  echo
  header gun sigma_z program "0-10 mm" "10-25" "25-50" "50-100" "100-150" ">150" efficiency fake
  for g in muons mupi; do
    for s in 0.3 55; do
      for i in "${!PROGS[@]}"; do
        [ "${STEERED[$i]}" = 1 ] || continue
        rm -f "$WORK/z-$i"*.root
        run "$WORK/z-$g-$s-$i" "$i" 4 --road forward --root-file "$WORK/z-$i.root" --picture "" \
          --BeamSpot.sigmaZ=$s ${gun[$g]}
        local cells
        IFS='|' read -r -a cells <<< "$(zbins "$WORK/z-$i.root")"
        row "$g" "$s mm" "${NAMES[$i]}" "${cells[@]}" "$(rate forward "$WORK/z-$g-$s-$i" efficiency 2)" \
          "$(rate forward "$WORK/z-$g-$s-$i" 'fake rate' 3)"
      done
    done
  done
  echo
  echo "(muons = the default gun, 1-50 GeV; mupi = muons and pions flat in log pT 0.1-50 GeV)"
  echo
  for r in $(seq "$ROUNDS"); do
    for g in muons mupi; do
      for s in 0 55; do
        for i in "${!PROGS[@]}"; do
          [ "${STEERED[$i]}" = 1 ] || continue
          local f=$WORK/zt-$i-$g-$s-$r
          run "$f" "$i" 1 "${QUIET[@]}" --road forward --BeamSpot.sigmaZ=$s ${gun[$g]}
          per_event_ms forward "$f" >> "$WORK/zt-ms-$i-$g-$s"
        done
      done
    done
  done
  echo "Forward time per event (ms, one thread, $ROUNDS alternated rounds), sigma_z 55 mm against the point-like default:"
  echo
  header gun program "sigma_z 0" "sigma_z 55 mm" "55 / 0 (medians)"
  for g in muons mupi; do
    for i in "${!PROGS[@]}"; do
      [ "${STEERED[$i]}" = 1 ] || continue
      row "$g" "${NAMES[$i]}" "$(range "$WORK/zt-ms-$i-$g-0")" "$(range "$WORK/zt-ms-$i-$g-55")" \
        "$(ratio "$WORK/zt-ms-$i-$g-55" "$WORK/zt-ms-$i-$g-0")"
    done
  done
  echo
  ended
}

echo "## Measurements of ${NAMES[*]} ($(date -u '+%Y-%m-%d %H:%M') UTC, $(nproc) cores; runs in $WORK)"
echo
for t in efficiency time dense threads memory zspread; do
  wanted $t && "${t}_table"
done
[ -s "$WORK/failures" ] && { echo "Failed runs:"; sed 's/^/- /' "$WORK/failures"; }
exit 0
