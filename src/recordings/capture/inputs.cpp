#include "recordings/capture/inputs.h"

#include "audio/mic_rule.h"

namespace brindor::recordings::capture {

namespace {

audio::mic_rule::Transport rule_transport(model::InputTransport t) {
  using audio::mic_rule::Transport;
  switch (t) {
    case model::InputTransport::BuiltIn: return Transport::BuiltIn;
    case model::InputTransport::Bluetooth: return Transport::Bluetooth;
    case model::InputTransport::Continuity: return Transport::Continuity;
    case model::InputTransport::Other: return Transport::Other;
  }
  return Transport::Other;
}

std::optional<std::string> default_name(const std::vector<model::InputRow>& rows) {
  for (const auto& row : rows) {
    if (row.is_default) return row.name;
  }
  return std::nullopt;
}

}  // namespace

void WantedInputs::set(const std::string& recording_id, std::string name) {
  std::lock_guard lock(mu_);
  recording_id_ = recording_id;
  name_ = std::move(name);
}

std::optional<std::string> WantedInputs::get(const std::string& recording_id) const {
  std::lock_guard lock(mu_);
  if (recording_id_ != recording_id) return std::nullopt;
  return name_;
}

std::optional<model::LiveInputs> live_inputs(const Recorder& recorder, const WantedInputs& wanted) {
  auto running = recorder.current();
  if (!running) return std::nullopt;
  model::LiveInputs out;
  out.devices = recorder.devices().list_inputs({});
  {
    std::lock_guard lock((*running)->input_mu);
    out.current = (*running)->input_name;
  }
  out.wanted = wanted.get((*running)->id);
  return out;
}

std::expected<void, RecError> pick_input(const Recorder& recorder, WantedInputs& wanted, const std::string& name,
                                         const std::function<void(std::string_view)>& trace) {
  auto running = recorder.current();
  if (!running) return std::unexpected(running.error());
  if (trace) trace(kPickAsked);
  std::string picked = name;
  if (picked.empty()) {
    auto fallback = default_name(recorder.devices().list_inputs({}));
    if (!fallback) return {};
    picked = *fallback;
  }
  wanted.set((*running)->id, picked);
  post(**running, mic_keeper::In{mic_keeper::Picked{std::move(picked)}});
  return {};
}

void device_notice() {
  const auto* recorder = RECORDER.get();
  if (!recorder) return;
  if (auto running = (*recorder)->current()) post(**running, mic_keeper::InputsChanged{});
}

std::optional<model::InputRow> resolve_row(const std::vector<model::InputRow>& rows, const std::string& wanted) {
  std::vector<audio::mic_rule::Candidate> candidates;
  candidates.reserve(rows.size());
  for (const auto& row : rows) candidates.push_back({row.name, rule_transport(row.transport)});
  auto resolved = audio::mic_rule::resolve(candidates, default_name(rows), wanted);
  if (!resolved) return std::nullopt;
  for (const auto& row : rows) {
    if (row.name == resolved->name) return row;
  }
  return std::nullopt;
}

}  // namespace brindor::recordings::capture
