# Sourced by the test scripts: runs their stages one after another, says how long each took, and
# prints a table of the stages' times when the script ends, also when a stage failed.
#   stage "what it does" command [arguments...]

stage_names=()
stage_times=()
stage_results=()
stage_current=""
stage_started=0
stage_script_started=$SECONDS

stage() {  # name, command...
  stage_current=$1
  shift
  stage_started=$SECONDS
  echo "== $stage_current"
  "$@"
  stage_done ok
}

stage_done() {  # result
  local took=$((SECONDS - stage_started))
  stage_names+=("$stage_current")
  stage_times+=("$took")
  stage_results+=("$1")
  echo "== $stage_current: $1 after $(stage_clock "$took")"
  stage_current=""
}

stage_clock() {  # seconds as m:ss
  printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}

stage_table() {
  local status=$?
  [ -n "$stage_current" ] && stage_done "FAILED"
  echo
  printf '%-8s %-8s %s\n' time result stage
  local i
  for i in "${!stage_names[@]}"; do
    printf '%-8s %-8s %s\n' "$(stage_clock "${stage_times[$i]}")" "${stage_results[$i]}" \
      "${stage_names[$i]}"
  done
  printf '%-8s %-8s %s\n' "$(stage_clock $((SECONDS - stage_script_started)))" \
    "$([ "$status" -eq 0 ] && echo ok || echo FAILED)" "all"
  echo "(load when done: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown))"
  return "$status"
}
trap stage_table EXIT
