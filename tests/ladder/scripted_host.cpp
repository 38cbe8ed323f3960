/*
 * Plays back queued answers to the retry calls and records their arguments, so a test can fix the
 * outcomes up front and check the calls afterwards. The swap, catalog and attempt queues are used
 * up from the front, one answer per call, and each has a fixed fallback once empty. Swaps and
 * restarts move a shared generation counter, which is copied into the record of each later
 * attempt.
 */
#include "scripted_host.h"

#include <stdexcept>

namespace brindor::ladder::test {

inference::transport::TranscribeOutcome transcript(std::string text) {
  inference::transport::TranscribeOutcome out;
  out.text = std::move(text);
  out.backend = "mlx_local";
  out.latency_ms = 20;
  return out;
}

ClientError guard(core::state::GuardCause cause, std::optional<std::string> engine, std::optional<bool> sidecar_deadline) {
  auto e = ClientError::on_device_stopped("stopped", std::move(engine), cause);
  e.sidecar_deadline = sidecar_deadline;
  return e;
}

std::expected<void, std::string> ScriptedHost::swap_engine(const std::optional<std::string>& model_key) {
  swapped_to.push_back(model_key);
  // Bumped before the answer is known, so a scripted failure moves the generation too, while
  // running_key changes only on success.
  ++generation;
  if (swaps.empty()) {
    running_key = model_key;
    return {};
  }
  auto answer = swaps.front();
  swaps.pop_front();
  if (answer) running_key = model_key;
  return answer;
}

std::expected<util::Json, std::string> ScriptedHost::fetch_catalog() {
  // Counted even when no catalog is scripted and the read fails.
  ++catalog_reads;
  if (catalogs.empty()) return std::unexpected(std::string("connection refused"));
  auto answer = catalogs.front();
  catalogs.pop_front();
  return answer;
}

bool ScriptedHost::respawn_hung_sidecar(std::string_view reason, uint64_t gen) {
  // Records the generation the caller passed; the host's own counter does not move here.
  kills.emplace_back(std::string(reason), gen);
  return kill_answer;
}

void ScriptedHost::emit_progress(std::string_view, const std::optional<std::string>& engine,
                                 const std::optional<inference::transport::ProgressRecord>& record) {
  progress.push_back({engine, record.has_value()});
}

bool ScriptedHost::sidecar_runs_engine(std::string_view model_key) { return running_key && *running_key == model_key; }

std::expected<void, std::string> ScriptedHost::restart_in_place() {
  ++restarts;
  ++generation;
  return restart;
}

dictation::attempt_ladder::HungFacts ScriptedHost::hung_facts() {
  ++fact_reads;
  return facts;
}

Attempt ScriptedHost::transcribe(const dictation::attempt_ladder::AttemptRequest& request, std::span<const uint8_t> audio,
                                 const inference::transport::ProgressCallback& on_progress) {
  // Throws before anything is recorded, so such a call leaves no entry in seen and uses up no
  // scripted attempt.
  if (throw_in_transcribe) throw std::runtime_error("boom");
  // The pointer shows whether two attempts got the same buffer; the copy stays readable after that
  // buffer is gone.
  seen.push_back({audio.data(), std::vector<uint8_t>(audio.begin(), audio.end()), generation, request});
  if (progress_frame && on_progress) on_progress(*progress_frame);
  if (attempts.empty()) return std::unexpected(ClientError::transport("no scripted attempt"));
  auto answer = std::move(attempts.front());
  attempts.pop_front();
  return answer;
}

util::Json catalog_of(const std::vector<Model>& models) {
  util::Json list = util::Json::array();
  for (const auto& m : models) {
    util::Json entry{{"key", m.key}, {"installed", m.installed}, {"display_name", m.key + " model"}};
    // An unset ram_gb leaves the key out of the entry.
    if (m.ram_gb) entry["approx_ram_gb"] = *m.ram_gb;
    list.push_back(std::move(entry));
  }
  return util::Json{{"models", std::move(list)}};
}

}  // namespace brindor::ladder::test
