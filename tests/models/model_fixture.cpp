/*
 * Builds a small model tree on disk with a registry text to match, and records the log lines,
 * downloads and hand-overs that the code under test reports. One Tree feeds both sides: write_tree
 * writes its bytes and registry_for takes sizes and hashes from the same bytes, so they agree
 * until a test alters one of them. The recorders append under a mutex, so calls may come from
 * several threads.
 */
#include "models/model_fixture.h"

#include <openssl/sha.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace brindor::testing {

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  std::string hex;
  // Two digits per byte keep leading zeros, so 0x0a gives "0a" and the result is 64 characters
  // long.
  for (unsigned char c : md) hex += fmt::format("{:02x}", c);
  return hex;
}

Tree tiny_tree() {
  return {{"config.json", "{\"rate\":16000}"}, {"weights.bin", std::string(3000, 'w')}, {"nested/dir/vocab.txt", "a\nb\nc\n"}};
}

void write_tree(const fs::path& root, const Tree& tree) {
  for (const auto& [path, content] : tree) write_file(root / path, content);
}

std::string registry_for(const Tree& tree, std::string_view revision) {
  // This entry comes first and has no bundled flag, so a reader that picked by position and not by
  // the flag would get the wrong model.
  std::string text = "schema_version = 2\n\n[[model]]\nkey = \"other\"\nrevision = \"x\"\ntier = \"fast\"\n\n";
  text += fmt::format("[[model]]\nkey = \"{}\"\nrevision = \"{}\"\nbundled = true\ndisplay_name = \"Tiny\"\n", kKey, revision);
  // In TOML a [[model.files]] table belongs to the latest [[model]], so the files must follow the
  // kKey entry.
  for (const auto& [path, content] : tree)
    text += fmt::format("\n[[model.files]]\npath = \"{}\"\nsize = {}\nsha256 = \"{}\"\n", path, content.size(),
                        sha256_hex(content));
  return text;
}

namespace {
class CaptureSink final : public util::log::Sink {
 public:
  void write(const util::log::Record& record) override {
    std::lock_guard lock(mu);
    lines.emplace_back(record.message);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};
}  // namespace

LogCapture::LogCapture() : sink_(std::make_shared<CaptureSink>()) { util::log::install({sink_}); }
LogCapture::~LogCapture() { util::log::install({}); }

std::vector<std::string> LogCapture::lines() const {
  // The cast holds because the constructor puts nothing but a CaptureSink into sink_. The lines
  // are copied out under the lock, so callers can walk them while logging goes on.
  auto& sink = static_cast<CaptureSink&>(*sink_);
  std::lock_guard lock(sink.mu);
  return sink.lines;
}

bool LogCapture::has(std::string_view line) const {
  for (const auto& l : lines())
    if (l == line) return true;
  return false;
}

// Counts lines, not occurrences: a line that contains the part twice adds one.
size_t LogCapture::count_containing(std::string_view part) const {
  size_t n = 0;
  for (const auto& l : lines())
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

models::bundled_model::RecordDownload Recorded::recorder() {
  // The callback captures this, so the Recorded object must outlive whatever keeps the callback.
  return [this](const models::bundled_model::DownloadRecord& r) {
    std::lock_guard lock(mu);
    downloads.push_back(r);
  };
}

models::bundled_model::HandOver Recorded::hand_over() {
  return [this](std::string_view key) -> std::expected<bool, std::string> {
    std::lock_guard lock(mu);
    handed.emplace_back(key);
    return true;
  };
}

}  // namespace brindor::testing
