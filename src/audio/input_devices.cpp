/*
 * Lists the host's microphones, decides which one a take or a preview uses, and stores the user's
 * choice. Names are what the user picks and the settings hold, so the code joins devices,
 * transports and the default by name and turns the result back into an id at the end. InputListing
 * runs the same listing and preview as background jobs with a deadline, and keeps earlier answers
 * under two mutexes for when the host is slow. Changes to the stored choice go to the settings
 * first, then to the controller, then to the tray menu.
 */
#include "audio/input_devices.h"

#include <algorithm>
#include <future>

#include "audio/audio_controller.h"
#include "core/secrets_updates.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::audio {

namespace {

constexpr std::string_view kTarget = "brindor::audio";
constexpr std::string_view kRuleTarget = "brindor::audio::mic_rule";
constexpr std::string_view kUnreadableName = "?";

struct NamedDevice {
  std::string name;
  platform::AudioDeviceId id = 0;
};

std::string trimmed(std::string_view s) { return std::string(util::trim_ascii(s)); }

// A name missing from the table, because its transport could not be read, counts as Other and so
// is never taken for a built-in microphone.
audio::mic_rule::Transport transport_of(const std::map<std::string, audio::mic_rule::Transport>& table, const std::string& name) {
  auto it = table.find(name);
  return it == table.end() ? audio::mic_rule::Transport::Other : it->second;
}

// The capture devices with readable names, in enumeration order.
std::vector<NamedDevice> named_devices(platform::AudioHost& host) {
  std::vector<NamedDevice> out;
  for (auto id : host.input_devices()) {
    // A device whose name cannot be read is left out, as there would be nothing to show or match
    // it by.
    if (auto name = host.device_name(id)) out.push_back({std::move(*name), id});
  }
  return out;
}

// Gives nothing both when there is no default device and when its name cannot be read.
std::optional<std::string> default_name(platform::AudioHost& host) {
  auto id = host.default_input_device();
  return id ? host.device_name(*id) : std::nullopt;
}

std::vector<audio::mic_rule::Candidate> candidates_of(const std::vector<NamedDevice>& devices,
                                               const std::map<std::string, audio::mic_rule::Transport>& table) {
  std::vector<audio::mic_rule::Candidate> out;
  for (const auto& d : devices) out.push_back({d.name, transport_of(table, d.name)});
  return out;
}

std::optional<std::string> first_builtin(const std::vector<audio::mic_rule::Candidate>& candidates) {
  for (const auto& c : candidates) {
    if (c.transport == audio::mic_rule::Transport::BuiltIn) return c.name;
  }
  return std::nullopt;
}

std::vector<std::string> names_of(const std::vector<NamedDevice>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.name);
  return out;
}

}  // namespace

util::OrderedJson to_json(const AudioInputInfo& info) {
  util::OrderedJson j;
  j["name"] = info.name;
  j["is_default"] = info.is_default;
  j["transport"] = audio::mic_rule::json_name(info.transport);
  return j;
}

util::OrderedJson to_json(const std::vector<AudioInputInfo>& infos) {
  util::OrderedJson j = util::OrderedJson::array();
  for (const auto& i : infos) j.push_back(to_json(i));
  return j;
}

util::OrderedJson to_json(const ResolvedInput& r) {
  util::OrderedJson j;
  j["name"] = r.name;
  // The key is written even without a fallback, as an explicit null.
  j["fallback_from"] = r.fallback_from ? util::OrderedJson(*r.fallback_from) : util::OrderedJson(nullptr);
  return j;
}

std::map<std::string, audio::mic_rule::Transport> transports_by_name(platform::AudioHost& host) {
  std::map<std::string, audio::mic_rule::Transport> table;
  for (auto id : host.input_devices()) {
    auto name = host.device_name(id);
    auto code = host.transport_type(id);
    // Devices that share a name share one entry, and the last one with a readable transport
    // decides it.
    if (name && code) table[*name] = audio::mic_rule::classify(*code);
  }
  return table;
}

std::vector<AudioInputInfo> list_input_devices(platform::AudioHost& host) {
  const auto def = default_name(host);
  const auto table = transports_by_name(host);
  std::vector<AudioInputInfo> out;
  for (auto& d : named_devices(host)) {
    // The first device of a name stands for the rest, since a choice stored by name could not tell
    // them apart.
    const bool seen = std::any_of(out.begin(), out.end(), [&](const AudioInputInfo& i) { return i.name == d.name; });
    if (seen) continue;
    const auto transport = transport_of(table, d.name);
    // The default is matched by name too. An empty def equals no name, so then no entry is marked.
    out.push_back({d.name, def == d.name, transport});
  }
  return out;
}

std::string saved_name_for_pick(const std::vector<audio::mic_rule::Candidate>& candidates, const core::secrets::Secrets& settings,
                                const std::string& requested) {
  // The first-run rule needs all three: onboarding not finished, no API key and no requested name.
  // Once one of them fails, the requested name goes through unchanged, even if blank.
  const bool fresh = !settings.onboarding.completed && util::is_blank(settings.cohere.api_key) &&
                     util::is_blank(requested);
  if (!fresh) return requested;
  // Without a built-in microphone the name is empty and the choice is left to resolve().
  return first_builtin(candidates).value_or("");
}

std::optional<ChosenDevice> pick_device(platform::AudioHost& host, const std::string& requested,
                                        const core::secrets::Secrets& settings) {
  const auto devices = named_devices(host);
  const auto def = default_name(host);
  const auto candidates = candidates_of(devices, transports_by_name(host));
  const std::string saved = saved_name_for_pick(candidates, settings, requested);
  auto resolution = audio::mic_rule::resolve(candidates, def, saved);
  // The rule found nothing to record on; callers such as the preview report this as no microphone.
  if (!resolution) return std::nullopt;
  if (resolution->fell_back) {
    util::log::warn(kTarget, "audio: preferred device '{}' not found; recording on {:?}", saved, resolution->name);
  }
  if (resolution->pick == audio::mic_rule::Pick::SystemDefault) {
    // The default is opened by the id the host gives now, not looked up by name, so its name need
    // not be in the device list. If the host has no default at this point, nothing is chosen.
    auto id = host.default_input_device();
    if (!id) return std::nullopt;
    return ChosenDevice{*id, std::move(*resolution)};
  }
  for (const auto& d : devices) {
    // Among devices of the same name the first in enumeration order is opened. The resolution is
    // moved out only on the match that returns.
    if (d.name == resolution->name) return ChosenDevice{d.id, std::move(*resolution)};
  }
  return std::nullopt;
}

std::optional<ChosenDevice> pick_device(platform::AudioHost& host, const std::string& requested) {
  // The settings are loaded on each call, so a changed onboarding state or key counts from the
  // next pick.
  return pick_device(host, requested, core::secrets::load());
}

std::expected<ResolvedInput, core::error::ClientError> resolve_input_preview(platform::AudioHost& host,
                                                                     const std::string& preferred) {
  // Goes through the same choice as a take, including the first-run rule, so the preview names the
  // device a take would open under the same conditions.
  auto chosen = pick_device(host, preferred);
  if (!chosen) return std::unexpected(core::error::ClientError::no_microphone());
  ResolvedInput out;
  out.name = host.device_name(chosen->id).value_or(std::string(kUnreadableName));
  if (chosen->resolution.fell_back) out.fallback_from = preferred;
  return out;
}

std::optional<std::string> note_suggestion(platform::AudioHost& host, std::optional<bool> lid_closed) {
  // Only a lid known to be closed suppresses the suggestion; an unknown state is treated like an
  // open one.
  if (lid_closed == std::optional<bool>(true)) return std::nullopt;
  for (const auto& info : list_input_devices(host)) {
    if (info.transport == audio::mic_rule::Transport::BuiltIn) return info.name;
  }
  return std::nullopt;
}

std::vector<MeetingsInput> meetings_inputs(platform::AudioHost& host,
                                           const std::vector<platform::AudioDeviceId>& excluded) {
  auto is_excluded = [&](platform::AudioDeviceId id) {
    return std::find(excluded.begin(), excluded.end(), id) != excluded.end();
  };
  const auto read = host.default_input_device();
  const platform::AudioDeviceId def = read.value_or(0);
  // Id 0 stands for no default. An excluded default is dropped as well, and then no entry is
  // marked, rather than another device being promoted.
  const bool has_default = def != 0 && !is_excluded(def);
  std::vector<MeetingsInput> out;
  for (auto& d : named_devices(host)) {
    // Unlike list_input_devices, this list works by id: devices with equal names stay separate,
    // and each has its own transport read.
    if (is_excluded(d.id) || d.name == kMeetingsAggregate) continue;
    auto code = host.transport_type(d.id);
    out.push_back({d.name, d.id, has_default && def == d.id, code ? audio::mic_rule::classify(*code) : audio::mic_rule::Transport::Other});
  }
  return out;
}

// ---------------------------------------------------------------- bounded listings

InputListing::InputListing(platform::AudioHost& host, std::shared_ptr<util::Runtime> runtime, Options options)
    : host_(host), runtime_(std::move(runtime)), options_(std::move(options)) {}

void InputListing::log_missed_deadline() const {
  util::log::warn(kTarget, "audio: a microphone listing missed its {} ms deadline; the last answer stands",
                  options_.deadline.count());
}

std::vector<AudioInputInfo> InputListing::list_audio_inputs() {
  // An audit run gets an empty list without the host being asked.
  if (options_.audit) return {};
  auto& host = host_;
  auto job = runtime_->run_blocking([&host] { return list_input_devices(host); });
  if (job.wait_for(options_.deadline) != std::future_status::ready) {
    log_missed_deadline();
    std::lock_guard lock(inputs_mu_);
    // The late job's result is not stored when it arrives; last_inputs_ changes only through a
    // call that met its deadline. Before the first such call the list is empty.
    return last_inputs_;
  }
  try {
    // get() rethrows what the job threw, and the handler below then answers from the last good
    // list.
    auto inputs = job.get();
    std::lock_guard lock(inputs_mu_);
    last_inputs_ = inputs;
    return inputs;
  } catch (const std::exception&) {
    std::lock_guard lock(inputs_mu_);
    return last_inputs_;
  }
}

std::expected<ResolvedInput, std::string> InputListing::resolve_input_device(const std::string& key) {
  auto& host = host_;
  // The host outlives the listing, and the listing every job it waits for
  // only up to the deadline: a late job touches the host alone.
  auto job = runtime_->run_blocking([&host, key] {
    // The error is a placeholder that is replaced below. The device names are collected inside the
    // job, so that remember() can judge old entries without calling the host on the waiting
    // thread.
    Resolved r{std::unexpected(std::string()), names_of(named_devices(host))};
    auto answer = resolve_input_preview(host, key);
    if (answer) r.answer = std::move(*answer);
    else r.answer = std::unexpected(answer.error().kind == core::error::ClientError::Kind::NoMicrophone
                                        ? std::string(kNoMicrophoneText)
                                        : answer.error().display());
    return r;
  });
  if (job.wait_for(options_.deadline) != std::future_status::ready) {
    log_missed_deadline();
    return stored_answer(key);
  }
  try {
    auto resolved = job.get();
    // Only successes are stored. A failure such as no microphone is returned as it is and leaves
    // an earlier answer for this key in place.
    if (resolved.answer) remember(key, resolved);
    return resolved.answer;
  } catch (const std::exception&) {
    return stored_answer(key);
  }
}

void InputListing::remember(const std::string& key, const Resolved& resolved) {
  // The hook is called before the lock is taken, so it does not run under resolved_mu_.
  const std::string saved = options_.saved_name ? options_.saved_name() : std::string();
  auto known = [&](const std::string& name) {
    // Keys worth keeping are the blank one, the saved choice and names of present devices. This
    // bounds the list: when a device that is not the saved choice is unplugged, its entry goes at
    // the next remembered answer.
    if (util::is_blank(name)) return true;
    if (name == saved || trimmed(name) == trimmed(saved)) return true;
    return std::find(resolved.device_names.begin(), resolved.device_names.end(), name) != resolved.device_names.end();
  };
  std::lock_guard lock(resolved_mu_);
  // The key's old entry is removed first, so a key appears at most once.
  std::erase_if(last_resolved_, [&](const auto& pair) { return pair.first == key || !known(pair.first); });
  if (known(key)) last_resolved_.emplace_back(key, *resolved.answer);
}

std::expected<ResolvedInput, std::string> InputListing::stored_answer(const std::string& key) const {
  std::lock_guard lock(resolved_mu_);
  for (const auto& [k, answer] : last_resolved_) {
    if (k == key) return answer;
  }
  // Also the answer when the job threw and nothing was remembered for this key.
  return std::unexpected(std::string(kListingDeadline));
}

std::vector<std::string> InputListing::remembered_keys() const {
  std::lock_guard lock(resolved_mu_);
  std::vector<std::string> out;
  for (const auto& [k, answer] : last_resolved_) out.push_back(k);
  return out;
}

// ---------------------------------------------------------------- the stored choice

std::expected<void, std::string> set_audio_input(std::string_view value, AudioController& controller,
                                                 const std::function<void()>& refresh_tray_menu) {
  const std::string wanted = trimmed(value);
  // Must be read before the save below; afterwards it would match the new value, and the change
  // would not be noticed.
  const std::string stored = trimmed(core::secrets::load().audio.input_device);
  // A failed save returns before the controller is touched, so the controller does not run ahead
  // of the settings.
  if (auto saved = core::secrets::set_audio_input(value); !saved) return std::unexpected(saved.error().message);
  if (wanted != stored) {
    controller.set_preferred_device(wanted);
  } else if (auto held = controller.preferred_device(); held != wanted) {
    util::log::warn(kTarget, "set_audio_input: controller held {:?} while the saved value is {:?}; resynced", held,
                    wanted);
    // The saved value did not change, but the controller held another one; without this, choosing
    // the same device again would not bring the two back together.
    controller.set_preferred_device(wanted);
  }
  if (refresh_tray_menu) refresh_tray_menu();
  return {};
}

std::optional<std::string> seed_builtin_pick_once(platform::AudioHost& host, AudioController& controller,
                                                  const std::function<void()>& refresh_tray_menu) {
  if (core::secrets::load().audio.builtin_pick_seeded) return std::nullopt;
  std::vector<audio::mic_rule::Candidate> candidates;
  for (const auto& info : list_input_devices(host)) candidates.push_back({info.name, info.transport});
  // The result has two layers: an error means the settings could not be saved, while an empty
  // value means no pick was seeded. In both cases the controller and the tray stay as they are.
  auto stored = core::secrets::seed_builtin_pick(first_builtin(candidates));
  if (!stored) {
    util::log::warn(kRuleTarget, "mic rule: built-in seed not saved: {}", stored.error().message);
    return std::nullopt;
  }
  if (!*stored) return std::nullopt;
  util::log::info(kRuleTarget, "mic rule: pick seeded with the built-in mic {:?}", **stored);
  controller.set_preferred_device(**stored);
  if (refresh_tray_menu) refresh_tray_menu();
  return *stored;
}

}  // namespace brindor::audio
