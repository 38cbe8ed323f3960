/*
 * Collects the contents of a diagnostic archive and hands them to bundle::assemble_bundle.
 * assemble_diagnostic_zip checks the platform, fills the request with the sidecar's answers and
 * the folders, and takes the machine summary; gather then turns that summary, the settings and the
 * failed clips into the sources. Exceptions from the summary onwards come back as an error text.
 */
#include "app/diagnostic_bundle.h"

#include <cstdlib>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "app/bug_report_summary.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "crash/sanitize.h"
#include "crash/shared_sanitizer.h"
#include "dictation/delivery.h"
#include "history/pending.h"
#include "inference/endpoints.h"
#include "inference/inference_process.h"
#include "platform/platform.h"
#include "report_intake/bundle.h"
#include "report_intake/submission.h"
#include "util/fatal.h"

namespace brindor::app::diagnostic_bundle {

namespace {

namespace bundle = report_intake::bundle;

constexpr std::string_view kPanicked = "bundle task panicked: {}";
constexpr std::string_view kNoSidecar = "<unreachable: the sidecar is not set up>";

// A missing sidecar gives a fixed text in place of an answer, so the version and diag entries
// still say something.
std::string probe(const inference::InferenceProcess* sidecar, std::string_view path) {
  if (!sidecar) return std::string(kNoSidecar);
  return inference::endpoints::probe_text(fmt::format("{}:{}", sidecar->host(), sidecar->port()), path);
}

// An unset variable gives none, while one set to nothing gives an empty string, so the reader can
// tell the two apart.
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// The caller has already checked in.platform. The tools pointer is borrowed, so the platform must
// outlive the assembly.
bundle::Sources gather(const Inputs& in, const BugReportSummary& summary) {
  bundle::Sources s;
  s.tools = in.platform->system_tools.get();
  s.os_version = summary.os_version;
  s.arch = summary.arch;
  s.proxy_text = bundle::proxy_text(environment_value);
  for (const auto& clip : history::pending::list()) s.pending.push_back({clip.session_id, clip.error_code});
  s.pending_dir = history::pending::pending_dir();
  bundle::fill_from_settings(s.snapshot, core::secrets::load());
  // Set after fill_from_settings, so the permissions in the snapshot are those of the summary,
  // whatever the settings step put there.
  s.snapshot.microphone = summary.mic_permission;
  s.snapshot.accessibility = summary.accessibility_trusted;
  s.snapshot.usage_statistics_on = in.usage_statistics_on ? in.usage_statistics_on() : false;
  s.sanitize = bundle_sanitizer();
  s.client_filter = [](std::string_view line) { return dictation::redact_frontmost_field(line); };
  s.sidecar_filter = [](std::string_view line) { return dictation::redact_transcript_line(line); };
  return s;
}

}  // namespace

report_intake::log_budget::LineSanitizer bundle_sanitizer() {
  auto identity = crash::sanitize::Identity::current();
  // The host names must go in before the identity is moved into the sanitizer, which is const from
  // then on.
  for (const auto& name : crash::computer_names()) identity.add_host(name);
  auto sanitizer = std::make_shared<const crash::sanitize::Sanitizer>(std::move(identity));
  // The lambda shares ownership, so the sanitizer outlives this call and copies of the function
  // use the same one.
  return [sanitizer](std::string_view text) { return sanitizer->diagnostics(text); };
}

std::expected<std::filesystem::path, std::string> assemble_diagnostic_zip(const Inputs& in, std::string_view prefix,
                                                                          bool include_audio) {
  // Ends in a fatal stop and not an error text: a missing platform part is a wiring mistake that
  // no user action mends.
  if (!in.platform || !in.platform->system_tools || !in.platform->system_facts) {
    util::fatal("diag bundle: the bundle needs the platform's system tools and facts");
  }
  bundle::Request r;
  r.prefix = std::string(prefix);
  r.include_audio = include_audio;
  r.app_version = in.version;
  // Readiness is only recorded. The probes below go out to a sidecar that is not ready as well.
  r.sidecar_ready = in.sidecar && in.sidecar->is_ready();
  r.sidecar_version = probe(in.sidecar, "version");
  r.sidecar_diag = probe(in.sidecar, "diag");
  r.log_dir = core::paths::app_log_dir();
  r.reports_dir = report_intake::submission::reports_dir();
  try {
    const auto summary = collect_bug_report_summary(in.version, *in.platform, in.sidecar);
    return bundle::assemble_bundle(r, gather(in, summary));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format(kPanicked, e.what()));
  }
}

}  // namespace brindor::app::diagnostic_bundle
