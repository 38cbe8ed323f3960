#pragma once
// An account whose full name a test sets; counts the reads, so a test can
// see that a once-only lookup asked once.
#include <atomic>
#include <mutex>
#include <string>

#include "platform/account_info.h"

namespace brindor::platform::sim {

class SimAccountInfo final : public AccountInfo {
 public:
  std::string full_name() override;
  void set_full_name(std::string name);
  int reads() const { return reads_.load(); }

 private:
  mutable std::mutex mu_;
  std::string full_name_;
  std::atomic<int> reads_{0};
};

}  // namespace brindor::platform::sim
