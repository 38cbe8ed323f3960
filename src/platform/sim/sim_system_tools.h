#pragma once
// The stand-in system tools: records every sound asked for, plays nothing,
// and can be told to refuse the next starts.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_tools.h"

namespace brindor::platform {

class SimSystemTools final : public SystemTools {
 public:
  std::expected<void, std::string> play_sound(const std::filesystem::path& file) override;

  // Every later start fails with `error`; nothing makes them succeed again.
  void refuse_with(std::optional<std::string> error);
  std::vector<std::filesystem::path> sounds_played() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> played_;
  std::optional<std::string> refusal_;
};

}  // namespace brindor::platform
