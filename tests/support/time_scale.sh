# Sourced by the shell rigs: the run's time scale, as support/time_scale.h
# finds it (BRINDOR_TEST_TIME_SCALE, else the run's "time-scale" file, else 1),
# exported so that the programs a rig starts stretch their waits alike.
#
#   . tests/support/time_scale.sh
#   local tries=$(( $(scaled 30) * 20 ))   # 30 s of 50 ms tries, stretched
brindor_resolve_time_scale() {
  local value=${BRINDOR_TEST_TIME_SCALE:-}
  if [[ -z $value && -n ${BRINDOR_TEST_RUN_DIR:-} && -r $BRINDOR_TEST_RUN_DIR/time-scale ]]; then
    value=$(head -n 1 "$BRINDOR_TEST_RUN_DIR/time-scale")
  fi
  awk -v v="$value" 'BEGIN { if (v + 0 >= 1) print (v + 0 > 100 ? 100 : v + 0); else print 1 }'
}
BRINDOR_TEST_TIME_SCALE=$(brindor_resolve_time_scale)
export BRINDOR_TEST_TIME_SCALE
# The whole seconds that $1 seconds become, rounded up.
scaled() {
  awk -v s="$1" -v k="$BRINDOR_TEST_TIME_SCALE" 'BEGIN { v = s * k; print (v == int(v)) ? v : int(v) + 1 }'
}
