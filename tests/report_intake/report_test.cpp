/*
 * Pins down the JSON forms at both ends of report intake: which request texts parse and what they
 * yield, and how an error reads as JSON, as a kind and as debug text. Tables of cases drive the
 * first two tests. The for-good flag is checked beside the forms: it parts failures that a later
 * retry could mend from those it could not.
 */
#include "report_intake/report.h"

#include <gtest/gtest.h>

namespace brindor::report_intake {
namespace {

struct RequestCase {
  const char* json;
  bool readable;
  // The defaults from here on fit a bug report with neither path, so a refused row can leave them
  // out: they are compared only after a successful parse.
  ReportKind kind = ReportKind::Bug;
  std::optional<std::string> diagnostics;
  std::optional<std::string> audio;
};

TEST(ReportRequest, ReadsOnlyTheFourKeysEachOnce) {
  // An explicit null path reads like an absent one. Kinds match by exact case, and empty text
  // still parses here: it is the send that refuses blank text, as EmptyText.
  const RequestCase cases[] = {
      {R"({"kind":"bug","text":"x"})", true},
      {R"({"kind":"idea","text":"","diagnosticsPath":null,"audioPath":null})", true, ReportKind::Idea},
      {R"({"kind":"bug","text":"x","diagnosticsPath":"/r/d.zip","audioPath":"/r/a.wav"})", true, ReportKind::Bug,
       "/r/d.zip", "/r/a.wav"},
      {R"({"kind":"crash","text":"x"})", false},
      {R"({"kind":"Bug","text":"x"})", false},
      {R"({"kind":"bug","text":"x","severity":"high"})", false},
      {R"({"kind":"bug","text":"x","text":"y"})", false},
      {R"({"kind":"bug"})", false},
      {R"({"text":"x"})", false},
      {R"({"kind":"bug","text":3})", false},
      {R"({"kind":"bug","text":"x","audioPath":7})", false},
      {R"(["bug","x"])", false},
      {R"({"kind":"bug","text":"x"} trailing)", false},
  };
  for (const auto& c : cases) {
    auto request = read_report_request(std::string_view(c.json));
    ASSERT_EQ(request.has_value(), c.readable) << c.json;
    if (!request) continue;
    EXPECT_EQ(request->kind, c.kind) << c.json;
    EXPECT_EQ(request->diagnostics_path, c.diagnostics) << c.json;
    EXPECT_EQ(request->audio_path, c.audio) << c.json;
  }
}

struct ErrorCase {
  ReportError error;
  const char* json;
  const char* debug;
  bool for_good;
};

TEST(ReportError, JsonFormKindAndDebugRendering) {
  // RateLimited writes its null wait into the JSON, so the member is there with or without a
  // number.
  const ErrorCase cases[] = {
      {NotConfigured{}, R"({"kind":"not_configured"})", "NotConfigured", false},
      {EmptyText{}, R"({"kind":"empty_text"})", "EmptyText", true},
      {TooLarge{ReportPart::Audio}, R"({"kind":"too_large","part":"audio"})", "TooLarge { part: Audio }", true},
      {TooLarge{ReportPart::Text}, R"({"kind":"too_large","part":"text"})", "TooLarge { part: Text }", true},
      {Attachment{ReportPart::Diagnostics}, R"({"kind":"attachment","part":"diagnostics"})",
       "Attachment { part: Diagnostics }", true},
      {Attachment{ReportPart::Body}, R"({"kind":"attachment","part":"body"})", "Attachment { part: Body }", true},
      {RateLimited{}, R"({"kind":"rate_limited","retry_after_seconds":null})",
       "RateLimited { retry_after_seconds: None }", false},
      {RateLimited{60}, R"({"kind":"rate_limited","retry_after_seconds":60})",
       "RateLimited { retry_after_seconds: Some(60) }", false},
      {Rejected{}, R"({"kind":"rejected"})", "Rejected", true},
      {Network{}, R"({"kind":"network"})", "Network", false},
      {Server{}, R"({"kind":"server"})", "Server", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_json().dump(), c.json);
    // kind() must give the same word as the JSON, or one error would go by two names.
    EXPECT_EQ(c.error.kind(), c.error.to_json()["kind"].get<std::string>());
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.refused_for_good(), c.for_good) << c.debug;
  }
}

TEST(Failed, DebugNamesTheErrorAndTheStatus) {
  EXPECT_EQ((Failed{Network{}, std::nullopt}).debug(), "Failed { error: Network, status: None }");
  // The nested error prints in its own debug form, and the status like the optional wait above:
  // None or Some(413).
  EXPECT_EQ((Failed{TooLarge{ReportPart::Audio}, 413}).debug(),
            "Failed { error: TooLarge { part: Audio }, status: Some(413) }");
}

}  // namespace
}  // namespace brindor::report_intake
