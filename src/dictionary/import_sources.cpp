/*
 * Finds what two other dictation apps left on this machine and reads their data for an import.
 * Detection checks for signs of one app, then copies the other's SQLite database into a private
 * folder, queries the copy with the sqlite3 program and removes the folder again. One deadline,
 * set in detect_at, covers both the copying and the queries. The settings file of the first app is
 * read either straight from its known place or through a file panel, under a size limit. Failures
 * come back as short status words or an unreadable result, with the detail of database, panel and
 * worker failures going to the log.
 */
#include "dictionary/import_sources.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/process.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/text.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace brindor::dictionary::dict_import {

namespace private_dir {
// Shared by all calls of PrivateCopy::create in the process. The atomic step gives each attempt
// its own number, so two threads that see the same time still ask for different folder names.
std::atomic<uint64_t> NEXT{0};
}  // namespace private_dir

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "brindor::dictionary::import";
constexpr std::string_view kCopyFailed = "dict import: Wispr copy failed: {}";
constexpr std::string_view kColumnsUnreadable = "dict import: Wispr columns unreadable: {}";
constexpr std::string_view kRowsUnreadable = "dict import: Wispr rows unreadable: {}";
constexpr std::string_view kLacksColumns = "dict import: Wispr Dictionary lacks phrase or isDeleted";
constexpr std::string_view kNotRemoved = "dict import: the private copy was not removed: {}";
// Also the error when copying the files runs past the deadline, since the copy and the tool spend
// the same time budget.
constexpr std::string_view kOutOfTime = "sqlite3 did not finish in time";
constexpr std::string_view kColumnsQuery = "SELECT name FROM pragma_table_info('Dictionary');";
// The three slots after phrase take the replacement, the snippet flag and the optional filter and
// ordering that row_query picks. The short names p, r and s are the keys wispr_row looks up.
// COALESCE keeps rows whose isDeleted is null, which a plain comparison with 0 would drop.
constexpr std::string_view kRowQuery = "SELECT phrase AS p, {} AS r, {} AS s FROM Dictionary WHERE COALESCE(isDeleted, 0) = 0{}{};";
constexpr std::string_view kTeamFilter = " AND (teamDictionaryId IS NULL OR teamDictionaryId = '{}')";
constexpr std::string_view kNilUuid = "00000000-0000-0000-0000-000000000000";
constexpr std::string_view kDbName = "flow.sqlite";
constexpr std::string_view kReadDidNotFinish = "dict import: the Superwhisper read did not finish: {}";
constexpr std::string_view kPanelDidNotFinish = "dict import: the Superwhisper panel did not finish: {}";
constexpr std::string_view kManageWindow = "manage";
constexpr int kFolderAttempts = 8;
// The deadline is looked at once per chunk, so this size also sets how much is copied between two
// checks.
constexpr size_t kCopyChunk = 1'048'576;

std::string os_text(int err) { return std::strerror(err); }

// Follows symbolic links, so a link whose target is gone counts as absent. Any other stat failure,
// such as a folder that may not be searched, counts as absent too.
bool exists_followed(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// One sign is enough. A preferences file left behind after the app was deleted therefore still
// counts as installed.
bool superwhisper_installed(const DetectPlaces& places) {
  const fs::path signs[] = {
      places.root / "Applications" / "superwhisper.app",
      places.home / "Applications" / "superwhisper.app",
      places.home / "Library" / "Preferences" / "com.superduper.superwhisper.plist",
  };
  return std::ranges::any_of(signs, exists_followed);
}

fs::path wispr_database(const fs::path& home) {
  return home / "Library" / "Application Support" / "Wispr Flow" / std::string(kDbName);
}

// Gives only the part below one second: 12.345 seconds after the epoch yields 345,000,000. A clock
// set before the epoch yields 0 instead of a negative number in the folder name.
int64_t subsecond_nanos() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
}

// The log goes first. If the app moves its log into the main file between the two copies, those
// pages are in both copies, whereas the other order could miss them in both. A missing log is
// fine, as there may be none, but a missing main file is an error.
std::expected<void, std::string> copy_database(const fs::path& source, const PrivateCopy& copy, Deadline deadline) {
  const fs::path destination = copy.dir() / std::string(kDbName);
  auto wal = copy_within(with_suffix(source), with_suffix(destination), deadline);
  if (!wal) return std::unexpected(wal.error());
  auto db = copy_within(source, destination, deadline);
  if (!db) return std::unexpected(db.error());
  if (!*db) return std::unexpected(std::string("the database went away"));
  return {};
}

// The copy object lives until this function returns, so the folder outlasts both queries and is
// removed on each way out, early returns included.
WisprRead read_wispr(const fs::path& database, const fs::path& sqlite3, Deadline deadline) {
  auto copy = PrivateCopy::create();
  if (!copy) {
    util::log::warn(kTarget, fmt::runtime(kCopyFailed), copy.error());
    return WisprUnreadable{};
  }
  if (auto copied = copy_database(database, *copy, deadline); !copied) {
    util::log::warn(kTarget, fmt::runtime(kCopyFailed), copied.error());
    return WisprUnreadable{};
  }
  const fs::path private_db = copy->dir() / std::string(kDbName);
  // The columns are listed first because row_query names only those that exist; a query naming an
  // absent column would fail as a whole.
  auto column_rows = run_query(sqlite3, private_db, kColumnsQuery, deadline);
  if (!column_rows) {
    util::log::warn(kTarget, fmt::runtime(kColumnsUnreadable), column_rows.error());
    return WisprUnreadable{};
  }
  std::vector<std::string> columns;
  for (const auto& row : *column_rows) {
    if (auto name = util::get_string(row, "name")) columns.push_back(std::move(*name));
  }
  auto has = [&](std::string_view name) { return std::ranges::find(columns, name) != columns.end(); };
  if (!has("phrase") || !has("isDeleted")) {
    util::log::warn(kTarget, "{}", kLacksColumns);
    return WisprUnreadable{};
  }
  auto objects = run_query(sqlite3, private_db, row_query(columns), deadline);
  if (!objects) {
    util::log::warn(kTarget, fmt::runtime(kRowsUnreadable), objects.error());
    return WisprUnreadable{};
  }
  WisprOk ok;
  for (const auto& object : *objects) {
    // A row without a text phrase is dropped quietly and the rest are kept.
    if (auto row = wispr_row(object)) ok.rows.push_back(std::move(*row));
  }
  return ok;
}

// Accepts the several shapes a loosely typed SQLite column can give. Numbers are true when not
// zero, while text is true only as "1" or "true" after trimming and lowercasing ASCII letters, so
// " TRUE " passes and "2" or "yes" do not. Null, lists and objects are false.
bool snippet_flag(const util::Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<int64_t>() != 0;
  if (value.is_number_unsigned()) return value.get<uint64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (!value.is_string()) return false;
  std::string word(util::trim(value.get_ref<const std::string&>()));
  std::ranges::transform(word, word.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return word == "1" || word == "true";
}

// How a failed stat or read of the known settings file is worded.
std::string direct_status(int err) {
  if (err == ENOENT || err == ENOTDIR) return "missing";
  if (err == EACCES || err == EPERM) return "denied";
  return "unreadable";
}

// Reads at most limit + 1 bytes, so a file that grew past the limit after its stat is still refused.
TextRead read_limited(const fs::path& path, uintmax_t limit, bool direct) {
  // Only the known settings path tells missing and denied apart. For a file the user picked, both
  // become "unreadable".
  auto refuse = [direct](int err) { return std::unexpected(direct ? direct_status(err) : std::string("unreadable")); };
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return refuse(errno);
  // Tested before the open, because opening a named pipe for reading would block until something
  // wrote to it. Since stat follows links, a link to a regular file passes.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("unreadable"));
  // A file exactly as large as the limit is accepted; one byte more is refused before anything is
  // read.
  if (static_cast<uintmax_t>(st.st_size) > limit) return std::unexpected(std::string("too_large"));
  util::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) return refuse(errno);
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A signal can interrupt the read before it delivers any data. That is not a failure, so the
    // read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(errno);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > limit) return std::unexpected(std::string("too_large"));
  }
  // Checked on the whole text, since a multi-byte character may be split between two reads and
  // would look broken in either part.
  if (!util::is_valid_utf8(text)) return std::unexpected(std::string("unreadable"));
  return text;
}

}  // namespace

// The replacement key is present in each row, as null when there is none, so a reader can tell it
// from an empty text.
util::OrderedJson to_json(const WisprRow& row) {
  util::OrderedJson out;
  out["phrase"] = row.phrase;
  out["replacement"] = row.replacement ? util::OrderedJson(*row.replacement) : util::OrderedJson(nullptr);
  out["isSnippet"] = row.is_snippet;
  return out;
}

// The rows key appears only with the status "ok", even if the list is empty; the other two
// statuses carry no rows.
util::OrderedJson to_json(const Detected& detected) {
  util::OrderedJson wispr;
  if (const auto* ok = std::get_if<WisprOk>(&detected.wispr)) {
    wispr["status"] = "ok";
    wispr["rows"] = util::OrderedJson::array();
    for (const auto& row : ok->rows) wispr["rows"].push_back(to_json(row));
  } else if (std::holds_alternative<WisprNotFound>(detected.wispr)) {
    wispr["status"] = "notFound";
  } else {
    wispr["status"] = "unreadable";
  }
  util::OrderedJson out;
  out["superwhisper"] = detected.superwhisper;
  out["wispr"] = std::move(wispr);
  return out;
}

Detected detection_failed() { return Detected{false, WisprUnreadable{}}; }

// If no regular file is at the database path, the wispr part stays as Detected initialises it and
// sqlite3 is not started. The error code overload makes a failed check count as no file instead of
// throwing.
Detected detect_at(const DetectPlaces& places) {
  Detected detected;
  detected.superwhisper = superwhisper_installed(places);
  const fs::path database = wispr_database(places.home);
  std::error_code ec;
  if (!fs::is_regular_file(database, ec)) return detected;
  // The deadline is fixed once here, so a slow copy leaves less time for the two queries.
  detected.wispr = read_wispr(database, places.sqlite3, Clock::now() + places.read_time);
  return detected;
}

Detected detect_at(const fs::path& home, const fs::path& sqlite3) {
  DetectPlaces places;
  places.home = home;
  places.sqlite3 = sqlite3;
  return detect_at(places);
}

// The folder is made with mode 0700, so only the current user can look inside. mkdir fails on an
// existing name, which means a folder that was already there is never taken over.
std::expected<PrivateCopy, std::string> PrivateCopy::create() {
  const fs::path base = [] {
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    // Falls back to /tmp when no temporary folder can be determined.
    return ec ? fs::path("/tmp") : tmp;
  }();
  const pid_t pid = ::getpid();
  const int64_t nanos = subsecond_nanos();
  int err = EEXIST;
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    const uint64_t n = private_dir::NEXT.fetch_add(1);
    fs::path dir = base / fmt::format("brindor-wispr-read-{}-{}-{}", pid, nanos, n);
    if (::mkdir(dir.c_str(), 0700) == 0) return PrivateCopy(std::move(dir));
    err = errno;
    // Only a name that is taken is worth another try, with the next number. Other errors, such as
    // a full disk, would come back for a new name as well, so the loop stops at once.
    if (err != EEXIST) break;
  }
  return std::unexpected(fmt::format("private folder: {}", os_text(err)));
}

// An empty path means this object owns no folder. A failed removal is only logged, since a
// destructor has no way to return it.
PrivateCopy::~PrivateCopy() {
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) util::log::warn(kTarget, fmt::runtime(kNotRemoved), ec.message());
}

// SQLite looks for the log under the database's own name plus "-wal", so the copy needs
// flow.sqlite-wal beside flow.sqlite.
fs::path with_suffix(const fs::path& path) { return fs::path(path.native() + "-wal"); }

// Answers true when copied and false when the source does not exist, leaving it to the caller
// whether that is an error. The destination must not exist yet: O_EXCL makes the create fail
// otherwise. A failure midway leaves a partial file, which goes away with the private folder.
std::expected<bool, std::string> copy_within(const fs::path& source, const fs::path& destination, Deadline deadline) {
  util::UniqueFd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!in) {
    if (errno == ENOENT) return false;
    return std::unexpected(fmt::format("copy open: {}", os_text(errno)));
  }
  util::UniqueFd out{::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (!out) return std::unexpected(fmt::format("copy create: {}", os_text(errno)));
  std::vector<char> buf(kCopyChunk, 0);
  for (;;) {
    if (Clock::now() >= deadline) return std::unexpected(std::string(kOutOfTime));
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("copy read: {}", os_text(errno)));
    if (n == 0) return true;
    // write may accept fewer bytes than offered, so the rest is offered again until the chunk is
    // through.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(fmt::format("copy write: {}", os_text(errno)));
      done += w;
    }
  }
}

// Runs one statement through the sqlite3 program and returns its rows as JSON objects. A failed
// start, a timeout, a non-zero exit and output that is not a JSON array each become an error text.
std::expected<std::vector<util::Json>, std::string> run_query(const fs::path& program, const fs::path& database,
                                                              std::string_view sql, Deadline deadline) {
  namespace posix = platform::posix;
  posix::ToolOptions options;
  options.deadline = deadline;
  options.capture_errors = true;
  options.own_session = true;
  // Reading /dev/null as the startup file keeps the user's own sqlite3 settings from changing the
  // output. The timeout command lets SQLite wait up to 2,000 milliseconds for a lock, within the
  // overall deadline.
  auto run = posix::run_tool(program,
                             {"-safe", "-init", "/dev/null", "-json", "-cmd", ".timeout 2000",
                              util::to_valid_utf8(database.native()), std::string(sql)},
                             posix::minimal_environment(), options);
  if (!run) {
    switch (run.error().stage) {
      case posix::ToolFailure::Stage::Start:
        return std::unexpected(fmt::format("sqlite3 did not start: {}", run.error().io.message));
      case posix::ToolFailure::Stage::Output:
        return std::unexpected(fmt::format("sqlite3 output: {}", run.error().io.message));
      case posix::ToolFailure::Stage::Timeout:
        return std::unexpected(std::string(kOutOfTime));
    }
  }
  if (run->status.code != 0) {
    return std::unexpected(fmt::format("sqlite3 refused: {}", util::trim(util::to_valid_utf8(run->errors))));
  }
  const std::string text = util::to_valid_utf8(run->output);
  // With -json the program prints nothing for a query without rows, and parsing an empty text
  // would fail, so this case becomes an empty list first.
  if (util::trim(text).empty()) return std::vector<util::Json>{};
  util::Json parsed;
  try {
    parsed = util::Json::parse(text);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("sqlite3 output: {}", e.what()));
  }
  if (!parsed.is_array()) return std::unexpected(std::string("sqlite3 output: not a JSON array"));
  std::vector<util::Json> objects;
  for (auto& element : parsed) {
    if (element.is_object()) objects.push_back(std::move(element));
  }
  return objects;
}

// Puts NULL or 0 in place of an absent column and leaves out the filter or ordering it cannot
// apply. With only phrase and isDeleted present, the result is SELECT phrase AS p, NULL AS r, 0 AS
// s FROM Dictionary WHERE COALESCE(isDeleted, 0) = 0;
std::string row_query(const std::vector<std::string>& columns) {
  auto has = [&](std::string_view name) { return std::ranges::find(columns, name) != columns.end(); };
  return fmt::format(fmt::runtime(kRowQuery), has("replacement") ? "replacement" : "NULL",
                     has("isSnippet") ? "isSnippet" : "0",
                     has("teamDictionaryId") ? fmt::format(fmt::runtime(kTeamFilter), kNilUuid) : std::string(),
                     has("createdAt") ? " ORDER BY createdAt" : "");
}

// Only the phrase is required. A replacement that is null or not a text is left unset.
std::optional<WisprRow> wispr_row(const util::Json& object) {
  auto phrase = object.find("p");
  if (phrase == object.end() || !phrase->is_string()) return std::nullopt;
  WisprRow row;
  row.phrase = phrase->get<std::string>();
  if (auto r = object.find("r"); r != object.end() && r->is_string()) row.replacement = r->get<std::string>();
  if (auto s = object.find("s"); s != object.end()) row.is_snippet = snippet_flag(*s);
  return row;
}

fs::path superwhisper_settings_dir(const fs::path& home) { return home / "Documents" / "superwhisper" / "settings"; }

TextRead read_superwhisper_at(const fs::path& home) {
  return read_limited(superwhisper_settings_dir(home) / "settings.json", kSettingsLimit, true);
}

TextRead read_capped(const fs::path& path, uintmax_t limit) { return read_limited(path, limit, false); }

// Gives an empty path when HOME is unset or is not valid UTF-8.
fs::path home_for_import() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !util::is_valid_utf8(home)) return {};
  return fs::path(home);
}

Detected detect_on(util::Runtime& runtime, const DetectPlaces& places) {
  try {
    // The places are captured by value, so the worker has its own copy. An exception raised by get
    // becomes the same unreadable result as a failed read.
    return runtime.run_blocking([places] { return detect_at(places); }).get();
  } catch (const std::exception&) {
    return detection_failed();
  }
}

// A text means the settings were read, an empty optional means the user chose nothing usable, and
// an error holds a status word. Direct mode reads the known file without showing a panel.
std::expected<std::optional<std::string>, std::string> pick_superwhisper(platform::FileDialog& dialog,
                                                                         util::Runtime& runtime, const fs::path& home,
                                                                         bool direct) {
  using Picked = std::expected<std::optional<std::string>, std::string>;
  if (direct) {
    try {
      auto text = runtime.run_blocking([home] { return read_superwhisper_at(home); }).get();
      if (!text) return std::unexpected(text.error());
      return Picked(std::move(*text));
    } catch (const std::exception& e) {
      util::log::warn(kTarget, fmt::runtime(kReadDidNotFinish), e.what());
      return std::unexpected(std::string("unreadable"));
    }
  }
  platform::OpenPanelRequest request{superwhisper_settings_dir(home), platform::FileFilter{"JSON", "json"},
                                     std::string(kManageWindow)};
  platform::PanelAnswer answer;
  try {
    // The dialog is captured by reference, which holds because this call waits for the answer
    // before going on.
    answer = runtime.run_blocking([&dialog, request] { return dialog.open(request); }).get();
  } catch (const std::exception& e) {
    // An exception is turned into the panel's own failure answer, so both kinds of failure share
    // the log line and status below.
    answer = platform::PanelFailed{e.what()};
  }
  if (const auto* failed = std::get_if<platform::PanelFailed>(&answer)) {
    util::log::warn(kTarget, fmt::runtime(kPanelDidNotFinish), failed->message);
    return std::unexpected(std::string("unreadable"));
  }
  const auto* chosen = std::get_if<platform::PanelChosen>(&answer);
  // Closing the panel without a choice is not an error. A choice that has no local path is treated
  // the same way below.
  if (chosen == nullptr) return Picked(std::nullopt);
  const auto path = platform::local_path_of(chosen->location);
  if (!path) return Picked(std::nullopt);
  auto text = read_capped(*path, kSettingsLimit);
  if (!text) return std::unexpected(text.error());
  return Picked(std::move(*text));
}

}  // namespace brindor::dictionary::dict_import
