#pragma once
// The per-run token that every request to the sidecar carries. It is made
// once, on first use, from two random version-4 UUIDs (64 lower-case hex
// characters), reaches the sidecar only through its environment, and is
// never written to disk or to a log line.
#include <string>

namespace brindor::inference::sidecar_token {

class Token {
 public:
  // Thread-safe; the same text for the whole run.
  const std::string& get() const;
};

inline constexpr Token SIDECAR_TOKEN{};

}  // namespace brindor::inference::sidecar_token
