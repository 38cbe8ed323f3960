/*
 * Hands out shared decoders from a map keyed by model and purpose, and loads one from the model
 * library when its slot is still empty. acquire() holds the mutex across both lookup and load, so
 * two requests cannot load the same slot twice, but other callers wait while a model loads. A
 * lease shares ownership with the map: drop() and unload_all() remove only the map's reference,
 * and a decoder still on lease lives until its last holder lets go.
 */
#include "voice-server/engines.h"

#include <chrono>

#include <fmt/format.h>

#include "util/log.h"

namespace brindor::voice_server {

namespace {
constexpr std::string_view kLog = "brindor::voice_server";
}

// Null means either not loaded or busy; acquire() treats both alike and goes on to the background
// slot.
std::shared_ptr<Recognizer> Engines::idle_dictation_decoder(const std::string& key) const {
  auto it = loaded_.find(Slot{key, Purpose::Dictation});
  if (it == loaded_.end() || !it->second->idle()) return nullptr;
  return it->second;
}

std::expected<EngineLease, EngineError> Engines::acquire(std::string_view key, Purpose purpose) {
  std::lock_guard lock(mu_);
  if (purpose == Purpose::Archive) {
    if (auto warm = idle_dictation_decoder(std::string(key))) return EngineLease{std::move(warm), true};
    // Archive is rewritten before the slot is built, so it is never a key in loaded_.
    purpose = Purpose::Background;
  }
  const Slot slot{std::string(key), purpose};
  if (auto it = loaded_.find(slot); it != loaded_.end()) return EngineLease{it->second, true};

  auto files = library_.decoder_files(key);
  if (!files) {
    const std::string reason = library_.find(key) ? fmt::format("model {} is not installed", key)
                                                  : fmt::format("unknown model {}", key);
    return std::unexpected(EngineError{EngineError::Kind::NotInstalled, reason});
  }
  const auto start = std::chrono::steady_clock::now();
  auto recognizer = Recognizer::load(*files, &watch_);
  if (!recognizer) {
    util::log::error(kLog, "engines: loading {} failed: {}", key, recognizer.error());
    return std::unexpected(EngineError{EngineError::Kind::LoadFailed, recognizer.error()});
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  util::log::info(kLog, "engines: loaded {} for {} in {}ms from {}", key,
                  purpose == Purpose::Dictation ? "dictation" : "background work", ms.count(),
                  files->acoustic_model.parent_path().string());
  std::shared_ptr<Recognizer> shared(std::move(*recognizer));
  loaded_.emplace(slot, shared);
  return EngineLease{shared, false};
}

bool Engines::loaded(std::string_view key, Purpose purpose) const {
  std::lock_guard lock(mu_);
  return loaded_.contains(Slot{std::string(key), purpose});
}

std::vector<std::string> Engines::loaded_keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  for (const auto& [slot, r] : loaded_) {
    // The map sorts by model key first, so the slots of one model are neighbours and comparing
    // with the last key is enough to drop duplicates.
    if (keys.empty() || keys.back() != slot.first) keys.push_back(slot.first);
  }
  return keys;
}

void Engines::drop(std::string_view key) {
  std::lock_guard lock(mu_);
  std::erase_if(loaded_, [&](const auto& entry) { return entry.first.first == key; });
}

void Engines::unload_all() {
  std::lock_guard lock(mu_);
  loaded_.clear();
  util::log::info(kLog, "engines: every model unloaded");
}

}  // namespace brindor::voice_server
