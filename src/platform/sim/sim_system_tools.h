#pragma once
// The stand-in system tools: records every sound and address asked for,
// plays and opens nothing,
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
  std::expected<void, std::string> open_address(const std::string& address) override;

  // Every later start fails with `error`; nothing makes them succeed again.
  void refuse_with(std::optional<std::string> error);
  std::vector<std::filesystem::path> sounds_played() const;
  std::vector<std::string> addresses_opened() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> played_;
  std::vector<std::string> opened_;
  std::optional<std::string> refusal_;
};

}  // namespace brindor::platform
