/*
 * Lets a test run code that talks through http::Http without a network or real waiting. The test
 * gives FakeHttp its replies, built with reply() and net_error(), and afterwards reads calls and
 * sleeps in the order they happened. Nothing is locked, so one thread at a time may use it.
 */
#pragma once
// A scripted transport: each post takes the next scripted reply; sleeps are
// recorded and move the fake monotonic clock.
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report_intake/http.h"

namespace brindor::report_intake::fake {

// A JSON post leaves fields and file empty, a form post headers and body. The values are copies,
// as the caller's may be gone when the test looks.
struct Call {
  bool form = false;
  std::string address;
  std::vector<http::Header> headers;
  std::string body;
  std::vector<http::FormField> fields;
  http::FilePart file;
};

inline http::PostResult reply(uint16_t status, std::string body = "", std::optional<uint64_t> retry_after = {},
                              bool truncated = false) {
  return http::Reply{status, retry_after, std::move(body), truncated};
}
inline http::PostResult net_error() { return std::unexpected(http::NetError{}); }

class FakeHttp final : public http::Http {
 public:
  explicit FakeHttp(std::vector<http::PostResult> replies) : replies_(replies.begin(), replies.end()) {}

  http::PostResult post_json(const std::string& address, const std::vector<http::Header>& headers,
                             std::string_view body) override {
    calls.push_back(Call{false, address, headers, std::string(body), {}, {}});
    return next();
  }
  http::PostResult post_form(const std::string& address, const std::vector<http::FormField>& fields,
                             const http::FilePart& file) override {
    calls.push_back(Call{true, address, {}, {}, fields, file});
    return next();
  }
  void sleep(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    now += d;
  }
  std::chrono::milliseconds monotonic() override { return now; }

  // Zero at the end of a test means the script was used up.
  size_t unused() const { return replies_.size(); }

  std::vector<Call> calls;
  std::vector<std::chrono::milliseconds> sleeps;
  std::chrono::milliseconds now{0};

 private:
  http::PostResult next() {
    // Fails the test but still returns an error, since taking from an empty deque is undefined.
    if (replies_.empty()) {
      ADD_FAILURE() << "a request past the script";
      return net_error();
    }
    auto r = std::move(replies_.front());
    replies_.pop_front();
    return r;
  }
  std::deque<http::PostResult> replies_;
};

}  // namespace brindor::report_intake::fake
