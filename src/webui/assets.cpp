/*
 * Answers page requests from an in-memory table of brotli-compressed files. A request's URI is cut
 * down to a bare path, the path is tried against the table under a few spellings, and the first
 * entry that decompresses becomes the body. The content type is then chosen from the decompressed
 * bytes, with the path's extension as the second source. The handler keeps no state between
 * requests, so each call depends only on the table and the URI.
 */
#include "webui/assets.h"

#include <algorithm>
#include <array>
#include <memory>
#include <cctype>
#include <string>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "shell/app.h"
#include "util/log.h"
#include "util/text.h"
#include "util/utf8.h"

namespace brindor::webui {

namespace {

constexpr std::string_view kTarget = "brindor::webui::assets";
// Sizes both the slice of input fed per step and the output chunk, so a large asset passes through
// the decoder in pieces.
constexpr std::size_t kBufferSize = 4096;
constexpr std::string_view kIndexKey = "/index.html";
constexpr std::string_view kHtml = "text/html";
constexpr std::string_view kPng = "image/png";
constexpr std::string_view kAllowOrigin = "Access-Control-Allow-Origin";
constexpr std::string_view kContentType = "Content-Type";
constexpr int kOk = 200;
constexpr int kFailed = 500;

// The value 0 to 15 of one hex digit in either case, or -1 for any other character, which callers
// must test before using it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes that are not two hex digits stay as they are.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound needs both digits inside the text. "%2F" gives 2 * 16 + 15 = 47, a "/", while a
    // "%4" at the very end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  // Escapes can spell any byte, such as a lone "%FF", so the result is made valid UTF-8 only after
  // all of them are joined; a multi-byte character arrives as several escapes.
  return util::to_valid_utf8(out);
}

// Scheme and host compare without case.
bool starts_with_origin(std::string_view uri) {
  if (uri.size() < shell::kPageOrigin.size()) return false;
  return util::ascii_iequals(uri.substr(0, shell::kPageOrigin.size()), shell::kPageOrigin);
}

// The request's path, without the origin, the query, the fragment, one
// trailing "/" and one leading "/"; empty for the origin itself.
std::string request_path(std::string_view uri) {
  // The cut comes before decoding, so an escaped "%3F" stays part of the path as "?" and does not
  // start a query.
  uri = uri.substr(0, uri.find_first_of("?#"));
  // A URI outside the page origin gets the index page's name, just as the bare origin does.
  if (!starts_with_origin(uri)) return "index.html";
  std::string_view path = uri.substr(shell::kPageOrigin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

// Only the bytes are lower-cased, so the prefix must already be in lower case or it can never
// match.
bool starts_with_no_case(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  if (bytes.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (util::ascii_lower(static_cast<char>(bytes[i])) != prefix[i]) return false;
  }
  return true;
}

// Recognises PNG by its signature and HTML by its opening tag; nullopt leaves the decision to the
// extension.
std::optional<std::string_view> sniffed_type(std::span<const std::uint8_t> bytes) {
  constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
    return kPng;
  }
  // Leading white space before the markup is skipped. For empty or all-blank bytes the rest is
  // empty and neither prefix matches.
  auto first = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t c) { return !std::isspace(c); });
  auto rest = bytes.subspan(static_cast<std::size_t>(first - bytes.begin()));
  if (starts_with_no_case(rest, "<!doctype html") || starts_with_no_case(rest, "<html")) return kHtml;
  return std::nullopt;
}

// Looks for the dot only after the last "/", so "v1.2/settings" has no extension and reads as
// HTML. Extensions compare with case, and unknown ones read as HTML too.
std::string_view type_by_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kHtml;
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "html") return kHtml;
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  return kHtml;
}

// The bytes go first because a fallback can answer with a different file than the path names: a
// missing "app.js" served from an index page that opens with a doctype is labelled HTML. Paths
// ending in ".svg" skip the sniffing.
std::string_view content_type(std::string_view path, std::span<const std::uint8_t> bytes) {
  if (path.ends_with(".svg")) return type_by_extension(path);
  return sniffed_type(bytes).value_or(type_by_extension(path));
}

// The bytes for the path, trying the fallbacks in order.
std::optional<std::vector<std::uint8_t>> lookup_with_fallbacks(const AssetTable& table, const std::string& path) {
  // For "settings" the keys tried are "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html". An entry that fails to decompress counts as not found and moves on to the next
  // key.
  if (auto found = table.get("/" + path)) return found;
  util::log::debug(kTarget, "Asset `{}` not found; fallback to {}.html", path, path);
  if (auto found = table.get(fmt::format("/{}.html", path))) return found;
  util::log::debug(kTarget, "Asset `{}` not found; fallback to {}/index.html", path, path);
  if (auto found = table.get(fmt::format("/{}/index.html", path))) return found;
  util::log::debug(kTarget, "Asset `{}` not found; fallback to index.html", path);
  return table.get(kIndexKey);
}

shell::UriResponse response(int status, std::string_view type, std::vector<std::uint8_t> body) {
  shell::UriResponse r{status, {}, std::move(body)};
  r.headers.emplace_back(std::string(kAllowOrigin), std::string(shell::kPageOrigin));
  r.headers.emplace_back(std::string(kContentType), std::string(type));
  return r;
}

}  // namespace

AssetTable::AssetTable(std::span<const StoredAsset> entries) : entries_(entries.begin(), entries.end()) {
  // The sort must be stable: equal keys keep their given order, so the unique pass below retains
  // the first one given.
  std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  auto dup = std::unique(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.key == b.key; });
  entries_.erase(dup, entries_.end());
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  // The binary search relies on the order set up in the constructor. It yields the first key not
  // less than the one asked for, hence the equality check after it.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const StoredAsset& a, std::string_view k) { return a.key < k; });
  if (it == entries_.end() || it->key != key) return std::nullopt;
  return brotli_decompress(it->brotli, it->brotli.size());
}

// The expected size only reserves memory; the output grows past it when needed and is not checked
// against it.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream, std::size_t expected) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(expected);
  std::array<std::uint8_t, kBufferSize> chunk{};
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // A 5000-byte stream is fed as 4096 and then 904 bytes. An empty stream feeds nothing, the
    // decoder asks for more, and the end check below returns nullopt.
    const std::size_t feed = std::min(kBufferSize, stream.size() - offset);
    std::size_t available_in = feed;
    const std::uint8_t* next_in = stream.data() + offset;
    // One slice of input can expand to many chunks, so the chunk is drained and reused until the
    // decoder stops asking for room.
    do {
      std::size_t available_out = chunk.size();
      std::uint8_t* next_out = chunk.data();
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                             nullptr);
      out.insert(out.end(), chunk.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Counts only the bytes the decoder took. On success, what is left in the slice shows up as an
    // offset short of the stream's size.
    offset += feed - available_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (offset != stream.size()) return std::nullopt;  // bytes after the stream's end
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (offset == stream.size()) return std::nullopt;  // the stream ended early
  }
}

shell::UriResponse answer_page_request(const AssetTable& table, std::string_view uri) {
  const std::string path = request_path(uri);
  auto bytes = lookup_with_fallbacks(table, path);
  // Reached only when the index page itself is absent or does not decompress, since it is the last
  // fallback.
  if (!bytes) {
    const std::string error = fmt::format("asset not found: {}", path);
    util::log::error(kTarget, "{}", error);
    return response(kFailed, "text/plain", std::vector<std::uint8_t>(error.begin(), error.end()));
  }
  // The type is settled before the bytes are moved into the response; it views a constant, so the
  // move does not affect it.
  const std::string_view type = content_type(path, *bytes);
  return response(kOk, type, std::move(*bytes));
}

shell::UriSchemeHandler page_scheme_handler(const AssetTable& table) {
  // The table is captured by reference, so it must live as long as the handler may be called.
  return [&table](shell::AppHandle, shell::UriRequest request, shell::UriResponder responder) {
    responder.respond(answer_page_request(table, request.uri));
  };
}

}  // namespace brindor::webui
