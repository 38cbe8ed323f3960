/*
 * Reads and changes the microphone choice of the recording in progress. Everything but the row
 * lookup first asks the recorder for its current Running and gives up when there is none. A pick
 * or a device-list change is not applied here: it is posted to the recording's keeper, which acts
 * on it later.
 */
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

std::optional<model::LiveInputs> live_inputs(const Recorder& recorder) {
  auto running = recorder.current();
  if (!running) return std::nullopt;
  Running& r = **running;
  // The three mutexes are taken one after another and never nested, so the snapshot can mix
  // moments, such as a new wanted name beside the old one in use.
  model::LiveInputs out;
  {
    std::lock_guard lock(r.listing_mu);
    out.devices = r.last_listing;
  }
  {
    std::lock_guard lock(r.input_mu);
    out.current = r.input_name;
  }
  {
    std::lock_guard lock(r.wanted_mu);
    out.wanted = r.wanted_input;
  }
  return out;
}

std::expected<void, RecError> pick_input(const Recorder& recorder, const std::string& name) {
  auto running = recorder.current();
  if (!running) return std::unexpected(running.error());
  Running& r = **running;
  recorder.dev_trace(kPickAsked);
  std::string picked = name;
  if (picked.empty()) {
    std::optional<std::string> fallback;
    {
      std::lock_guard lock(r.listing_mu);
      fallback = default_name(r.last_listing);
    }
    if (!fallback) return {};
    picked = *fallback;
  }
  {
    // The wish is stored before the post, so it is already in place when the keeper handles
    // Picked.
    std::lock_guard lock(r.wanted_mu);
    r.wanted_input = picked;
  }
  post(r, mic_keeper::In{mic_keeper::Picked{std::move(picked)}});
  return {};
}

void device_notice() {
  const auto* recorder = RECORDER.get();
  if (!recorder) return;
  if (auto running = (*recorder)->current()) post(**running, mic_keeper::InputsChanged{});
}

bool recording_running() {
  const auto* recorder = RECORDER.get();
  return recorder && (*recorder)->current().has_value();
}

std::optional<model::InputRow> resolve_row(const std::vector<model::InputRow>& rows, const std::string& wanted) {
  std::vector<audio::mic_rule::Candidate> candidates;
  candidates.reserve(rows.size());
  for (const auto& row : rows) candidates.push_back({row.name, rule_transport(row.transport)});
  auto resolved = audio::mic_rule::resolve(candidates, default_name(rows), wanted);
  if (!resolved) return std::nullopt;
  // The rule answers with a name, so the full row is looked up again; of two rows with the same
  // name the first is returned.
  for (const auto& row : rows) {
    if (row.name == resolved->name) return row;
  }
  return std::nullopt;
}

}  // namespace brindor::recordings::capture
