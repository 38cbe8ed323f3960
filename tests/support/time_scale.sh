# Sourced by the shell rigs: the time scale, as support/time_scale.h finds it
# (the larger of the run's, BRINDOR_TEST_TIME_SCALE or else the run's
# "time-scale" file, and one measured from the machine's load now), exported
# so that the programs a rig starts stretch their waits alike.
#
#   . tests/support/time_scale.sh
#   local tries=$(( $(scaled 30) * 20 ))   # 30 s of 50 ms tries, stretched
brindor_resolve_time_scale() {
  local value=${BRINDOR_TEST_TIME_SCALE:-} running=0 sample i
  if [[ -z $value && -n ${BRINDOR_TEST_RUN_DIR:-} && -r $BRINDOR_TEST_RUN_DIR/time-scale ]]; then
    value=$(head -n 1 "$BRINDOR_TEST_RUN_DIR/time-scale")
  fi
  # The threads ready to run, sampled over about 100 ms: the one-minute
  # average lags behind a load that grew since the run started.
  for i in 1 2 3 4 5; do
    (( i > 1 )) && sleep 0.025
    sample=$(awk '$1 == "procs_running" { print $2 }' /proc/stat 2>/dev/null)
    running=$(( running + ${sample:-1} - 1 ))
  done
  LC_ALL=C awk -v v="$value" -v running="$running" -v cores="$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 1)" -v load="$(cut -d' ' -f1 /proc/loadavg 2>/dev/null)" '
    BEGIN {
      run = (v + 0 >= 1) ? v + 0 : 1
      busy = running / 5; if (load + 0 > busy) busy = load + 0; if (busy < 0) busy = 0
      measured = int((1 + busy / (cores > 0 ? cores : 1)) * 10 + 0.5) / 10
      k = (measured > run) ? measured : run
      print (k > 100 ? 100 : k)
    }'
}
BRINDOR_TEST_TIME_SCALE=$(brindor_resolve_time_scale)
export BRINDOR_TEST_TIME_SCALE
# The whole seconds that $1 seconds become, rounded up.
scaled() {
  LC_ALL=C awk -v s="$1" -v k="$BRINDOR_TEST_TIME_SCALE" 'BEGIN { v = s * k; print (v == int(v)) ? v : int(v) + 1 }'
}
