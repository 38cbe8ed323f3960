/*
 * Installs a sink that keeps each record's message text under a mutex, and installs an empty sink
 * list when the capture ends, so two captures must not overlap.
 */
#pragma once
// Collects the log lines written while it lives.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"

namespace brindor::recordings::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Collect>()) {
    util::log::install({sink_});
    util::log::set_max_level(util::log::Level::Debug);
  }
  ~LogCapture() { util::log::install({}); }
  std::vector<std::string> lines() const {
    // The lines are copied under the lock, so later writes do not change the result.
    std::lock_guard hold(sink_->mu);
    return sink_->lines;
  }

 private:
  struct Collect : util::log::Sink {
    void write(const util::log::Record& r) override {
      std::lock_guard hold(mu);
      lines.emplace_back(r.message);
    }
    mutable std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Collect> sink_;
};

}  // namespace brindor::recordings::testing
