/*
 * Picks the input device for a capture. The host's devices are gathered by name with their
 * transport, mic_rule::resolve() chooses among the names, and the chosen name is turned back into
 * a device id. An empty answer means that no device could be settled on.
 */
#include "audio/capture_hooks.h"

#include <map>
#include <utility>
#include <vector>

#include "util/log.h"

namespace brindor::audio {

namespace {
constexpr std::string_view kTarget = "brindor::audio";
}

std::optional<ChosenDevice> choose_by_rule(platform::AudioHost& host, const std::string& requested) {
  std::vector<std::pair<std::string, platform::AudioDeviceId>> collected;
  std::map<std::string, audio::mic_rule::Transport> transports;
  for (auto id : host.input_devices()) {
    auto name = host.device_name(id);
    if (!name) continue;
    // Keyed by name, so devices with the same name share one entry and the last known transport
    // wins. Without a code the candidate counts as Other.
    if (auto code = host.transport_type(id)) transports[*name] = audio::mic_rule::classify(*code);
    collected.emplace_back(std::move(*name), id);
  }
  std::optional<std::string> default_name;
  if (auto id = host.default_input_device()) default_name = host.device_name(*id);

  std::vector<audio::mic_rule::Candidate> candidates;
  for (const auto& [name, id] : collected) {
    auto it = transports.find(name);
    candidates.push_back({name, it == transports.end() ? audio::mic_rule::Transport::Other : it->second});
  }
  auto resolution = audio::mic_rule::resolve(candidates, default_name, requested);
  if (!resolution) return std::nullopt;
  if (resolution->fell_back) {
    util::log::warn(kTarget, "audio: preferred device '{}' not found; recording on {:?}", requested,
                    resolution->name);
  }
  // The default is asked for by id again, so it need not be among the collected names.
  if (resolution->pick == audio::mic_rule::Pick::SystemDefault) {
    auto id = host.default_input_device();
    if (!id) return std::nullopt;
    return ChosenDevice{*id, std::move(*resolution)};
  }
  for (const auto& [name, id] : collected) {
    // With duplicate names the first in the host's order is taken.
    if (name == resolution->name) return ChosenDevice{id, std::move(*resolution)};
  }
  return std::nullopt;
}

}  // namespace brindor::audio
