/*
 * Ties the model library, the decoders and the dictionary together to turn samples into a
 * transcript. The constructor settles on one active model, warm_up() loads it, and transcribe()
 * leases a decoder for the requested key, runs it and then rewrites the text. Failures come back
 * as short string codes. The remaining functions resolve paths against the data folder and check
 * the requested language.
 */
#include "voice-server/service.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "util/log.h"

namespace brindor::voice_server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "brindor::voice_server";
constexpr std::string_view kOnDeviceBackend = "mlx_local";

// A known model key wins even when it is not installed, which only logs a warning; an unknown or
// absent key falls back to the tier's model. The backend affects nothing but the log.
std::string choose_active_model(const Environment& env, const ModelLibrary& models) {
  if (env.backend != kOnDeviceBackend) {
    util::log::warn(kLog, "voice-server: backend {} is not available here; serving on-device models", env.backend);
  }
  if (env.model_key) {
    if (models.find(*env.model_key)) {
      if (!models.installed(*env.model_key)) {
        util::log::warn(kLog, "voice-server: model {} is not installed; dictation fails until it is downloaded",
                        *env.model_key);
      }
      return *env.model_key;
    }
    util::log::warn(kLog, "voice-server: unknown model {}; serving the {} tier", *env.model_key, env.tier);
  }
  return models.key_for_tier(env.tier);
}

}  // namespace

// Members are initialised in the order of their declaration: env_ and paths_ feed models_, and
// engines_ is built from models_ and watch_. The arguments have been moved from, so later members
// read env_ and paths_ instead.
Service::Service(Environment env, ServicePaths paths)
    : env_(std::move(env)),
      paths_(std::move(paths)),
      models_(env_.models_dir, paths_.system_model_dir),
      engines_(models_, watch_),
      vocab_(env_.biasing_path, env_.vocab_packs),
      active_key_(choose_active_model(env_, models_)),
      started_at_(std::chrono::steady_clock::now()) {}

bool Service::warm_up() {
  auto lease = engines_.acquire(active_key_, Purpose::Dictation);
  if (!lease) {
    util::log::error(kLog, "voice-server: {} cannot serve: {}", active_key_, lease.error().message);
    return false;
  }
  vocab_.current();  // read the dictionary now, not during the first take
  return true;
}

bool Service::serving() const { return engines_.loaded(active_key_, Purpose::Dictation); }

std::expected<Transcript, TranscribeError> Service::transcribe(std::string_view key, Purpose purpose,
                                                               std::span<const int16_t> samples,
                                                               const DecodeControl& control, bool rewrite) {
  auto lease = engines_.acquire(key, purpose);
  if (!lease) {
    const bool missing = lease.error().kind == EngineError::Kind::NotInstalled;
    return std::unexpected(TranscribeError{missing ? "model_not_installed" : "decoder_failed", lease.error().message});
  }
  // The recognizer is reached through the lease, which stays held until this function returns.
  auto heard = lease->recognizer->recognize(samples, control);
  if (!heard) {
    switch (heard.error().kind) {
      case DecodeError::Kind::Timeout: return std::unexpected(TranscribeError{"timeout", heard.error().message});
      case DecodeError::Kind::Cancelled: return std::unexpected(TranscribeError{"cancelled", heard.error().message});
      case DecodeError::Kind::Failed: return std::unexpected(TranscribeError{"decoder_failed", heard.error().message});
    }
  }
  Transcript out;
  // Only the text is rewritten. The words stay as heard, so after a correction they need not match
  // the text.
  if (rewrite) {
    auto rewritten = vocab_.current()->rewriter.apply(heard->text);
    out.text = std::move(rewritten.text);
    out.corrections = std::move(rewritten.corrections);
  } else {
    out.text = std::move(heard->text);
  }
  out.words = std::move(heard->words);
  out.model_key = std::string(key);
  out.model_state = lease->was_warm ? "warm" : "cold";
  out.decode_ms = heard->decode_ms;
  out.wait_ms = heard->wait_ms;
  return out;
}

std::optional<fs::path> Service::data_dir() const {
  auto dir = env_.data_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  auto resolved = fs::weakly_canonical(*dir, ec);
  if (ec) return std::nullopt;
  return resolved;
}

std::optional<fs::path> Service::inside_data_dir(const fs::path& path) const {
  auto root = data_dir();
  // A relative path would be resolved against the working directory, so it is refused.
  if (!root || !path.is_absolute()) return std::nullopt;
  std::error_code ec;
  auto resolved = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  const auto rel = resolved.lexically_relative(*root);
  // With the root /data, /data/a/../../etc/x resolves to /etc/x and gives ../etc/x, which is
  // refused. So is /data2/x, which a plain prefix comparison would let through. The root itself
  // gives "." and is refused too.
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  return resolved;
}

bool language_supported(std::optional<std::string_view> language) {
  if (!language) return true;
  std::string lower(*language);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.empty() || lower == "detect" || lower == "auto" || lower == "en") return true;
  // The separator is required: "en-GB" passes, "english" does not.
  return lower.starts_with("en-") || lower.starts_with("en_");
}

}  // namespace brindor::voice_server
