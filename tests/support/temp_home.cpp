#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brindor::testing {

namespace {
std::filesystem::path make_temp_dir(const char* pattern) {
  auto tmpl = (std::filesystem::temp_directory_path() / pattern).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return std::filesystem::path(buf.data());
}

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
}  // namespace

TempHome::TempHome() : path_(make_temp_dir("brindor-home-XXXXXX")) {
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
    saved_.emplace_back(name, get_env(name));
  }
  ::setenv("HOME", path_.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_STATE_HOME");
  ::unsetenv("XDG_CONFIG_HOME");  // the autostart folder lives there
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TempDir::TempDir() : path_(make_temp_dir("brindor-test-XXXXXX")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_accepted_terms(const std::filesystem::path& data) {
  write_file(data / "terms.toml", "version = \"2026-11-20-1\"\naccepted_at = \"2026-12-01T09:00:00+00:00\"\n");
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path build_dir() {
  if (const char* v = std::getenv("BRINDOR_BUILD_DIR")) return v;
  return BRINDOR_TEST_BUILD_DIR;
}

std::filesystem::path source_dir() {
  if (const char* v = std::getenv("BRINDOR_SOURCE_DIR")) return v;
  return BRINDOR_TEST_SOURCE_DIR;
}

}  // namespace brindor::testing
