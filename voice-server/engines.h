#pragma once
// Loaded decoders, one per model and purpose, loaded on first use and kept.
//
// Dictation has its own decoder so that a long background job (the machine
// check, calibration, a re-transcription) never makes a dictation wait;
// background jobs share a second one. A re-transcription of one kept clip
// borrows the dictation decoder while it is idle rather than load a second
// copy of the same model cold. Thread-safe.
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "voice-server/models.h"
#include "voice-server/recognizer.h"

namespace brindor::voice_server {

enum class Purpose {
  Dictation,
  Background,
  Archive,  // one kept clip: the dictation decoder when idle, else the background one
};

struct EngineError {
  enum class Kind { NotInstalled, LoadFailed };
  Kind kind;
  std::string message;
};

struct EngineLease {
  std::shared_ptr<Recognizer> recognizer;
  bool was_warm = false;  // false: loaded for this request
};

class Engines {
 public:
  Engines(const ModelLibrary& library, DecodeWatch& watch) : library_(library), watch_(watch) {}

  std::expected<EngineLease, EngineError> acquire(std::string_view key, Purpose purpose);
  bool loaded(std::string_view key, Purpose purpose) const;
  std::vector<std::string> loaded_keys() const;
  void drop(std::string_view key);
  void unload_all();

 private:
  using Slot = std::pair<std::string, Purpose>;
  std::shared_ptr<Recognizer> idle_dictation_decoder(const std::string& key) const;  // under mu_
  const ModelLibrary& library_;
  DecodeWatch& watch_;
  mutable std::mutex mu_;
  std::map<Slot, std::shared_ptr<Recognizer>> loaded_;
};

}  // namespace brindor::voice_server
