/*
 * Shared steps of the command functions: resolving what Meetings leaves empty, testing the gates,
 * shaping replies and errors, and handing jobs to the engine.
 */
#include "recordings/commands/meetings.h"

#include "core/paths.h"
#include "recordings/gate/gate.h"

namespace brindor::recordings::commands {

util::Json error_value(const RecError& error) {
  try {
    // Building the JSON may throw; catching it here means refused still has a value to return.
    return model::to_value(error);
  } catch (const std::exception& e) {
    return util::Json(e.what());
  }
}

Answer refused(const RecError& error) { return std::unexpected(error_value(error)); }

std::string bundle_id_of(const Meetings& m) { return m.bundle_id ? *m.bundle_id : std::string(core::paths::bundle_id()); }

std::expected<void, RecError> gate_of(const Meetings& m) { return gate::require(bundle_id_of(m)); }

std::expected<void, RecError> dev_gate_of(const Meetings& m) { return gate::require_dev(bundle_id_of(m)); }

const engine_local::EngineRuntime* engine_of(const Meetings& m) {
  return m.engine ? m.engine() : engine_local::RUNTIME.get();
}

bool post_final(const engine_local::EngineRuntime& engine, engine_local::Job job) {
  // Both ids are copied first because the job is moved into the message, and giving the claim back
  // after a failed send still needs them.
  const std::string recording_id = job.recording_id;
  const std::string job_id = job.job_id;
  if (engine.sender->send(engine_local::Final{std::move(job)})) return true;
  engine_local::Release(*engine.session, recording_id, job_id).take();
  return false;
}

Answer answer_null(const std::expected<void, RecError>& outcome) {
  if (!outcome) return refused(outcome.error());
  return util::OrderedJson(nullptr);
}

}  // namespace brindor::recordings::commands
