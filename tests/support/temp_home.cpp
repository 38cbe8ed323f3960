#include "support/temp_home.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include "support/time_scale.h"
#include "support/run_tag.h"

namespace brindor::testing {

namespace {
std::filesystem::path make_temp_dir(const std::string& pattern) {
  auto tmpl = (std::filesystem::temp_directory_path() / pattern).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return std::filesystem::path(buf.data());
}

// The HOME a process was started with, from its environment block.
std::optional<std::string> home_of(const std::filesystem::path& proc_dir) {
  std::ifstream in(proc_dir / "environ", std::ios::binary);
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    if (entry.starts_with("HOME=")) return entry.substr(5);
  }
  return std::nullopt;
}

bool inside(const std::string& home, const std::filesystem::path& root) {
  const std::string prefix = root.string();
  return home == prefix || home.starts_with(prefix + "/");
}

bool still_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Processes a test started and lost track of (a recogniser left behind when
// its program was killed under WebDriver) still run with their HOME inside the
// test's folder; they are ended before the folder goes, so a suite run leaves
// nothing behind.
void end_processes_living_in(const std::filesystem::path& root) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    if (auto home = home_of(entry.path()); home && inside(*home, root)) found.push_back(pid);
  }
  for (pid_t pid : found) ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(2));
  for (pid_t pid : found) {
    while (still_running(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (still_running(pid)) ::kill(pid, SIGKILL);
  }
}

// The socket paths of the bus addresses in a session-bus file ("unix:path=...").
std::vector<std::string> bus_socket_paths(const std::string& text) {
  std::vector<std::string> paths;
  const std::string key = "path=";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size())) {
    const size_t end = text.find_first_of(",;'\"\n", at + key.size());
    paths.push_back(text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size()));
  }
  return paths;
}

// What a program under this folder made in /tmp and named only from here:
// a sound-server client without a runtime folder makes one there and links it
// from its HOME's .config/pulse; a program given a display and no session bus
// starts one whose socket is there and notes its address in HOME's
// .dbus/session-bus. The notes go with this folder, so each target is noted
// in the run folder for the run's check, which counts it while it stays.
void note_what_was_made_outside(const std::filesystem::path& root) {
  const char* run = std::getenv("BRINDOR_TEST_RUN_DIR");
  if (!run || !*run) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::pair<std::string, std::string>> found;  // target, where it is named
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const fs::path parent = path.parent_path();
    const std::string grandparent = parent.parent_path().filename().string();
    if (parent.filename() == "pulse" && grandparent == ".config" && path.filename().string().ends_with("-runtime") &&
        it->is_symlink(ec)) {
      const fs::path target = fs::read_symlink(path, ec);
      if (!ec && target.filename().string().starts_with("pulse-")) found.emplace_back(target.string(), path.string());
    } else if (parent.filename() == "session-bus" && grandparent == ".dbus" && it->is_regular_file(ec)) {
      for (const auto& socket : bus_socket_paths(read_file(path))) {
        if (fs::path(socket).filename().string().starts_with("dbus-")) found.emplace_back(socket, path.string());
      }
    }
  }
  if (found.empty()) return;
  std::ofstream out(std::filesystem::path(run) / "outside.txt", std::ios::app);
  for (const auto& [target, link] : found) out << target << '\t' << link << '\n';
}

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
}  // namespace

TempHome::TempHome() : path_(make_temp_dir((brindor::testing::run_tagged("brindor-home-") + "XXXXXX"))) {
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
  end_processes_living_in(path_);
  note_what_was_made_outside(path_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TempDir::TempDir() : path_(make_temp_dir((brindor::testing::run_tagged("brindor-test-") + "XXXXXX"))) {}

TempDir::~TempDir() {
  end_processes_living_in(path_);
  note_what_was_made_outside(path_);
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
