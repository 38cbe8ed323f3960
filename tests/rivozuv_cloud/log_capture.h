/*
 * Collects the formatted log lines, debug level included, that are written while an object lives,
 * so a test can run code and then check what it logged. Writing and reading share one mutex, and
 * lines() hands out a copy. The destructor installs an empty sink list and sets the level to Info,
 * whatever was there before.
 */
#pragma once
// Every log line written while it lives.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"

namespace brindor::rivozuv_cloud::testing {

class LogCapture {
 public:
  LogCapture() {
    util::log::set_max_level(util::log::Level::Debug);
    util::log::install({std::make_shared<util::log::DispatchSink>([this](const util::log::Record& r) {
      std::lock_guard lock(mu_);
      lines_.push_back(util::log::format_line(r));
    })});
  }
  ~LogCapture() {
    util::log::install({});
    util::log::set_max_level(util::log::Level::Info);
  }
  // The installed sink holds a pointer to this object, so a copy would not receive the lines.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace brindor::rivozuv_cloud::testing
