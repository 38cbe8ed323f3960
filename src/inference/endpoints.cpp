/*
 * Speaks to the sidecar over plain HTTP, one function for one endpoint. A call builds its own
 * client with a time limit suited to the work, sends one request, and sorts the outcome in steps:
 * no client, no reply, a refusing status, a broken body, a body that does not parse. Plain JSON
 * endpoints share json_call for the later steps, and two of the streaming ones share event_stream.
 * Nothing is kept between calls, and failures come back as values, mostly finished texts.
 */
#include "inference/endpoints.h"

#include <fmt/format.h>

#include "core/config.h"

namespace brindor::inference::endpoints {

namespace {

using util::Json;
using std::chrono::seconds;

// The address is a bare "host:port" without a scheme, and the path must bring its own leading
// slash.
std::string url_of(std::string_view address, std::string_view path) {
  return fmt::format("http://{}{}", address, path);
}

// "sidecar {}: {}" with the status and the body (empty when unreadable).
std::string status_and_body(const HttpReply& reply) {
  constexpr std::string_view kSidecarStatus = "sidecar {}: {}";
  return fmt::format(kSidecarStatus, status_display(reply.status),
                     reply.body_error ? std::string_view{} : std::string_view(reply.body));
}

// The body of a success reply as JSON, or the reason it is not.
std::expected<Json, std::string> json_body(const HttpReply& reply) {
  // A body that broke off is reported with the read error; parsing what did arrive would blame the
  // JSON instead.
  if (reply.body_error) return std::unexpected(reply.body_error->message);
  auto parsed = util::parse_strict(reply.body);
  if (!parsed) return std::unexpected(parsed.error().message);
  return std::move(*parsed);
}

// The texts of one JSON endpoint.
struct JsonTexts {
  std::string_view failed;  // one placeholder: the cause
  // With a placeholder for the bare status number ("... HTTP {}"); empty:
  // "sidecar {}: {}" with the status and the body.
  std::string_view http_status;
  std::string_view parse;  // one placeholder: the parser's reason
  bool status_with_reason = false;  // "404 Not Found" in http_status's placeholder
};

// Turns a finished request into JSON or one text. The status is judged before the body, so an
// error reply that happens to carry valid JSON is not passed on as a result.
std::expected<Json, std::string> json_call(const std::expected<HttpReply, RequestError>& reply,
                                           const JsonTexts& texts) {
  // The texts are chosen at run time, so fmt cannot check their placeholders while compiling; a
  // malformed one throws when the failure is formatted.
  if (!reply) return std::unexpected(fmt::format(fmt::runtime(texts.failed), reply.error().message));
  if (!reply->success()) {
    if (texts.http_status.empty()) return std::unexpected(status_and_body(*reply));
    // For a 404 this branch gives "HTTP 404 Not Found", the one below "HTTP 404".
    if (texts.status_with_reason) {
      return std::unexpected(fmt::format(fmt::runtime(texts.http_status), status_display(reply->status)));
    }
    return std::unexpected(fmt::format(fmt::runtime(texts.http_status), reply->status));
  }
  auto parsed = json_body(*reply);
  // A body that could not be read also ends up here, since json_body returns both reasons as text.
  if (!parsed) return std::unexpected(fmt::format(fmt::runtime(texts.parse), parsed.error()));
  return parsed;
}

// Reads an event stream into frames for `on_frame`.
std::expected<void, std::string> event_stream(const std::expected<SidecarClient, std::string>& client,
                                              std::string_view url, const Json& body,
                                              const FrameHandler& on_frame, std::string_view failed) {
  constexpr std::string_view kSseRead = "sse read: {}";
  // The client arrives as the unopened result of sidecar_client, so callers can pass that call
  // straight in and a failure to build it surfaces here.
  if (!client) return std::unexpected(client.error());
  // The reader lives outside the callback because chunks need not end where an event ends; the
  // start of a split event has to last until the next push.
  SseReader reader;
  auto reply = client->post_json_stream(url, body, [&](std::string_view bytes) {
    for (const auto& frame : reader.push(bytes)) {
      // A handler that answers false drops the frames left in this chunk, and the false is handed
      // on to the client.
      if (!on_frame(frame)) return false;
    }
    return true;
  });
  if (!reply) return std::unexpected(fmt::format(fmt::runtime(failed), reply.error().message));
  if (!reply->success()) return std::unexpected(status_and_body(*reply));
  reader.finish();
  if (reply->body_error) return std::unexpected(fmt::format(kSseRead, reply->body_error->message));
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------

ReadyProbe probe_ready(std::string_view address, Duration limit) {
  constexpr std::string_view kClient = "inference: /ready probe client: {}";
  constexpr std::string_view kFailed = "inference: /ready probe failed: {}";
  constexpr std::string_view kUnanswered = "inference: /ready probe unanswered after {}";
  auto client = sidecar_client(limit);
  if (!client) return {false, fmt::format(kClient, client.error())};
  auto reply = client->get(url_of(address, "/ready"));
  if (!reply) {
    // A timeout is told apart from other failures and names the limit that ran out.
    if (reply.error().timed_out) return {false, fmt::format(kUnanswered, duration_text(limit))};
    return {false, fmt::format(kFailed, reply.error().message)};
  }
  // An answer with a refusing status gives false and no text. Text is present only when no client
  // could be built or no reply came, so the two cases can be told apart.
  return {reply->success(), {}};
}

// Has no failure result: the reasons come back in angle brackets in place of the body. The status
// is not looked at, so the body of an error reply is returned like any other.
std::string probe_text(std::string_view address, std::string_view path) {
  constexpr std::string_view kClient = "<client error: {}>";
  constexpr std::string_view kUnreachable = "<unreachable: {}>";
  constexpr std::string_view kRead = "<read error: {}>";
  auto client = sidecar_client(seconds(3));
  if (!client) return fmt::format(kClient, client.error());
  auto reply = client->get(fmt::format("http://{}/{}", address, path));
  if (!reply) return fmt::format(kUnreachable, reply.error().message);
  if (reply->body_error) return fmt::format(kRead, reply->body_error->message);
  return reply->body;
}

PrewarmResult prewarm(std::string_view address) {
  constexpr std::string_view kFailed = "prewarm request failed (non-fatal): {}";
  constexpr std::string_view kRejected = "prewarm rejected: {} (model warms at transcribe instead)";
  // One second is enough to ask, because a missed prewarm costs little: the model is warmed at
  // transcription instead. All outcomes are therefore returned as kinds, and none stops the
  // caller.
  auto client = sidecar_client(seconds(1));
  if (!client) return {PrewarmResult::Kind::NoClient, {}};
  auto reply = client->post(url_of(address, "/prewarm"));
  if (!reply) return {PrewarmResult::Kind::Failed, fmt::format(kFailed, reply.error().message)};
  if (!reply->success()) return {PrewarmResult::Kind::Rejected, fmt::format(kRejected, status_display(reply->status))};
  return {PrewarmResult::Kind::Accepted, {}};
}

// ---------------------------------------------------------------------------

std::expected<void, std::string> download_model_stream(
    std::string_view address, std::string_view key, const std::function<void(const DownloadProgress&)>& on_progress,
    Duration read_limit) {
  constexpr std::string_view kPostFailed = "POST {} failed: {}";
  constexpr std::string_view kSseRead = "sse read from {}: {}";
  constexpr std::string_view kDownloadFailed = "download of {} failed";
  std::string url = url_of(address, "/models/download");
  auto client = sidecar_stream_client(read_limit);
  if (!client) return std::unexpected(client.error());
  SseReader reader;
  // By the time a download fails the reply has already begun with a success status, so the failure
  // comes as a frame whose phase is "error". It is kept until the stream ends, and a later error
  // frame replaces an earlier one.
  std::optional<std::string> last_error;
  auto reply = client->post_json(url, Json{{"key", key}}, [&](std::string_view bytes) {
    for (const auto& frame : reader.push(bytes)) {
      DownloadProgress progress = progress_from_data(key, frame.data);
      if (progress.phase == "error") last_error = progress.message.value_or(fmt::format(kDownloadFailed, key));
      // Error frames are passed on too, so the callback sees a failure before this function
      // returns it.
      on_progress(progress);
    }
  });
  if (!reply) return std::unexpected(fmt::format(kPostFailed, url, reply.error().message));
  if (!reply->success()) return std::unexpected(sidecar_error(url, *reply));
  reader.finish();
  // A broken read is returned ahead of a remembered error frame, so when both happened the text
  // tells of the read.
  if (reply->body_error) return std::unexpected(fmt::format(kSseRead, url, reply->body_error->message));
  if (last_error) return std::unexpected(*last_error);
  return {};
}

// Failures travel as text, so this matches words: "409" and "already in progress" must both occur.
// A 409 given for some other reason does not match, and rewording either part of the text would
// break the test.
bool is_download_already_running(std::string_view failure) {
  return failure.find("409") != std::string_view::npos && failure.find("already in progress") != std::string_view::npos;
}

namespace {

// Shared by pause and delete, which differ in path and limit. Success rests on the status alone;
// the body of a successful reply is not examined.
std::expected<void, std::string> post_model_key(std::string_view address, std::string_view path,
                                                std::string_view key, std::optional<Duration> limit) {
  constexpr std::string_view kPostFailed = "POST {} failed: {}";
  std::string url = url_of(address, path);
  auto client = sidecar_client(limit);
  if (!client) return std::unexpected(client.error());
  auto reply = client->post_json(url, Json{{"key", key}});
  if (!reply) return std::unexpected(fmt::format(kPostFailed, url, reply.error().message));
  if (!reply->success()) return std::unexpected(sidecar_error(url, *reply));
  return {};
}

}  // namespace

std::expected<void, std::string> pause_model_download(std::string_view address, std::string_view key,
                                                      Duration limit) {
  return post_model_key(address, "/models/pause", key, limit);
}

std::expected<void, std::string> delete_model(std::string_view address, std::string_view key) {
  // Deleting passes no limit, whereas pausing takes one from its caller.
  return post_model_key(address, "/models/delete", key, std::nullopt);
}

// ---------------------------------------------------------------------------

Duration archive_limit(uint64_t clip_duration_ms) {
  // A fixed 195 s plus half the clip's length: a 60 s clip gets 195 + 30 = 225 s.
  constexpr auto kBase = seconds(195);
  constexpr auto kMost = seconds(7200);
  // Half the clip to the nanosecond; anything past the cap is the cap.
  if (clip_duration_ms >= 2 * static_cast<uint64_t>(std::chrono::milliseconds(kMost).count())) return kMost;
  // One millisecond halves to 500 microseconds, so odd lengths lose nothing. The early return
  // above keeps the product small; without it a huge duration could overflow the multiplication.
  Duration half = std::chrono::microseconds(clip_duration_ms * 500);
  // The cap still matters here: 195 s plus half the clip passes 7200 s from a clip of 14010 s,
  // while the early return starts only at 14400 s.
  return std::min<Duration>(kBase + half, kMost);
}

std::expected<ArchiveTranscript, core::error::ClientError> transcribe_archive(std::string_view address,
                                                                        const std::filesystem::path& wav_path,
                                                                        std::string_view model_key,
                                                                        std::string_view language, Duration limit) {
  constexpr std::string_view kPostFailed = "POST {} failed: {}";
  constexpr std::string_view kRead = "read {}: {}";
  constexpr std::string_view kDecode = "decode {}: {}";
  using core::error::ClientError;
  std::string url = url_of(address, "/transcribe_archive");
  auto client = sidecar_client(limit);
  if (!client) return std::unexpected(ClientError::transport(client.error()));
  // Only the path is sent, not the audio, so the sidecar must be able to open the same file. A
  // native path may hold any bytes while JSON text must be UTF-8, hence the decoding.
  Json body{{"wav_path", decode_utf8_lossy(wav_path.native())}, {"model_key", model_key}, {"language", language}};
  auto reply = client->post_json(url, body);
  if (!reply) {
    // The limit can run out before the reply or while its body is read; both give the same ceiling
    // error, so a caller need not know which.
    if (reply.error().timed_out) return std::unexpected(archive_ceiling_breached(model_key, limit));
    return std::unexpected(ClientError::transport(fmt::format(kPostFailed, url, reply.error().message)));
  }
  // The body is checked before the status here, because archive_refusal is built from the body and
  // needs it complete. A refusal whose body broke off is thus reported as a transport or ceiling
  // error.
  if (reply->body_error) {
    if (reply->body_error->timed_out) return std::unexpected(archive_ceiling_breached(model_key, limit));
    return std::unexpected(ClientError::transport(fmt::format(kRead, url, reply->body_error->message)));
  }
  if (!reply->success()) return std::unexpected(archive_refusal(model_key, reply->status, reply->body));
  auto decoded = decode_archive_transcript(reply->body);
  if (!decoded) return std::unexpected(ClientError::transport(fmt::format(kDecode, url, decoded.error())));
  return std::move(*decoded);
}

// ---------------------------------------------------------------------------

std::expected<Json, std::string> machine_check(std::string_view address) {
  constexpr std::string_view kPostFailed = "POST {} failed: {}";
  std::string url = url_of(address, "/machine_check");
  auto client = sidecar_client(seconds(120));
  if (!client) return std::unexpected(client.error());
  auto reply = client->post(url);
  if (!reply) return std::unexpected(fmt::format(kPostFailed, url, reply.error().message));
  // The first text can be empty because a missing reply has already returned above, with the full
  // URL. The empty second text makes a refusal show the status and the body.
  return json_call(reply, {"", "", "machine check parse: {}"});
}

std::expected<void, std::string> calibrate(std::string_view address, std::string_view manifest_path,
                                           const Json& models, const FrameHandler& on_frame) {
  Json body{{"manifest_path", manifest_path}, {"models", models}};
  // The caller's handler goes in unchanged, so its false reaches the stream and can end the frames
  // early.
  return event_stream(sidecar_client(seconds(3600)), url_of(address, "/calibrate"), body, on_frame,
                      "POST /calibrate failed: {}");
}

std::expected<Json, std::string> calibration_passages(std::string_view address) {
  auto client = sidecar_client(seconds(10));
  if (!client) return std::unexpected(client.error());
  return json_call(client->get(url_of(address, "/calibration_passages")),
                   {"GET /calibration_passages failed: {}", "", "passages parse: {}"});
}

std::expected<Json, std::string> analyze_calibration(std::string_view address, const Json& result) {
  auto client = sidecar_client(seconds(600));
  if (!client) return std::unexpected(client.error());
  return json_call(client->post_json(url_of(address, "/analyze_calibration"), Json{{"result", result}}),
                   {"POST /analyze_calibration failed: {}", "", "analysis parse: {}"});
}

std::expected<Json, std::string> list_edge_cases(std::string_view address) {
  auto client = sidecar_client(seconds(10));
  if (!client) return std::unexpected(client.error());
  // The final true puts the reason beside the number in the refusal text, which does not include
  // the body.
  return json_call(client->get(url_of(address, "/eval/edge_cases")),
                   {"GET /eval/edge_cases failed: {}", "GET /eval/edge_cases: HTTP {}", "edge_cases parse: {}", true});
}

std::expected<Json, std::string> run_edge_cases(std::string_view address, std::string_view settings) {
  auto client = sidecar_client(seconds(900));
  if (!client) return std::unexpected(client.error());
  // The settings go out as one JSON string, not as a nested object.
  return json_call(client->post_json(url_of(address, "/eval/edge_cases/run"), Json{{"settings", settings}}),
                   {"POST /eval/edge_cases/run failed: {}", "POST /eval/edge_cases/run: HTTP {}",
                    "edge_cases run parse: {}", true});
}

std::expected<Json, std::string> active_rules(uint16_t port) {
  constexpr std::string_view kDevOnly = "{} is only available in Brindor Dev.";
  // Tested before a client exists, so a build that is not a dev build sends nothing and answers
  // "Active rules is only available in Brindor Dev."
  if (!core::config::is_dev_build()) return std::unexpected(fmt::format(kDevOnly, "Active rules"));
  auto client = sidecar_client(seconds(10));
  if (!client) return std::unexpected(client.error());
  // Takes a port instead of an address: the request stays on the loopback interface.
  return json_call(client->get(fmt::format("http://127.0.0.1:{}/rules", port)),
                   {"GET /rules failed: {}", "GET /rules: HTTP {}", "rules parse: {}"});
}

std::expected<Json, std::string> vocab_packs(std::string_view address) {
  auto client = sidecar_client(seconds(10));
  if (!client) return std::unexpected(client.error());
  return json_call(client->get(url_of(address, "/vocab_packs")),
                   {"GET /vocab_packs failed: {}", "GET /vocab_packs: HTTP {}", "vocab_packs parse: {}"});
}

// Returns a typed failure instead of a text, so a caller can tell a sidecar that refused from one
// that could not be reached or answered with something other than JSON.
std::expected<Json, SuggestVocabFailure> suggest_vocab(std::string_view address, const Json& transcripts,
                                                       const Json& existing_terms, bool hold_engine) {
  using Kind = SuggestVocabFailure::Kind;
  auto client = sidecar_client(seconds(600));
  if (!client) return std::unexpected(SuggestVocabFailure{Kind::Transport, client.error()});
  Json body{{"transcripts", transcripts}, {"existing_terms", existing_terms}, {"hold_engine", hold_engine}};
  auto reply = client->post_json(url_of(address, "/suggest_vocab"), body);
  if (!reply) return std::unexpected(SuggestVocabFailure{Kind::Transport, reply.error().message});
  // The status comes before the body check, the reverse of transcribe_archive: a refusal keeps its
  // kind and status even when its body was lost, and the cause is then empty.
  if (!reply->success()) {
    SuggestVocabFailure refused{Kind::Refused, reply->body_error ? std::string() : reply->body, reply->status};
    // The code is looked for only when the refusal's body parses as JSON: a body of {"code":
    // "busy"} would give "busy", while plain text stays in the cause alone.
    if (auto parsed = util::parse_lenient(refused.cause)) refused.code = util::get_string(*parsed, "code");
    return std::unexpected(std::move(refused));
  }
  // json_body would catch this as well, but its error would then be filed as Unparseable; a broken
  // read belongs under Transport.
  if (reply->body_error) return std::unexpected(SuggestVocabFailure{Kind::Transport, reply->body_error->message});
  auto parsed = json_body(*reply);
  if (!parsed) return std::unexpected(SuggestVocabFailure{Kind::Unparseable, parsed.error()});
  return std::move(*parsed);
}

std::expected<void, std::string> compare_archive(std::string_view address, std::string_view archive_dir,
                                                 std::string_view model_path, std::string_view backend,
                                                 const std::function<void(const SseFrame&)>& on_frame) {
  Json body{{"archive_dir", archive_dir}, {"model_path", model_path}, {"backend", backend}};
  // The caller's callback returns nothing, while event_stream expects an answer to continue. The
  // wrapper answers true each time, so this handler cannot cut the comparison short.
  const FrameHandler every = [&](const SseFrame& frame) {
    on_frame(frame);
    return true;
  };
  return event_stream(sidecar_client(seconds(3600)), url_of(address, "/compare_archive"), body, every,
                      "POST /compare_archive failed: {}");
}

std::expected<void, std::string> test_unload(std::string_view address) {
  // No limit is given, so the wait for the unload is not bounded from here.
  auto client = sidecar_client(std::nullopt);
  if (!client) return std::unexpected(client.error());
  auto reply = client->post(url_of(address, "/test/unload"));
  // The failure texts here are bare, either the transport's message or the status, and do not name
  // the endpoint; a caller that shows them has to add that.
  if (!reply) return std::unexpected(reply.error().message);
  if (!reply->success()) return std::unexpected(status_display(reply->status));
  return {};
}

}  // namespace brindor::inference::endpoints
