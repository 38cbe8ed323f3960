/*
 * Gathers the system summary and turns it into JSON. collect_bug_report_summary prefers what the
 * platform object reports and falls back to shell_line, which runs a command-line tool and turns a
 * failure to find, run or finish it cleanly into bracketed text instead of an error. to_json then
 * writes the filled record, keeping the key of an unset optional with null as its value.
 */
#include "app/bug_report_summary.h"

#include <fmt/format.h>

#include "audio/mic_permission.h"
#include "core/secrets.h"
#include "history/pending.h"
#include "inference/inference_process.h"
#include "platform/platform.h"
#include "platform/posix/process.h"
#include "util/text.h"
#include "util/utf8.h"

namespace brindor::app {

namespace {

constexpr auto kToolWait = std::chrono::seconds(5);

// A fact made only of whitespace counts as missing and goes to the tool.
std::string fact_or_tool(const std::optional<std::string>& fact, const std::string& tool, const std::string& arg) {
  if (fact && !util::trim_ascii(*fact).empty()) return std::string(util::trim_ascii(*fact));
  return shell_line(tool, arg);
}


// Trimming serves only the test: a text with content comes back with its surrounding whitespace
// intact.
std::optional<std::string> unless_blank(const std::string& text) {
  if (util::trim_ascii(text).empty()) return std::nullopt;
  return text;
}

}  // namespace

util::OrderedJson BugReportSummary::to_json() const {
  util::OrderedJson out = util::OrderedJson::object();
  out["app_version"] = app_version;
  out["os_version"] = os_version;
  out["arch"] = arch;
  out["model_key"] = model_key ? util::OrderedJson(*model_key) : util::OrderedJson(nullptr);
  out["last_error_code"] = last_error_code ? util::OrderedJson(*last_error_code) : util::OrderedJson(nullptr);
  out["mic_permission"] = mic_permission;
  out["accessibility_trusted"] = accessibility_trusted;
  out["sidecar_state"] = sidecar_state;
  return out;
}

std::string shell_line(const std::string& tool, const std::string& argument) {
  auto program = platform::posix::find_program(tool);
  if (!program) return fmt::format("<{} error: {}>", tool, "No such file or directory");
  platform::posix::ToolOptions options;
  // The deadline is worked out anew in each call, so a summary that needs both tools gives each
  // its own five seconds.
  options.deadline = std::chrono::steady_clock::now() + kToolWait;
  options.capture_errors = true;
  auto ran = platform::posix::run_tool(*program, {argument}, platform::posix::minimal_environment(), options);
  if (!ran) return fmt::format("<{} error: {}>", tool, ran.error().io.message);
  if (ran->status.code != 0) {
    // A tool may print bytes that are not valid UTF-8, and this text can end up in JSON, so it is
    // converted first.
    return fmt::format("<{} failed: {}>", tool, util::trim_ascii(util::to_valid_utf8(ran->errors)));
  }
  return std::string(util::trim_ascii(util::to_valid_utf8(ran->output)));
}

BugReportSummary collect_bug_report_summary(const std::string& version, platform::Platform& platform,
                                            const inference::InferenceProcess* sidecar) {
  BugReportSummary s;
  s.app_version = version;
  s.os_version = fact_or_tool(platform.system_facts->os_product_version(), "lsb_release", "-rs");
  s.arch = fact_or_tool(platform.system_facts->machine_arch(), "uname", "-m");
  s.model_key = unless_blank(core::secrets::load().model.key);
  auto failed = history::pending::list();
  if (!failed.empty()) s.last_error_code = failed.front().error_code;
  s.mic_permission = std::string(audio::mic_permission::status_word(platform.mic_permission->status()));
  s.accessibility_trusted = platform.accessibility->is_trusted();
  // A null sidecar also reads as "starting"; the null test comes first so that is_ready() is not
  // called on it.
  s.sidecar_state = sidecar && sidecar->is_ready() ? "running" : "starting";
  return s;
}

}  // namespace brindor::app
