#pragma once
// The transport of the report intake protocol: small JSON posts to the
// intake service and streamed multipart uploads to object storage. The
// protocol sees only the Http interface, so tests drive it with a scripted
// transport and a stepped clock. Calls block; the protocol runs on a
// blocking worker.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/channel.h"
#include "util/http_client.h"
#include "util/time.h"
#include "util/unique_fd.h"

namespace brindor::report_intake::http {

inline constexpr size_t kJsonReplyLimit = 65'536;
inline constexpr size_t kUploadReplyLimit = 16'384;
inline constexpr size_t kChunkBytes = 262'144;
inline constexpr size_t kChunksInFlight = 4;

struct Reply {
  uint16_t status = 0;
  std::optional<uint64_t> retry_after_seconds;
  std::string body;        // at most the caller's limit
  bool truncated = false;  // the body was longer and reading stopped
};

// A transport failure; the protocol only counts it.
struct NetError {
  friend bool operator==(NetError, NetError) { return true; }
};

using PostResult = std::expected<Reply, NetError>;
using Header = std::pair<std::string, std::string>;
using FormField = std::pair<std::string, std::string>;

struct FilePart {
  std::filesystem::path path;
  std::string content_type;
  std::string file_name;
  uint64_t bytes = 0;
};

class Http {
 public:
  virtual ~Http() = default;
  virtual PostResult post_json(const std::string& address, const std::vector<Header>& headers,
                               std::string_view body) = 0;
  virtual PostResult post_form(const std::string& address, const std::vector<FormField>& fields,
                               const FilePart& file) = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // The time since the transport was made, for measuring intervals.
  virtual std::chrono::milliseconds monotonic() = 0;
};

struct WebClientOptions {
  // A CA bundle to trust instead of the system's; the application passes none.
  std::string ca_file;
  const util::Clock* clock = nullptr;  // the real clocks when null
};

// The HTTPS transport over util::HttpClient: https only, 15 s to connect,
// redirects returned rather than followed, no user agent, the proxy as
// libcurl takes it from the environment.
class WebClient final : public Http {
 public:
  // Always gives a client; one whose HTTP client could not be built fails every post.
  static WebClient create(WebClientOptions options = {});

  PostResult post_json(const std::string& address, const std::vector<Header>& headers,
                       std::string_view body) override;
  PostResult post_form(const std::string& address, const std::vector<FormField>& fields,
                       const FilePart& file) override;
  void sleep(std::chrono::milliseconds duration) override;
  std::chrono::milliseconds monotonic() override;

 private:
  WebClient(std::optional<util::HttpClient> json, std::optional<util::HttpClient> form, const util::Clock& clock);

  std::optional<util::HttpClient> json_;
  std::optional<util::HttpClient> form_;
  const util::Clock* clock_;
  util::Instant made_;
};

// The seconds of a Retry-After value: visible ASCII and tabs, trimmed, an
// optional "+", then decimal digits that fit 64 bits; anything else is none.
std::optional<uint64_t> retry_after_seconds(std::string_view value);

// "brindor-" and a fresh UUID v4 in simple form.
std::string new_boundary();
std::string form_head(std::string_view boundary, const std::vector<FormField>& fields, const FilePart& file);
std::string form_tail(std::string_view boundary);

// What the reader thread passes to the request: a chunk of the file, or
// the end of the body because the file could not be read whole.
struct ReadFailed {};
using Chunk = std::variant<std::string, ReadFailed>;

// The reader thread's body: sends exactly `count` bytes of `file` in chunks
// of at most 256 KiB, waiting while the channel is full; a read error or a
// short file sends ReadFailed; a closed channel ends it quietly.
void file_stream(util::UniqueFd file, uint64_t count, const util::Sender<Chunk>& out);

}  // namespace brindor::report_intake::http
