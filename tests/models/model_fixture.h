#pragma once
// A tiny shipped model on disk and the registry text that describes it, the
// log lines a test captures, and a recording of the statistics and hand-overs.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "models/bundled_model.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::testing {

namespace fs = std::filesystem;

std::string sha256_hex(std::string_view bytes);

inline constexpr std::string_view kKey = "tiny-model";
inline constexpr std::string_view kRevision = "0123456789abcdef0123456789abcdef01234567";

// path -> content
using Tree = std::map<std::string, std::string>;
Tree tiny_tree();
void write_tree(const fs::path& root, const Tree& tree);
// A registry with one bundled entry (kKey at `revision`) and one entry that is not.
std::string registry_for(const Tree& tree, std::string_view revision = kRevision);

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool has(std::string_view line) const;
  size_t count_containing(std::string_view part) const;

 private:
  std::shared_ptr<util::log::Sink> sink_;
};

struct Recorded {
  std::mutex mu;
  std::vector<models::bundled_model::DownloadRecord> downloads;
  std::vector<std::string> handed;
  models::bundled_model::RecordDownload recorder();
  models::bundled_model::HandOver hand_over();
};

}  // namespace brindor::testing
