#pragma once
// A W3C WebDriver client for tests: WebKitWebDriver started on a leased port
// with an explicit environment, and the few commands the tests use.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/process.h"
#include "support/ports.h"
#include "support/temp_home.h"
#include "util/json.h"
#include "support/time_scale.h"

namespace brindor::shell::gtk::testing {

struct WebDriverReply {
  int status = 0;  // 0 when the driver could not be reached or did not answer
  util::Json value;
  std::string error;       // why there is no answer
  bool timed_out = false;  // a step of the exchange ran past its deadline
};

// The driver accepts at once when it runs; its answer to one command may wait
// for its own page-load and script time-outs, which are shorter than this.
struct WebDriverLimits {
  std::chrono::milliseconds connect = brindor::testing::scaled(std::chrono::milliseconds(10'000));
  std::chrono::milliseconds answer = brindor::testing::scaled(std::chrono::milliseconds(120'000));
};

// One command over a connection of its own to a driver on `port`; a step that
// runs past its deadline ends it with the reason.
WebDriverReply send_command(uint16_t port, const std::string& method, const std::string& path,
                            const util::Json& body = nullptr, WebDriverLimits limits = {});

class WebDriver {
 public:
  // nullopt when WebKitWebDriver is not installed or does not answer.
  static std::optional<WebDriver> start(std::vector<std::pair<std::string, std::string>> env);
  WebDriver(WebDriver&&) = default;
  WebDriver& operator=(WebDriver&&) = default;
  ~WebDriver();

  WebDriverReply call(const std::string& method, const std::string& path, const util::Json& body = nullptr) const;

  // A session over `binary`; its id, or the driver's error.
  WebDriverReply new_session(const std::filesystem::path& binary);
  void end_session();
  const std::string& session() const { return session_; }
  // Runs a script in the page (async: the last argument is the callback).
  WebDriverReply execute(const std::string& script, bool async = false) const;
  std::string current_url() const;
  // The text of the page's body.
  std::string body_text() const;
  // The window's picture as PNG bytes; empty when the driver gave none.
  std::string screenshot_png() const;

 private:
  WebDriver(platform::posix::Child child, brindor::testing::PortLease port,
            std::unique_ptr<brindor::testing::TempDir> output)
      : child_(std::move(child)), port_(std::move(port)), output_(std::move(output)) {}
  // Once the session is lost (the browser went away), the end of what the
  // driver and the browser printed goes to the test's output.
  void tell_lost_session(const WebDriverReply& reply) const;

  platform::posix::Child child_;
  brindor::testing::PortLease port_;
  std::unique_ptr<brindor::testing::TempDir> output_;  // the driver's and the browser's output
  std::string session_;
  mutable bool told_lost_session_ = false;
};

}  // namespace brindor::shell::gtk::testing
