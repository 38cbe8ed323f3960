/*
 * Queues or cancels a recording's final transcription. Both functions need the gate open and a
 * running engine. Queuing claims the job first and then sends it.
 */
#include "recordings/commands/transcribe.h"

namespace brindor::recordings::commands {

namespace {

RecError no_engine() { return RecError(model::ErrorCode::NotBuilt, std::string(kNotBuiltEngine)); }

}  // namespace

Answer transcribe(const Meetings& m, const std::string& id) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  const auto* engine = engine_of(m);
  if (engine == nullptr) return refused(no_engine());
  auto manifest = engine->session->store.read_manifest(id);
  // The state is tested before claiming, so this refusal leaves no claim behind.
  if (!manifest) return refused(manifest.error());
  // A recording still being recorded gets its final job when it ends.
  if (manifest->state == model::RecordingState::Recording) return refused(RecError(model::ErrorCode::Busy, "recording"));
  auto job = engine->session->claim_final(id);
  if (!job) return refused(job.error());
  // Copied before the job is moved away, since the id is the reply.
  std::string job_id = job->job_id;
  if (!post_final(*engine, std::move(*job))) return refused(no_engine());
  return util::OrderedJson(std::move(job_id));
}

Answer cancel_transcribe(const Meetings& m, const std::string& id) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  const auto* engine = engine_of(m);
  if (engine == nullptr) return refused(no_engine());
  // The cancel's outcome is not looked at, so a malformed id has to be refused here.
  if (!model::valid_recording_id(id)) return refused(RecError::invalid("bad_id"));
  engine->session->cancel_final(id);
  return util::OrderedJson(nullptr);
}

}  // namespace brindor::recordings::commands
