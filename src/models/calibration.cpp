/*
 * Carries one spoken take at a time from the microphone to disk and looks after the files around
 * it. Takes::start claims the capture owner, sets CALIBRATION_ACTIVE and parks the lease; stop
 * takes the lease back, ends the capture and hands the samples to keep, which writes the WAV and
 * then its manifest row, while cancel ends the capture and writes nothing. The status reads those
 * rows back, and reset refuses to delete them while the flag is set. The hidden-model list shares
 * the folder but uses neither the flag nor the lease.
 */
#include "models/calibration.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/paths.h"
#include "crash/session.h"
#include "history/clip_audio.h"
#include "inference/sidecar_http.h"
#include "util/append_line.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/read_file.h"
#include "util/text.h"
#include "util/text_bound.h"
#include "util/time.h"
#include "util/unique_fd.h"
#include "util/write_all.h"

namespace brindor::models::calibration {

std::atomic<bool> CALIBRATION_ACTIVE{false};

namespace {

using dictation::capture_owner::Owner;
using util::Json;
using util::OrderedJson;

constexpr std::string_view kTarget = "brindor::models::calibration";
constexpr std::string_view kRecording = "calibration: recording passage {}";
constexpr std::string_view kSaved = "calibration: saved {} ({}ms)";
constexpr std::string_view kCancelled = "calibration: recording cancelled";
constexpr std::string_view kTruncated = "calibration: passage {} truncated by stream death: {}";
constexpr std::string_view kResetRemoveFailed = "calibration reset: failed to remove {}: {}";
constexpr std::string_view kScratchReset = "calibration: scratch reset";
constexpr std::string_view kAudioStart = "audio start: {}";
constexpr std::string_view kAudioStop = "audio stop: {}";
constexpr std::string_view kStreamDied = "audio stop: input stream died during capture: {}";
constexpr std::string_view kDirFailed = "calibration dir: {}";
constexpr std::string_view kWavCreate = "wav create: {}";
constexpr std::string_view kWavWrite = "wav write: {}";
constexpr std::string_view kManifestOpen = "manifest open: {}";
constexpr std::string_view kManifestWrite = "manifest write: {}";
constexpr std::string_view kSerializeHidden = "serialize hidden list: {}";
constexpr std::string_view kWriteHidden = "write hidden.json: {}";
constexpr std::string_view kTooManyHidden = "{} models are hidden already";
// One hyphen, 8 date digits, a hyphen, 6 time digits, a dot, 3 millisecond digits and the Z: 1 + 8
// + 1 + 6 + 1 + 3 + 1 = 21. It must equal the length of kShape in is_stamp_suffix, or passage_of
// recognises no session id.
constexpr size_t kStampSuffix = 21;  // "-%Y%m%d-%H%M%S.%3fZ"

// A folder that exists already counts as success, so callers run this before a write without
// testing first.
std::expected<void, std::string> make_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format(kDirFailed, ec.message()));
  return {};
}

// The clip form written directly under its final name and flushed.
std::expected<void, std::string> write_take_wav(const std::filesystem::path& path, std::span<const uint8_t> pcm) {
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(fmt::format(kWavCreate, std::strerror(errno)));
  const auto header = history::clip_audio::wav_header(pcm.size());
  const std::string_view samples(reinterpret_cast<const char*>(pcm.data()), pcm.size());
  // The chain stops at the first step that fails. The flush happens before keep appends the row,
  // so the manifest does not name audio that is still only in the page cache.
  if (!util::write_all(fd.get(), header.data(), header.size()) || !util::write_all(fd.get(), samples) ||
      ::fsync(fd.get()) != 0) {
    return std::unexpected(fmt::format(kWavWrite, std::strerror(errno)));
  }
  return {};
}

bool is_stamp_suffix(std::string_view s) {
  // "-YYYYMMDD-HHMMSS.mmmZ"
  static constexpr std::string_view kShape = "-dddddddd-dddddd.dddZ";
  if (s.size() != kShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // A 'd' in the shape asks for a digit; any other character must match itself. The cast is
    // needed because isdigit is undefined for negative values, which non-ASCII bytes can be in a
    // plain char.
    const bool ok = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(s[i])) != 0 : s[i] == kShape[i];
    if (!ok) return false;
  }
  return true;
}

// Prefers the row's own passage_id and otherwise cuts the stamp off the session id:
// "p1-YYYYMMDD-HHMMSS.mmmZ" has 23 characters, so 23 - 21 = 2 are kept, "p1".
std::optional<std::string> passage_of(const Json& row) {
  if (auto id = util::get_string(row, "passage_id")) return id;
  auto session = util::get_string(row, "session_id");
  // The id must be longer than the suffix, so the passage left over is not empty and the
  // subtraction below cannot wrap around.
  if (!session || session->size() <= kStampSuffix) return std::nullopt;
  const std::string_view view(*session);
  if (!is_stamp_suffix(view.substr(view.size() - kStampSuffix))) return std::nullopt;
  return std::string(view.substr(0, view.size() - kStampSuffix));
}

std::optional<uint64_t> captured_at_of(const Json& row) {
  auto it = row.find("captured_at");
  if (it == row.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  // The JSON parser stores non-negative integers as unsigned, so a parsed row gets this far with a
  // negative number, which yields nothing. A fraction or a string was turned away above.
  const auto v = it->get<int64_t>();
  return v < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(v));
}

bool is_wav_name(const std::filesystem::path& name) {
  // "P1.WAV" matches, while a file named just ".wav" does not, since the library sees no extension
  // in it.
  return util::ascii_iequals(name.extension().string(), ".wav");
}

}  // namespace

std::filesystem::path calibration_dir() { return core::paths::app_data_dir() / "calibration"; }
std::filesystem::path hidden_models_path() { return calibration_dir() / kHiddenName; }

std::string_view refusal_for(Owner owner) {
  switch (owner) {
    case Owner::Dictation: return kDictationBusy;
    case Owner::Feedback: return "a feedback recording is in progress";
    case Owner::MicTest: return "a microphone test is in progress";
    case Owner::Recording: return "a recording is in progress";
    case Owner::Calibration:
    // Free can turn up here when the holder lets go between the failed claim and the query for the
    // current owner; the caller then hears the same answer as for a running calibration.
    case Owner::Free: break;
  }
  return kAlreadyRecording;
}

std::string file_safe_passage(std::string_view passage_id) {
  std::string out(passage_id);
  for (char& c : out) {
    const bool kept = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
    if (!kept) c = '_';
  }
  // Runs after the replacements, so "../p 1" first becomes ".._p_1" and then "_._p_1": no
  // separator is left and the name is not hidden.
  if (!out.empty() && out.front() == '.') out.front() = '_';
  return out;
}

// passage_of can undo this by length alone, but what it gets back is the cleaned id, so the row
// also stores the id as given.
std::string take_session_id(std::string_view passage_id, std::chrono::system_clock::time_point t) {
  return fmt::format("{}-{}", file_safe_passage(passage_id), util::session_id_at(t));
}

// Two bytes make one sample and 16000 samples one second. Multiplying before dividing keeps the
// milliseconds: 48000 bytes are 24000 samples, and 24000 * 1000 / 16000 = 1500 ms. An odd last
// byte is ignored.
uint64_t take_duration_ms(uint64_t audio_bytes) { return (audio_bytes / 2) * 1000 / 16000; }

// OrderedJson keeps the order of assignment, so the sorted order of the members comes from these
// lines alone; a new member belongs at its alphabetical place.
OrderedJson calibration_manifest_row(const RowFacts& f) {
  OrderedJson row;
  // A file path may hold bytes that are not UTF-8, while a JSON string must be UTF-8.
  row["audio_path"] = inference::decode_utf8_lossy(f.audio_path.native());
  row["captured_at"] = f.captured_at;
  row["device"] = f.device ? OrderedJson(*f.device) : OrderedJson(nullptr);
  row["duration_ms"] = f.duration_ms;
  row["ground_truth"] = f.ground_truth;
  row["language"] = f.language;
  row["passage_id"] = f.passage_id;
  row["session_id"] = f.session_id;
  return row;
}

OrderedJson Saved::to_json() const {
  OrderedJson out;
  out["audio_path"] = audio_path;
  out["duration_ms"] = duration_ms;
  return out;
}

std::vector<std::string> passage_ids_of(const util::Json& reply) {
  std::vector<std::string> ids;
  if (!reply.is_object()) return ids;
  const auto list = reply.find("passages");
  if (list == reply.end() || !list->is_array()) return ids;
  for (const auto& passage : *list) {
    if (!passage.is_object()) continue;
    const auto id = passage.find("id");
    if (id != passage.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

Takes::Takes(Deps deps) : deps_(std::move(deps)) {}

// Only a passage of the list is read: its id names the take's file and row.
std::expected<void, std::string> Takes::check_passage(std::string_view passage_id) const {
  if (!deps_.passage_ids) return {};
  auto ids = deps_.passage_ids();
  // The list is asked for on each call, in start and again in stop, so failing to get it refuses
  // either one.
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (std::find(ids->begin(), ids->end(), passage_id) == ids->end()) {
    return std::unexpected(fmt::format(kUnknownPassage, util::debug_quoted(passage_id)));
  }
  return {};
}

// The steps run from the cheapest to undo to the costliest. Until the lease is parked it is a
// local, so an early return gives the microphone back without further code.
std::expected<void, std::string> Takes::start(std::string_view passage_id) {
  if (auto known = check_passage(passage_id); !known) return known;
  auto lease = dictation::capture_owner::claim(Owner::Calibration);
  if (!lease) return std::unexpected(std::string(refusal_for(dictation::capture_owner::current())));
  // Called without a test for being set, unlike the other functions in Deps, so recorder_idle must
  // be supplied.
  if (!deps_.recorder_idle()) return std::unexpected(std::string(kDictationBusy));
  // The exchange sets the flag and reads its old value in one step, so of two racing callers only
  // one sees false and goes on.
  if (CALIBRATION_ACTIVE.exchange(true)) return std::unexpected(std::string(kAlreadyRecording));
  audio::Ack started = deps_.audio ? deps_.audio->start_async().wait()
                                   : audio::Ack(std::unexpected(core::error::ClientError::audio("no audio controller")));
  if (!started) {
    // A failed start must clear the flag, or later starts would be refused although no capture
    // runs. A null audio controller ends here too.
    CALIBRATION_ACTIVE.store(false);
    return std::unexpected(fmt::format(kAudioStart, started.error().display()));
  }
  // Only a capture that really started parks its lease, for stop or cancel to take back from
  // another call.
  dictation::capture_owner::park(std::move(*lease));
  util::log::info(kTarget, kRecording, passage_id);
  return {};
}

// The file and the row are named after the passage id given here; start only checks and logs its
// own.
std::expected<Saved, std::string> Takes::stop(std::string_view passage_id, std::string_view ground_truth) {
  if (!CALIBRATION_ACTIVE.load()) return std::unexpected(std::string(kNotRecording));
  // Checked before the lease is taken back, so a refused id leaves the capture running and stop
  // can be called again.
  if (auto known = check_passage(passage_id); !known) return std::unexpected(known.error());
  auto lease = dictation::capture_owner::unpark(Owner::Calibration);
  auto out = deps_.audio ? deps_.audio->stop()
                         : std::expected<audio::CaptureOutput, core::error::ClientError>(
                               std::unexpected(core::error::ClientError::audio("no audio controller")));
  // The flag drops before the lease does. In the other order a new start could win the microphone
  // and still be refused by the old flag. Both are released before the result is looked at, so a
  // failed stop does not block the next take.
  CALIBRATION_ACTIVE.store(false);
  lease.reset();
  if (!out) return std::unexpected(fmt::format(kAudioStop, out.error().display()));
  if (out->stream_death) {
    // A stream that died without any samples is an error; with some samples the take is kept at
    // its shorter length and only a warning is logged.
    if (out->pcm.empty()) return std::unexpected(fmt::format(kStreamDied, out->stream_death->error));
    util::log::warn(kTarget, kTruncated, passage_id, out->stream_death->error);
  }
  return keep(passage_id, ground_truth, *out);
}

std::expected<Saved, std::string> Takes::keep(std::string_view passage_id, std::string_view ground_truth,
                                              const audio::CaptureOutput& out) {
  const uint64_t duration = take_duration_ms(out.pcm.size());
  const std::string session = take_session_id(passage_id, std::chrono::system_clock::now());
  if (auto made = make_dir(deps_.dir); !made) return std::unexpected(made.error());
  const auto wav = deps_.dir / (session + ".wav");
  // The WAV goes first, so a failed write leaves no row naming it. If the append below fails
  // instead, the WAV stays without a row, and reset still finds it by its extension.
  if (auto written = write_take_wav(wav, out.pcm); !written) return std::unexpected(written.error());
  const auto row = calibration_manifest_row({
      .session_id = session,
      .passage_id = std::string(passage_id),
      .audio_path = wav,
      .ground_truth = std::string(ground_truth),
      .duration_ms = duration,
      .captured_at = static_cast<int64_t>(crash::now_unix()),
      .language = deps_.language ? deps_.language() : std::string("detect"),
      .device = out.device,
  });
  auto appended = util::append_line_to(deps_.dir / kManifestName, row.dump(), 0666);
  if (!appended) {
    const char* cause = std::strerror(appended.error().error.code);
    if (appended.error().step == util::AppendFailure::Step::Open) return std::unexpected(fmt::format(kManifestOpen, cause));
    return std::unexpected(fmt::format(kManifestWrite, cause));
  }
  util::log::info(kTarget, kSaved, session, duration);
  // Takes the path from the row, so the caller gets the same text as the manifest holds.
  return Saved{row["audio_path"].get<std::string>(), duration};
}

void Takes::cancel() {
  // Only the call that turns the flag from true to false goes on, so a second cancel does not
  // touch the microphone.
  if (!CALIBRATION_ACTIVE.exchange(false)) return;
  auto lease = dictation::capture_owner::unpark(Owner::Calibration);
  if (deps_.audio) deps_.audio->cancel();
  lease.reset();
  util::log::info(kTarget, kCancelled);
}

// Folds the manifest into one entry per passage, in order of first appearance; passages and
// devices are parallel and must grow together. Rows p1, p1, p2 give n_clips 2. A missing manifest
// reads as empty text and gives empty lists and zeros.
OrderedJson recordings_status(const std::filesystem::path& dir) {
  std::string text = util::read_file(dir / kManifestName).value_or(std::string());
  std::vector<std::string> passages;
  std::vector<std::optional<std::string>> devices;  // per passage, the latest row's
  uint64_t recorded_at = 0;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto row = util::parse_lenient(line);
    // A torn or foreign line is skipped alone; the rows after it still count.
    if (!row || !row->is_object()) continue;
    // Taken before the passage is known, so a row without a usable passage still moves the newest
    // time. The maximum is used, as rows need not be in time order.
    if (auto at = captured_at_of(*row)) recorded_at = std::max(recorded_at, *at);
    auto passage = passage_of(*row);
    if (!passage) continue;
    auto device = util::get_string(*row, "device");
    if (device && device->empty()) device.reset();
    auto it = std::find(passages.begin(), passages.end(), *passage);
    if (it == passages.end()) {
      passages.push_back(*passage);
      devices.push_back(std::move(device));
    } else {
      // The later row wins even when it names no device: after a take on A and another without a
      // device, the passage contributes none.
      devices[static_cast<size_t>(it - passages.begin())] = std::move(device);
    }
  }
  OrderedJson distinct = OrderedJson::array();
  for (const auto& device : devices) {
    if (device && std::find(distinct.begin(), distinct.end(), *device) == distinct.end()) distinct.push_back(*device);
  }
  OrderedJson out;
  out["devices"] = std::move(distinct);
  out["n_clips"] = passages.size();
  out["passage_ids"] = passages;
  out["recorded_at"] = recorded_at;
  return out;
}

// Refuses while a take runs; otherwise it deletes file by file, and one that cannot be removed is
// logged while the loop goes on.
std::expected<void, std::string> reset(const std::filesystem::path& dir) {
  if (CALIBRATION_ACTIVE.load()) return std::unexpected(std::string(kResetWhileRecording));
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A folder that cannot be opened, such as one not created yet, counts as already empty.
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename();
    if (name != kManifestName && !is_wav_name(name)) continue;
    std::error_code removed;
    std::filesystem::remove(it->path(), removed);
    if (removed) util::log::warn(kTarget, kResetRemoveFailed, name.string(), removed.message());
  }
  util::log::info(kTarget, kScratchReset);
  return {};
}

std::vector<std::string> read_hidden_models_from(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  if (!text) return {};
  auto parsed = util::parse_lenient(*text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> models;
  for (const auto& entry : *parsed) {
    // One entry of another type discards the whole list: ["a", 1] gives nothing, not "a".
    // set_model_hidden builds on this answer, so its next write replaces such a file.
    if (!entry.is_string()) return {};
    models.push_back(entry.get<std::string>());
  }
  return models;
}

std::expected<std::vector<std::string>, std::string> set_model_hidden(const std::filesystem::path& dir,
                                                                       std::string_view model, bool hidden) {
  if (auto too_long = util::longer_than("the model name", model, kMaxModelNameChars)) return std::unexpected(*too_long);
  if (auto nul = util::holds_nul("the model name", model)) return std::unexpected(*nul);
  const auto path = dir / kHiddenName;
  auto models = read_hidden_models_from(path);
  if (hidden) {
    const bool known = std::find(models.begin(), models.end(), model) != models.end();
    // The limit applies only to a name not yet listed, so hiding a known one still succeeds at
    // 1024.
    if (!known && models.size() >= kMaxHiddenModels)
      return std::unexpected(fmt::format(fmt::runtime(kTooManyHidden), kMaxHiddenModels));
    if (!known) models.emplace_back(model);
  } else {
    // Erases every copy of the name, so duplicates in the file go as well; a name not listed is no
    // error.
    std::erase(models, model);
  }
  if (auto made = make_dir(dir); !made) return std::unexpected(made.error());
  std::string text;
  try {
    // The JSON library throws when a string is not valid UTF-8, which the checks on the name do
    // not rule out.
    text = Json(models).dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format(kSerializeHidden, e.what()));
  }
  if (auto written = util::atomic_write(path, text); !written) {
    return std::unexpected(fmt::format(kWriteHidden, written.error().message));
  }
  return models;
}

}  // namespace brindor::models::calibration
