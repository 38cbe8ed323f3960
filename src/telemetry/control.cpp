/*
 * Changes the telemetry switches, identity and consent records, and starts launch passes. Changes
 * to the store are made and written inside with_store; the Pass that follows some of them is
 * queued only after that callback has returned.
 */
#include "telemetry/control.h"

#include "core/secrets.h"
#include "telemetry/identity.h"
#include "telemetry/protocol.h"
#include "util/log.h"

namespace brindor::telemetry {
namespace {

constexpr std::string_view kTarget = "brindor::telemetry";

void set_switch(Telemetry& t, bool Store::* field, bool on, bool set_up) {
  t.with_store([&](Store& s) {
    s.*field = on;
    (void)t.persist_ok(s);  // a failed write keeps the switch in memory for the next one
  });
  if (on) {
    // Before set-up the switch is merely stored, and no pass starts from here.
    if (set_up && t.has_project_key()) launch_pass(t);
    return;
  }
  // A batch that read the old switches holds the send lock until its request ends.
  t.wait_for_batch_in_flight();
}

// The heartbeats and last launch date go with the old id, so nothing counted under it carries
// over. Call it inside with_store and persist afterwards.
void mint_identity(Store& s, const std::string& today) {
  s.install_id = random_uuid_v4();
  s.install_date = today;
  s.heartbeats.clear();
  s.last_launch_date.clear();
}

}  // namespace

void set_enabled(Telemetry& t, bool on, bool set_up) { set_switch(t, &Store::enabled, on, set_up); }

void set_performance_enabled(Telemetry& t, bool on, bool set_up) {
  set_switch(t, &Store::performance_enabled, on, set_up);
}

void launch_pass(Telemetry& t) {
  const std::string today = t.today();
  t.with_store([&](Store& s) {
    if (s.install_id.empty()) {
      s.install_id = random_uuid_v4();
      s.install_date = today;
    }
    std::optional<HeartbeatUndo> undo;
    // The id above is made even with usage off, but a heartbeat is queued only with it on.
    if (s.enabled) undo = s.queue_heartbeat(today);
    s.prune_buckets();
    // A heartbeat that could not be written is taken back; a newly made id stays in memory.
    if (!t.persist_ok(s) && undo) s.revert_heartbeat(today, undo->previous, undo->added);
  });
  if (t.has_project_key()) (void)t.start_worker();
  t.try_enqueue(Pass{});
}

void record_consent(Telemetry& t, std::string_view terms_version) {
  if (terms_version.empty() || synthetic_run()) return;
  t.with_store([&](Store& s) {
    // Captures both switches as they stand at acceptance, so later changes do not alter the
    // record.
    ConsentRecord record{.terms_version = std::string(terms_version),
                         .accepted_at = rfc3339_utc(t.now()),
                         .usage = s.enabled,
                         .performance = s.performance_enabled};
    if (std::ranges::find(s.consent_pending, record) == s.consent_pending.end()) {
      s.consent_pending.push_back(std::move(record));
    }
    (void)t.persist_ok(s);
  });
  t.try_enqueue(Pass{});
}

void delete_data(Telemetry& t) {
  const std::string today = t.today();
  t.with_store([&](Store& s) {
    util::log::info(kTarget, "{}", kDeleteDataLine);
    mint_identity(s, today);
    s.rollup.clear();
    (void)t.persist_ok(s);
  });
}

// Unlike delete_data, this keeps the rollup.
void reset_id(Telemetry& t) {
  const std::string today = t.today();
  t.with_store([&](Store& s) {
    mint_identity(s, today);
    (void)t.persist_ok(s);
  });
}

bool counts_as_set_up(const core::secrets::Secrets& settings, bool terms_current) {
  return core::secrets::is_setup_complete(settings) || terms_current;
}

bool run_gated_pass(const std::function<Telemetry&()>& handle, PassGate gate, const GateFacts& facts) {
  // Tested before handle() is called, so a synthetic run never asks for the Telemetry object.
  if (synthetic_run()) return false;
  Telemetry& t = handle();
  const bool usage = t.with_store([](Store& s) { return s.enabled; });
  if (!t.has_project_key()) return false;
  if (gate != PassGate::Onboarding && !facts.set_up) return false;
  // Outdated terms block the pass only while usage is off.
  if (!facts.terms_current && !usage) return false;
  launch_pass(t);
  return true;
}

}  // namespace brindor::telemetry
