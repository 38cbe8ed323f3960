/*
 * Builds one diagnostic archive at a time: assemble_bundle takes a process-wide lock, claims a
 * folder named after the current second, fills it and hands it to the archiver. The sidecar's
 * answers pass through sanitize_probe before they enter report.txt or manifest.json, while the log
 * copy is handed the sanitizer and a filter for each log. The folder is only a staging place: it
 * is deleted once its zip exists, and the zip beside it is the result.
 */
#include "report_intake/bundle.h"

#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "util/atomic_write.h"
#include "util/fatal.h"
#include "util/ids.h"
#include "util/private_dirs.h"
#include "util/text.h"

namespace brindor::report_intake::bundle {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNone = "<none>";
constexpr std::string_view kClientStem = "client";
constexpr std::string_view kLogSuffix = ".log";
constexpr std::string_view kEnableSuffix = "Enable";
// Three waits allow four names in all; if the fourth is taken too, claim_folder gives up with the
// EEXIST text.
constexpr int kNameWaits = 3;

struct ProxyVariable {
  const char* lower;
  const char* upper;
  std::string_view key;
};
// Each key ends in kEnableSuffix, by which proxy_in_use recognises the lines proxy_text builds
// from this table. A null upper name means only the lower-case variable is looked up.
constexpr ProxyVariable kProxyVariables[] = {
    {"http_proxy", nullptr, "HTTPEnable"},  // the upper-case form is ignored by HTTP clients on purpose
    {"https_proxy", "HTTPS_PROXY", "HTTPSEnable"},
    {"all_proxy", "ALL_PROXY", "SOCKSEnable"},
};

// Held for a whole bundle, waits for a free name included, so no second call in this process can
// pass claim_folder's existence check before the first has made its folder.
std::mutex& one_bundle_at_a_time() {
  static std::mutex mu;
  return mu;
}

// Invalid UTF-8 becomes the replacement character; the default handler would throw, and one bad
// byte would cost the whole bundle.
std::string json_text(const util::Json& value) {
  return value.dump(2, ' ', false, util::Json::error_handler_t::replace) + "\n";
}

std::expected<void, std::string> write_entry(const fs::path& folder, std::string_view name, std::string_view text) {
  auto written = util::atomic_write(folder / name, text, {.mode = util::kPrivateFileMode});
  if (!written) return std::unexpected(fmt::format("write {}: {}", name, written.error().message));
  return {};
}

// The bundle's folder under a name no other bundle holds: a name of this
// second that is taken waits for the next one.
std::expected<std::pair<fs::path, std::string>, std::string> claim_folder(const Request& r, const Sources& s) {
  for (int wait = 0;; ++wait) {
    const std::string stamp = bundle_stamp(s.now());
    const fs::path folder = r.reports_dir / (r.prefix + stamp);
    const fs::path archive = r.reports_dir / (r.prefix + stamp + ".zip");
    std::error_code ec;
    // Both names are tested because a finished bundle leaves only its zip: the folder's name alone
    // would look free again. An existence test that fails counts as not taken.
    const bool taken = fs::exists(folder, ec) || fs::exists(archive, ec);
    if (taken && wait < kNameWaits) {
      const auto now = s.now();
      // Sleeps just to the next whole second, since the stamp changes no sooner: at 5.3 s the wait
      // is 0.7 s and the next stamp ends in 06.
      const auto next = std::chrono::floor<std::chrono::seconds>(now) + std::chrono::seconds(1);
      std::this_thread::sleep_for(next - now);
      continue;
    }
    if (taken) return std::unexpected(fmt::format("create {}: {}", folder.string(), std::strerror(EEXIST)));
    auto made = util::make_private_dirs(folder);
    if (!made) {
      const int code = made.error().code ? made.error().code : EIO;
      return std::unexpected(fmt::format("create {}: {}", folder.string(), std::strerror(code)));
    }
    return std::pair{folder, stamp};
  }
}

// A client log must both start with "client" and end in ".log": "client-2.log" is taken,
// "client.log.1" is not. An unreadable folder yields no client logs rather than an error. The
// sidecar log is added on its own because it carries a different filter.
std::vector<log_budget::LogSource> log_sources(const fs::path& log_dir, const Sources& s) {
  std::vector<log_budget::LogSource> out;
  std::error_code ec;
  fs::directory_iterator it(log_dir, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (name.starts_with(kClientStem) && name.ends_with(kLogSuffix)) out.push_back({it->path(), name, s.client_filter});
    }
  }
  const fs::path sidecar = log_dir / kSidecarLog;
  std::error_code stat_ec;
  if (fs::exists(sidecar, stat_ec)) out.push_back({sidecar, std::string(kSidecarLog), s.sidecar_filter});
  return out;
}

// Considers only the first pending clip. Its id becomes a file name, so it must pass is_session_id
// before it joins a path. A missing file or a failed copy leaves the bundle without audio and
// reports nothing.
void copy_recent_audio(const fs::path& folder, const Sources& s) {
  if (s.pending.empty() || !util::is_session_id(s.pending.front().session_id)) return;
  const std::string name = s.pending.front().session_id + ".wav";
  std::error_code ec;
  if (!fs::exists(s.pending_dir / name, ec)) return;
  fs::copy_file(s.pending_dir / name, folder / name, fs::copy_options::overwrite_existing, ec);
}

std::expected<fs::path, std::string> archive(const Sources& s, const fs::path& folder) {
  if (!s.tools) util::fatal("diag bundle: no archiver was given");
  const fs::path path = folder.string() + ".zip";
  auto packed = s.tools->zip(folder, path);
  if (!packed) return std::unexpected(fmt::format("zip: {}", packed.error()));
  if (!packed->success()) return std::unexpected(fmt::format("zip exited {}", packed->describe()));
  std::error_code ignored;
  // Reached only after the archiver reported success, so the staged files are not deleted without
  // an archive; a failed delete does not spoil the result.
  fs::remove_all(folder, ignored);
  return path;
}

const RecentClip* recent(const Sources& s) { return s.pending.empty() ? nullptr : &s.pending.front(); }

}  // namespace

void fill_from_settings(SnapshotInputs& in, const core::secrets::Secrets& d) {
  in.model_key = d.model.key;
  in.tier = d.model.tier;
  in.recording_hotkey = d.hotkeys.recording;
  in.paste_hotkey = d.hotkeys.paste;
  in.hud_anchor = d.ui.hud_anchor;
  in.native_pill = d.ui.hud_native_pill;
  in.history_on = d.privacy.keep_history;
  in.audio_retention_days = d.privacy.archive_retention_days;
}

util::Json settings_snapshot(const SnapshotInputs& in) {
  util::Json model = util::Json::object();
  // A key of blanks counts as unset. The model object holds either the tier or the key, not both.
  if (util::trim_ascii(in.model_key).empty()) {
    model["tier"] = in.tier;
  } else {
    model["key"] = in.model_key;
  }
  util::Json out = util::Json::object();
  out["audio_retention_days"] = in.audio_retention_days;
  out["dictation_model"] = std::move(model);
  out["dictation_ready"] = in.dictation_ready;
  out["history_on"] = in.history_on;
  out["hotkeys"] = {{"paste", in.paste_hotkey}, {"recording", in.recording_hotkey}};
  out["hud"] = {{"anchor", in.hud_anchor}, {"native_pill", in.native_pill}};
  out["last_error_codes"] = in.last_error_codes;
  out["permissions"] = {{"accessibility", in.accessibility}, {"microphone", in.microphone}};
  out["system_proxy"] = in.system_proxy;
  out["usage_statistics_on"] = in.usage_statistics_on;
  return out;
}

// Splits each line at its first colon, so "HTTPSEnable : 1" gives the key "HTTPSEnable" and the
// value "1". Any key ending in "Enable" counts, whichever proxy it names, and only the exact value
// "1" turns it on. A line without a colon has an empty value and cannot match.
bool proxy_in_use(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    const std::string_view key = util::trim_ascii(line.substr(0, colon));
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : util::trim_ascii(line.substr(colon + 1));
    if (key.size() >= 6 && key.ends_with(kEnableSuffix) && value == "1") return true;
    if (end == text.size()) break;
    start = end + 1;
  }
  return false;
}

std::string proxy_text(const std::function<std::optional<std::string>(const char*)>& getenv) {
  std::string out = "<dictionary> {\n";
  for (const auto& v : kProxyVariables) {
    auto value = getenv(v.lower);
    if ((!value || value->empty()) && v.upper) value = getenv(v.upper);
    const bool on = value && !util::trim_ascii(*value).empty();
    out += fmt::format("  {} : {}\n", v.key, on ? 1 : 0);
  }
  out += "}\n";
  return out;
}

std::string bundle_stamp(util::SystemTime t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  return fmt::format("{:%Y%m%d-%H%M%S}Z", seconds);
}

// Newlines are put back where they stood, a final one included, but a carriage return at a line's
// end is dropped: "a\r\nb" reaches the sanitizer as "a" and "b". Empty text still makes one call.
std::string sanitize_lines(std::string_view text, const log_budget::LineSanitizer& sanitize) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += sanitize(line);
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

namespace {

// Builds a copy depth first; numbers, booleans and null pass unchanged. Two keys may become equal
// once sanitized, and the later value then replaces the earlier one.
util::OrderedJson sanitized_json(const util::OrderedJson& value, const log_budget::LineSanitizer& sanitize) {
  if (value.is_string()) return sanitize(value.get_ref<const std::string&>());
  if (value.is_array()) {
    util::OrderedJson out = util::OrderedJson::array();
    for (const auto& item : value) out.push_back(sanitized_json(item, sanitize));
    return out;
  }
  if (value.is_object()) {
    util::OrderedJson out = util::OrderedJson::object();
    for (const auto& [key, item] : value.items()) out[sanitize(key)] = sanitized_json(item, sanitize);
    return out;
  }
  return value;
}

}  // namespace

std::string sanitize_probe(std::string_view text, const log_budget::LineSanitizer& sanitize) {
  const auto parsed = util::OrderedJson::parse(text, nullptr, false);
  // A lone JSON string or number parses but is not structured, so it goes line by line like plain
  // text.
  if (parsed.is_discarded() || !parsed.is_structured()) return sanitize_lines(text, sanitize);
  // Compact output keeps a JSON answer on one line, so it fits beside its label in report.txt.
  return sanitized_json(parsed, sanitize).dump(-1, ' ', false, util::OrderedJson::error_handler_t::replace);
}

std::string report_text(const Request& r, const Sources& s, std::string_view stamp, bool system_proxy) {
  const RecentClip* clip = recent(s);
  std::string out;
  const auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  line("Brindor diagnostic report");
  line(fmt::format("generated:   {}", stamp));
  line(fmt::format("app version: {}", r.app_version));
  line(fmt::format("os:          {}", s.os_version));
  line(fmt::format("arch:        {}", s.arch));
  line("");
  line("most recent failed clip:");
  line(fmt::format("  session_id: {}", clip ? clip->session_id : kNone));
  line(fmt::format("  error_code: {}", clip ? clip->error_code : kNone));
  line("");
  line(fmt::format("sidecar /version: {}", sanitize_probe(r.sidecar_version, s.sanitize)));
  line(fmt::format("sidecar /diag:    {}", sanitize_probe(r.sidecar_diag, s.sanitize)));
  line("");
  line(fmt::format("system proxy in use: {}", system_proxy ? "yes" : "no"));
  return out;
}

util::Json manifest(const Request& r, const Sources& s, std::string_view stamp) {
  const RecentClip* clip = recent(s);
  util::Json out = util::Json::object();
  out["app_version"] = r.app_version;
  out["arch"] = s.arch;
  out["generated"] = stamp;
  out["include_audio"] = r.include_audio;
  out["last_error"] = {{"error_code", clip ? clip->error_code : std::string(kNone)},
                       {"session_id", clip ? clip->session_id : std::string(kNone)}};
  out["macos"] = s.os_version;  // the manifest's key is fixed by the report format
  out["sidecar_diag"] = sanitize_probe(r.sidecar_diag, s.sanitize);
  out["sidecar_version"] = sanitize_probe(r.sidecar_version, s.sanitize);
  return out;
}

std::expected<fs::path, std::string> assemble_bundle(const Request& r, const Sources& s) {
  std::lock_guard one(one_bundle_at_a_time());
  auto claimed = claim_folder(r, s);
  if (!claimed) return std::unexpected(claimed.error());
  const auto& [folder, stamp] = *claimed;

  // Computed once so that report.txt and settings.json give the same answer.
  const bool system_proxy = proxy_in_use(s.proxy_text);
  if (auto w = write_entry(folder, "report.txt", report_text(r, s, stamp, system_proxy)); !w) {
    return std::unexpected(w.error());
  }
  if (auto w = write_entry(folder, "manifest.json", json_text(manifest(r, s, stamp))); !w) {
    return std::unexpected(w.error());
  }
  // The sources are const, so the snapshot is copied before the bundle sets its own three fields.
  // Of seven pending clips the first five give their codes, in order and with repeats kept.
  SnapshotInputs snapshot = s.snapshot;
  snapshot.last_error_codes.clear();
  for (size_t i = 0; i < s.pending.size() && i < kLastErrorCodes; ++i) {
    snapshot.last_error_codes.push_back(s.pending[i].error_code);
  }
  snapshot.dictation_ready = r.sidecar_ready;
  snapshot.system_proxy = system_proxy;
  if (auto w = write_entry(folder, "settings.json", json_text(settings_snapshot(snapshot))); !w) {
    return std::unexpected(w.error());
  }
  // Logs and audio must be in place before archive packs the folder and removes it. How either
  // copy fared is not looked at here; from this point only the archiver's result can become the
  // returned error.
  log_budget::copy_within_budget(log_sources(r.log_dir, s), folder, s.sanitize);
  if (r.include_audio) copy_recent_audio(folder, s);
  return archive(s, folder);
}

}  // namespace brindor::report_intake::bundle
