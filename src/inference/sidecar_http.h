#pragma once
// Every HTTP request to the sidecar goes through the clients made here: plain
// HTTP on the loopback interface with the per-run token as a default header.
// Also here: the reader of the sidecar's error bodies, the server-sent-event
// frame parser, the model-download progress reader, the error mapping of the
// archive transcription and the model catalog fetch.
//
// Requests block the calling thread (run them on the runtime's blocking pool).
// A client is made for each request or stream and dropped with it; it is not
// meant to be shared between threads.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "util/json.h"

namespace brindor::inference {

using Duration = std::chrono::nanoseconds;

inline constexpr std::string_view kTokenHeader = "x-brindor-token";

// "409 Conflict": the code and its standard reason phrase.
std::string status_display(unsigned status);

// A duration in its short form: "5s", "1.5s", "250ms", "20µs", "7ns".
std::string duration_text(Duration d);

// A request that got no complete reply head (or, for a body, no complete body).
struct RequestError {
  std::string message;     // the cause, e.g. "Connection refused"
  bool timed_out = false;  // the client's time limit passed
};

struct HttpReply {
  unsigned status = 0;
  // The whole body. For an event stream with a success status the body goes
  // to the chunk handler instead and stays empty here.
  std::string body;
  // Set when the body could not be read to its end.
  std::optional<RequestError> body_error;

  bool success() const { return status >= 200 && status < 300; }
};

// Receives the bytes of a streamed body as they arrive.
using ChunkHandler = std::function<void(std::string_view bytes)>;
// The same, answering false when it wants no more: the stream is closed and
// the reply answered at once, without waiting for the body's end.
using StoppableChunkHandler = std::function<bool(std::string_view bytes)>;

class ClientBuilder;

// The client for one ordinary request. With an overall limit, connecting,
// sending and reading the whole reply must finish within it.
class SidecarClient {
 public:
  std::expected<HttpReply, RequestError> get(std::string_view url) const;
  // POST without a body.
  std::expected<HttpReply, RequestError> post(std::string_view url) const;
  std::expected<HttpReply, RequestError> post_json(std::string_view url, const util::Json& body) const;
  // POSTs the JSON body; on a success status every body piece goes to
  // `on_chunk` (still under the overall limit) until it answers false.
  std::expected<HttpReply, RequestError> post_json_stream(std::string_view url, const util::Json& body,
                                                          const StoppableChunkHandler& on_chunk) const;

  struct Loop;  // the event loop requests run on

 private:
  friend class ClientBuilder;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<Duration> overall_limit_;
  std::shared_ptr<Loop> loop_;
};

// The client for event streams: no overall limit, but a read (the reply head,
// then each piece of the body) fails when no bytes arrive for `read_limit`.
class SidecarStreamClient {
 public:
  // POSTs the JSON body. On a success status every body piece goes to
  // `on_chunk`; on any other status the body is read whole into the reply.
  std::expected<HttpReply, RequestError> post_json(std::string_view url, const util::Json& body,
                                                   const ChunkHandler& on_chunk) const;

 private:
  friend class ClientBuilder;
  std::vector<std::pair<std::string, std::string>> headers_;
  Duration read_limit_{};
  std::shared_ptr<SidecarClient::Loop> loop_;
};

class ClientBuilder {
 public:
  std::expected<SidecarClient, std::string> build(std::optional<Duration> overall_limit) const;
  std::expected<SidecarStreamClient, std::string> build_stream(Duration read_limit) const;

 private:
  friend std::expected<ClientBuilder, std::string> sidecar_client_builder_with(std::string_view token);
  std::vector<std::pair<std::string, std::string>> headers_;
};

// A builder whose clients send `x-brindor-token` with the per-run token.
// Fails with "sidecar token header: {}" when the token cannot be a header value.
std::expected<ClientBuilder, std::string> sidecar_client_builder();
// The builder made with `token` in place of the per-run token.
std::expected<ClientBuilder, std::string> sidecar_client_builder_with(std::string_view token);

// Fails with "http client build: {}" or the builder's error.
std::expected<SidecarClient, std::string> sidecar_client(std::optional<Duration> overall_limit);
std::expected<SidecarStreamClient, std::string> sidecar_stream_client(Duration read_limit);

// The error text of a reply outside 2xx, labelled with the request's URL:
// "{url} -> {status}: {detail}", "{url} -> {status}: {body}" or "{url} -> {status}".
// A body that could not be read counts as empty.
std::string sidecar_error(std::string_view url, const HttpReply& reply);

// ---------------------------------------------------------------------------
// Server-sent events

struct SseFrame {
  std::string event = "message";
  util::Json data;  // null when there is no data line or it is not JSON
};

// One frame's text, without the blank line that ends it.
SseFrame parse_sse_frame(std::string_view frame);

// Cuts a streamed body into frames at each blank line ("\n\n"). Bytes are
// decoded as UTF-8 with invalid sequences replaced by U+FFFD; a character
// split between two pieces is joined first, so the frames do not depend on
// how the body was cut into pieces.
class SseReader {
 public:
  // The frames completed by these bytes.
  std::vector<SseFrame> push(std::string_view bytes);
  // The end of the body: an unfinished frame is discarded.
  void finish() {
    pending_.clear();
    text_.clear();
  }

 private:
  std::string pending_;  // an incomplete UTF-8 sequence at the end of the last piece
  std::string text_;     // decoded text not yet cut into frames
};

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// One model-download progress event.
struct DownloadProgress {
  std::string phase;  // "unknown" when the event has none
  std::optional<double> pct;
  std::optional<std::string> message;
  std::string key;  // the event's key, or the one asked for
  std::optional<std::string> source;
  std::optional<bool> fallback;

  bool operator==(const DownloadProgress&) const = default;
};

DownloadProgress progress_from_data(std::string_view asked_key, const util::Json& payload);

// ---------------------------------------------------------------------------
// Archive transcription

// The success reply of "/transcribe_archive".
struct ArchiveTranscript {
  std::string text;
  double latency_ms = 0;
  std::string backend;
  std::string model_key;
};

// All four keys required; fails with the reader's reason.
std::expected<ArchiveTranscript, std::string> decode_archive_transcript(std::string_view body);

// The error of a refused archive transcription.
core::error::ClientError archive_refusal(std::string_view model, unsigned status, std::string_view body);
// The error of an archive transcription that did not answer within `limit`.
core::error::ClientError archive_ceiling_breached(std::string_view model, Duration limit);

// ---------------------------------------------------------------------------
// The model catalog

// GET "http://{address}/models/catalog" without a time limit. `address` is
// host, colon and port.
std::expected<util::Json, std::string> fetch_models_catalog(std::string_view address);
// The same, abandoned when `limit` passes: "GET /models/catalog timed out after 5s".
std::expected<util::Json, std::string> fetch_models_catalog_within(std::string_view address, Duration limit);

}  // namespace brindor::inference
