#pragma once
// A W3C WebDriver client for tests: WebKitWebDriver started on a leased port
// with an explicit environment, and the few commands the tests use.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/process.h"
#include "support/ports.h"
#include "util/json.h"

namespace brindor::shell::gtk::testing {

struct WebDriverReply {
  int status = 0;  // 0 when the driver could not be reached
  util::Json value;
};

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
  WebDriver(platform::posix::Child child, brindor::testing::PortLease port)
      : child_(std::move(child)), port_(std::move(port)) {}
  platform::posix::Child child_;
  brindor::testing::PortLease port_;
  std::string session_;
};

}  // namespace brindor::shell::gtk::testing
