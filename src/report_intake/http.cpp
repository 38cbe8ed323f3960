/*
 * Sends reports over HTTPS and turns each outcome into a Reply or a NetError. WebClient holds one
 * client for JSON posts and one for uploads, which differ in how much of a reply they keep. An
 * upload uses two threads: file_stream reads the file on its own thread and passes chunks through
 * a bounded channel to FormBody, which gives the request the form's head, those chunks and the
 * tail in that order. The Content-Length is fixed before the file is read, so a file that turns
 * out shorter fails the upload.
 */
#include "report_intake/http.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include <fmt/format.h>

#include "util/thread.h"
#include "util/uuid.h"

namespace brindor::report_intake::http {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(15);
constexpr auto kJsonTimeout = std::chrono::seconds(30);
constexpr auto kUploadTimeout = std::chrono::seconds(180);
constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kReaderThread = "report-upload-read";

std::optional<util::HttpClient> make_client(size_t body_limit, const std::string& ca_file) {
  util::HttpClientOptions options;
  options.connect_timeout = kConnectTimeout;
  options.https_only = true;
  options.body_limit = body_limit;
  options.ca_file = ca_file;
  auto client = util::HttpClient::create(std::move(options));
  if (!client) return std::nullopt;
  return std::move(*client);
}

// Whatever status the server answers with is a reply; just a failed send becomes NetError. The
// first Retry-After header decides, even when its value cannot be parsed.
PostResult read_reply(std::expected<util::HttpResponse, util::HttpError> sent) {
  if (!sent) return std::unexpected(NetError{});
  Reply reply;
  reply.status = static_cast<uint16_t>(sent->status);
  for (const auto& h : sent->headers) {
    if (strcasecmp(h.name.c_str(), "retry-after") == 0) {
      reply.retry_after_seconds = retry_after_seconds(h.value);
      break;
    }
  }
  reply.body = std::move(sent->body);
  reply.truncated = sent->truncated;
  return reply;
}

// Feeds curl the head, then the file's chunks as the reader thread passes
// them, then the tail. Owned by one request on one thread.
class FormBody {
 public:
  FormBody(std::string head, std::string tail, uint64_t file_bytes, util::Receiver<Chunk> chunks)
      : head_(std::move(head)), tail_(std::move(tail)), file_left_(file_bytes), chunks_(std::move(chunks)) {}

  // Each call serves one section and may fill less than size; 0 marks the end of the body, and
  // nullopt means the file's bytes could not be had. chunk_ starts empty, so the first call past
  // the head fetches a chunk.
  std::optional<size_t> read(char* into, size_t size) {
    if (offset_ < head_.size()) return copy_from(head_, into, size);
    if (file_left_ > 0) {
      if (chunk_at_ == chunk_.size() && !next_chunk()) return std::nullopt;
      const size_t n = std::min(size, chunk_.size() - chunk_at_);
      std::memcpy(into, chunk_.data() + chunk_at_, n);
      chunk_at_ += n;
      file_left_ -= n;
      return n;
    }
    if (tail_at_ < tail_.size()) {
      const size_t n = std::min(size, tail_.size() - tail_at_);
      std::memcpy(into, tail_.data() + tail_at_, n);
      tail_at_ += n;
      return n;
    }
    return 0;
  }

 private:
  size_t copy_from(const std::string& text, char* into, size_t size) {
    const size_t n = std::min(size, text.size() - offset_);
    std::memcpy(into, text.data() + offset_, n);
    offset_ += n;
    return n;
  }

  // When a chunk is fetched, file_left_ equals the bytes not yet received, since earlier chunks
  // are fully copied by then. An empty chunk is refused because read would return 0 for it, the
  // same as at the end.
  bool next_chunk() {
    auto got = chunks_.recv();
    if (!got || std::holds_alternative<ReadFailed>(*got)) return false;
    chunk_ = std::move(std::get<std::string>(*got));
    chunk_at_ = 0;
    // More bytes than announced would break the Content-Length.
    return !chunk_.empty() && chunk_.size() <= file_left_;
  }

  std::string head_;
  std::string tail_;
  size_t offset_ = 0;
  uint64_t file_left_;
  util::Receiver<Chunk> chunks_;
  std::string chunk_;
  size_t chunk_at_ = 0;
  size_t tail_at_ = 0;
};

}  // namespace

std::optional<uint64_t> retry_after_seconds(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return std::nullopt;
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // from_chars takes no plus sign, so it is removed here: " +120 " gives 120, while "+ 5" fails
  // the digit check on its space.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t seconds = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // Digits alone can still overflow: 18446744073709551616 is one past the 64-bit range and gives
  // none, not a wrapped number.
  if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
  return seconds;
}

std::string new_boundary() { return "brindor-" + util::uuid_simple(util::uuid_v4()); }

std::string form_head(std::string_view boundary, const std::vector<FormField>& fields, const FilePart& file) {
  std::string head;
  for (const auto& [name, value] : fields) {
    head += fmt::format("--{}{}Content-Disposition: form-data; name=\"{}\"{}{}{}{}", boundary, kCrlf, name, kCrlf,
                        kCrlf, value, kCrlf);
  }
  head += fmt::format("--{}{}Content-Disposition: form-data; name=\"file\"; filename=\"{}\"{}Content-Type: {}{}{}",
                      boundary, kCrlf, file.file_name, kCrlf, file.content_type, kCrlf, kCrlf);
  return head;
}

// The leading CRLF belongs to the delimiter, not to the file's content, and the dashes after the
// boundary close the form.
std::string form_tail(std::string_view boundary) { return fmt::format("{}--{}--{}", kCrlf, boundary, kCrlf); }

// Each chunk is filled before it is sent: a count of 600000 goes out as 262144, 262144 and 75712
// bytes. If the file ends early, the partly filled chunk is dropped and ReadFailed goes instead.
// Bytes past count are not read, so a file that grew does not lengthen the body.
void file_stream(util::UniqueFd file, uint64_t count, const util::Sender<Chunk>& out) {
  while (count > 0) {
    std::string chunk(static_cast<size_t>(std::min<uint64_t>(count, kChunkBytes)), '\0');
    size_t filled = 0;
    while (filled < chunk.size()) {
      const ssize_t n = ::read(file.get(), chunk.data() + filled, chunk.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A read error, or a file shorter than announced.
        out.send(ReadFailed{});
        return;
      }
      filled += static_cast<size_t>(n);
    }
    count -= chunk.size();
    if (out.send(std::move(chunk))) return;  // the request is gone
  }
}

// The clock is kept by pointer and must outlive the client; made_ is the zero point of monotonic.
WebClient::WebClient(std::optional<util::HttpClient> json, std::optional<util::HttpClient> form,
                     const util::Clock& clock)
    : json_(std::move(json)), form_(std::move(form)), clock_(&clock), made_(clock.monotonic()) {}

WebClient WebClient::create(WebClientOptions options) {
  const util::Clock& clock = options.clock ? *options.clock : util::system_clock();
  auto json = make_client(kJsonReplyLimit, options.ca_file);
  auto form = make_client(kUploadReplyLimit, options.ca_file);
  // One failed client empties both, so JSON posts and uploads fail alike.
  if (!json || !form) return WebClient(std::nullopt, std::nullopt, clock);
  return WebClient(std::move(json), std::move(form), clock);
}

PostResult WebClient::post_json(const std::string& address, const std::vector<Header>& headers,
                                std::string_view body) {
  if (!json_) return std::unexpected(NetError{});
  util::HttpRequest request{.method = "POST", .url = address};
  request.add_header("Content-Type", "application/json");
  request.add_header("x-brindor-client", "brindor-report/2");
  // The idempotency key and the sender id are never written to a log line.
  for (const auto& [name, value] : headers) request.add_header(name, value, true);
  request.body = std::string(body);
  request.timeout = kJsonTimeout;
  return read_reply(json_->send(request));
}

PostResult WebClient::post_form(const std::string& address, const std::vector<FormField>& fields,
                                const FilePart& file) {
  if (!form_) return std::unexpected(NetError{});
  const std::string boundary = new_boundary();
  std::string head = form_head(boundary, fields, file);
  std::string tail = form_tail(boundary);
  // Must come before head and tail are moved into the body. A head of 300 bytes, a file of 1000
  // and a tail of 50 give 1350.
  const uint64_t length = head.size() + file.bytes + tail.size();

  util::UniqueFd fd(::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(NetError{});
  // At most four chunks wait here, 1 MiB in all, so a slow network holds up the reader instead of
  // filling memory with the file.
  auto [sender, receiver] = util::make_bounded<Chunk>(kChunksInFlight);
  // The lambda's captures are const when it runs, so the descriptor sits behind a shared_ptr to be
  // moved out.
  auto held = std::make_shared<util::UniqueFd>(std::move(fd));
  auto reader = util::spawn_named(std::string(kReaderThread), [held, count = file.bytes, out = std::move(sender)] {
    file_stream(std::move(*held), count, out);
  });
  if (!reader) return std::unexpected(NetError{});
  // The thread may outlive this call, so its lambda refers to no local: it has its own count,
  // descriptor and sender.
  reader->detach();

  auto body = std::make_shared<FormBody>(std::move(head), std::move(tail), file.bytes, std::move(receiver));
  util::HttpRequest request{.method = "POST", .url = address};
  request.add_header("Content-Type", "multipart/form-data; boundary=" + boundary);
  request.add_header("Content-Length", std::to_string(length));
  request.streamed = util::StreamedBody{length, [body](char* into, size_t size) { return body->read(into, size); }};
  request.timeout = kUploadTimeout;
  auto reply = read_reply(form_->send(request));
  // Dropping the body drops the receiver, which ends a reader still waiting to send.
  request.streamed.reset();
  body.reset();
  return reply;
}

// Waits in real time, whatever clock the client was made with.
void WebClient::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::chrono::milliseconds WebClient::monotonic() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->monotonic() - made_);
}

}  // namespace brindor::report_intake::http
