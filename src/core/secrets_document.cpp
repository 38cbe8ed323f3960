/*
 * Turns TOML text into a Secrets value and back, and corrects the values just read. parse_document
 * is the strict way in and stops at the first failure, while recover_document removes damaged
 * lines until the text parses and collects what was lost. Both end in read_document, which reads
 * each table through a Section, and a Losses pointer decides whether a bad value throws or is
 * noted. serialize_document also serves as the list of known names: the warnings and the search
 * for unknown keys scan its output for a fully set document. apply_read_time_rules runs after
 * reading, and values_not_kept and values_normalised must look at the document before it does.
 */
#include "core/secrets_document.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <type_traits>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/display_name.h"
#include "util/text_bound.h"
#include "util/toml_writer.h"
#include "util/utf8.h"
#include "util/text.h"

namespace brindor::core::secrets {

namespace {

// ---------------------------------------------------------------- reading

// Thrown inside this file only: the line of the value that could not be read.
struct ReadFailure {
  uint32_t line;
};

// The line comes from the position toml++ recorded while parsing, so it counts lines of the text
// given to the parser. Salvaging keeps the line numbering intact for this reason.
[[noreturn]] void fail_at(const toml::node& node) { throw ReadFailure{node.source().begin.line}; }

std::string read_text(const toml::node& n) {
  if (const auto* s = n.as_string()) return s->get();
  fail_at(n);
}

// "/opt/Brindor/" names the folder "/opt/Brindor"; "/" stays itself.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// No conversion is tried: 1 or "true" in place of true counts as unreadable.
bool read_flag(const toml::node& n) {
  if (const auto* b = n.as_boolean()) return b->get();
  fail_at(n);
}

template <class Int>
Int read_whole(const toml::node& n) {
  // Only a TOML integer is accepted, so 30.0 fails here even though its value is whole.
  const auto* i = n.as_integer();
  if (!i) fail_at(n);
  const int64_t v = i->get();
  using Limits = std::numeric_limits<Int>;
  bool in_range = true;
  // The two branches avoid mixed-sign comparison. An unsigned maximum may not fit int64_t, so it
  // is compared as uint64_t, and only after v >= 0 has been checked: without that test, -1 would
  // turn into the largest uint64_t and pass for a 64-bit field. For a uint8_t, 255 is read, and
  // 256 and -1 fail.
  if constexpr (std::is_signed_v<Int>) {
    in_range = v >= static_cast<int64_t>(Limits::min()) && v <= static_cast<int64_t>(Limits::max());
  } else {
    in_range = v >= 0 && static_cast<uint64_t>(v) <= static_cast<uint64_t>(Limits::max());
  }
  if (!in_range) fail_at(n);
  return static_cast<Int>(v);
}

// A whole number reads as the same decimal; a finite value a float cannot hold is out of range.
float read_decimal(const toml::node& n) {
  double d = 0;
  if (const auto* f = n.as_floating_point()) {
    d = f->get();
  } else if (const auto* i = n.as_integer()) {
    d = static_cast<double>(i->get());
  } else {
    fail_at(n);
  }
  // The range is checked before the cast, because converting a finite double beyond the float
  // range is undefined behaviour. 1e39 fails here, while TOML's inf and nan are not finite, skip
  // the test and are kept as float values.
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) fail_at(n);
  return static_cast<float>(d);
}

std::vector<std::string> read_texts(const toml::node& n) {
  const auto* arr = n.as_array();
  if (!arr) fail_at(n);
  std::vector<std::string> out;
  out.reserve(arr->size());
  // One element that is not a string fails the whole list. The failure carries that element's
  // line, which in a multi-line array can be below the line of the key.
  for (const auto& item : *arr) out.push_back(read_text(item));
  return out;
}

// Where a salvaging read notes what it could not read; a strict read has none
// and stops at the first failure.
struct Losses {
  std::vector<Loss>* out = nullptr;
  // Needs out to be set. Both callers test it first and let the failure throw when it is null.
  void note(std::string name, uint32_t line) const { out->push_back(Loss{std::move(name), line}); }
};

// The keys of one table; a missing table reads every key as its default.
class Section {
 public:
  // Keeps a pointer to the table and a view of the name without copying either, so the parsed root
  // and the name must outlive the Section. With a null table each get leaves its target untouched,
  // which is how a missing section ends up with the record's defaults.
  explicit Section(const toml::table* table, std::string_view name = {}, Losses losses = {})
      : table_(table), name_(name), losses_(losses) {}

  // In all the overloads the target is assigned only after the value has been read in full, so a
  // failed read leaves the default that was there before.
  void get(std::string_view key, std::string& out) const {
    if (const auto* n = find(key)) take(key, [&] { out = read_text(*n); });
  }
  void get(std::string_view key, std::optional<std::string>& out) const {
    if (const auto* n = find(key)) take(key, [&] { out = read_text(*n); });
  }
  // bool is an integral type too, so the template below also matches it. This overload wins
  // because a non-template is preferred when both fit equally well; without it a flag would go
  // through read_whole.
  void get(std::string_view key, bool& out) const {
    if (const auto* n = find(key)) take(key, [&] { out = read_flag(*n); });
  }
  void get(std::string_view key, std::optional<bool>& out) const {
    if (const auto* n = find(key)) take(key, [&] { out = read_flag(*n); });
  }
  template <class Int>
    requires std::is_integral_v<Int>
  void get(std::string_view key, Int& out) const {
    if (const auto* n = find(key)) take(key, [&] { out = read_whole<Int>(*n); });
  }
  template <class Int>
    requires std::is_integral_v<Int>
  void get(std::string_view key, std::optional<Int>& out) const {
    if (const auto* n = find(key)) take(key, [&] { out = read_whole<Int>(*n); });
  }
  void get(std::string_view key, std::optional<float>& out) const {
    if (const auto* n = find(key)) take(key, [&] { out = read_decimal(*n); });
  }
  void get(std::string_view key, std::vector<std::string>& out) const {
    if (const auto* n = find(key)) take(key, [&] { out = read_texts(*n); });
  }

 private:
  const toml::node* find(std::string_view key) const { return table_ ? table_->get(key) : nullptr; }
  // A value that cannot be read leaves the key at its default when salvaging.
  template <class Read>
  void take(std::string_view key, Read read) const {
    // The strict path lets ReadFailure pass through to parse_document. When salvaging, the failure
    // ends here and the next key is read as usual: a bad tier in [model] is noted as "model.tier",
    // and key is still read.
    if (!losses_.out) return read();
    try {
      read();
    } catch (const ReadFailure& f) {
      losses_.note(fmt::format("{}.{}", name_, key), f.line);
    }
  }
  const toml::table* table_;
  std::string_view name_;
  Losses losses_;
};

// One of the document's tables: absent, or a table (inline or not); anything else is unreadable.
// Salvaging, a section that is not a table reads as missing and is noted as lost.
Section section(const toml::table& root, std::string_view name, Losses losses = {}) {
  const toml::node* n = root.get(name);
  if (!n) return Section(nullptr);
  if (const auto* t = n->as_table()) return Section(t, name, losses);
  if (!losses.out) fail_at(*n);
  losses.note(std::string(name), n->source().begin.line);
  return Section(nullptr);
}

// Starts from a default Secrets and overwrites only what the text holds. Sections are read in the
// fixed order below, so in a text with several bad values a strict read reports the first in this
// order, which need not be the topmost line. A key added here also needs a line in
// serialize_document, or it is lost on the next write and listed as unknown.
Secrets read_document(const toml::table& root, Losses losses = {}) {
  Secrets d;
  // The lambda has the same name as the function it wraps, and its own name is already in scope
  // inside its initializer, so the call has to be fully qualified.
  const auto section = [&](std::string_view name) { return ::brindor::core::secrets::section(root, name, losses); };
  {
    auto s = section("cohere");
    s.get("api_key", d.cohere.api_key);
  }
  {
    auto s = section("client");
    s.get("hotkey", d.client.hotkey);
    s.get("clipboard_restore_delay_ms", d.client.clipboard_restore_delay_ms);
    s.get("keep_in_clipboard_history", d.client.keep_in_clipboard_history);
    s.get("language", d.client.language);
  }
  {
    auto s = section("hotkeys");
    s.get("recording", d.hotkeys.recording);
    s.get("paste", d.hotkeys.paste);
    s.get("hold_hint_shown", d.hotkeys.hold_hint_shown);
  }
  {
    auto s = section("audio");
    s.get("input_device", d.audio.input_device);
    s.get("failure_sound", d.audio.failure_sound);
    s.get("bluetooth_note_read", d.audio.bluetooth_note_read);
    s.get("continuity_note_read", d.audio.continuity_note_read);
    s.get("builtin_pick_seeded", d.audio.builtin_pick_seeded);
    s.get("connecting_signal", d.audio.connecting_signal);
    s.get("mic_volume_auto", d.audio.mic_volume_auto);
    s.get("mic_volume_manual", d.audio.mic_volume_manual);
  }
  {
    auto s = section("privacy");
    s.get("keep_history", d.privacy.keep_history);
    s.get("keep_recovery_audio", d.privacy.keep_recovery_audio);
    s.get("archive_retention_days", d.privacy.archive_retention_days);
  }
  {
    auto s = section("updater");
    s.get("skipped_version", d.updater.skipped_version);
    s.get("snooze_until", d.updater.snooze_until);
    s.get("install_dir", d.updater.install_dir);
    // Runs only when the key was read. "/opt/Brindor//" becomes "/opt/Brindor", so the same folder
    // written with or without a final slash gives equal values.
    if (d.updater.install_dir) d.updater.install_dir = without_trailing_slashes(*d.updater.install_dir);
  }
  section("eval").get("local_compare_model_path", d.eval.local_compare_model_path);
  section("backend").get("selected", d.backend.selected);
  {
    auto s = section("model");
    s.get("tier", d.model.tier);
    s.get("key", d.model.key);
  }
  {
    auto s = section("ui");
    s.get("appearance", d.ui.appearance);
    s.get("labeling", d.ui.labeling);
    s.get("hud_anchor", d.ui.hud_anchor);
    s.get("hud_native_pill", d.ui.hud_native_pill);
    s.get("hud_native_stage", d.ui.hud_native_stage);
    s.get("hud_native_banners", d.ui.hud_native_banners);
  }
  {
    auto s = section("inference");
    s.get("keep_warm_plugged", d.inference.keep_warm_plugged);
    s.get("keep_warm_chosen", d.inference.keep_warm_chosen);
  }
  {
    auto s = section("onboarding");
    s.get("completed", d.onboarding.completed);
    s.get("pending_model_key", d.onboarding.pending_model_key);
  }
  {
    auto s = section("vocab");
    s.get("enabled_packs", d.vocab.enabled_packs);
    s.get("identity_seeded", d.vocab.identity_seeded);
    s.get("snippets_seeded", d.vocab.snippets_seeded);
    s.get("rivozuv_enabled", d.vocab.rivozuv_enabled);
    s.get("rivozuv_invited", d.vocab.rivozuv_invited);
    s.get("rivozuv_invite_snoozed_until", d.vocab.rivozuv_invite_snoozed_until);
    s.get("rivozuv_invite_snoozes", d.vocab.rivozuv_invite_snoozes);
    s.get("rivozuv_invite_closed", d.vocab.rivozuv_invite_closed);
  }
  section("profile").get("display_name", d.profile.display_name);
  {
    auto s = section("recordings");
    s.get("chat_notice_seen", d.recordings.chat_notice_seen);
    s.get("input", d.recordings.input);
  }
  return d;
}

// ---------------------------------------------------------------- the warning

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kParseErrorAtLine = "parse error at line {}";
constexpr std::string_view kParseErrorAtLineKey = "parse error at line {} ({})";

// The dot is allowed besides the characters of a TOML bare key, so that a dotted key such as
// client.hotkey gets through to is_known_key, which splits it. Quoted keys fail on the quote
// character.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Every table and key name the document writes; taken from the writer so
// that the two never drift apart.
const std::set<std::string, std::less<>>& known_names();

// Only names the document itself uses may appear in a warning: a bare-key
// shaped word on a continuation line of a multi-line value is not a key.
bool is_known_key(std::string_view candidate) {
  // Each part between dots has to be a known name by itself; whether the key belongs to that table
  // is not checked. "client.hotkey" is looked up as "client" and then "hotkey", and a trailing dot
  // leaves an empty last part to look up.
  const auto& names = known_names();
  size_t start = 0;
  while (start <= candidate.size()) {
    const size_t dot = candidate.find('.', start);
    const auto part = candidate.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!names.contains(part)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
  return false;
}

std::string describe_failure(std::string_view text, uint32_t line) {
  if (line == 0) return std::string(kParseError);
  // The line's text; a line past the end is taken as the last one.
  size_t begin = 0;
  uint32_t current = 1;
  while (current < line) {
    const size_t nl = text.find('\n', begin);
    if (nl == std::string_view::npos) break;
    begin = nl + 1;
    ++current;
  }
  line = current;
  const size_t end = text.find('\n', begin);
  auto content = text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
  if (content.ends_with('\r')) content.remove_suffix(1);
  const size_t eq = content.find('=');
  // Only the part before the first '=' can reach the message, and only when it is one of the
  // document's names. Anything else gives the line number alone, so no piece of a value, such as a
  // key or a path, is shown in a warning.
  if (eq != std::string_view::npos) {
    const auto candidate = util::trim(content.substr(0, eq));
    if (is_bare_key(candidate) && is_known_key(candidate)) {
      return fmt::format(fmt::runtime(kParseErrorAtLineKey), line, candidate);
    }
  }
  return fmt::format(fmt::runtime(kParseErrorAtLine), line);
}

// ---------------------------------------------------------------- writing

bool recordings_written(const RecordingsPrefs& r) { return r.input.has_value() || r.chat_notice_seen; }

// Every optional set and every conditional key in its written state. Built
// out of line: inlined with the writer, g++ 12 misreads its optionals.
[[gnu::noinline]] Secrets fully_written() {
  // Has to meet each condition in serialize_document: a value for each put_if_set, and the
  // non-default state for each key guarded by an if. recordings.input alone is enough to bring out
  // the whole recordings table. A new conditional key that is not set here would be missing from
  // the known names and be reported as unknown when a text contains it.
  Secrets full;
  full.client.clipboard_restore_delay_ms = 1;
  full.client.language = "";
  full.hotkeys.hold_hint_shown = 1;
  full.audio.failure_sound = true;
  full.audio.connecting_signal = "";
  full.audio.mic_volume_manual = 0.0f;
  full.ui.hud_native_banners = false;
  full.inference.keep_warm_chosen = true;
  full.vocab.rivozuv_invite_snoozed_until = 0;
  full.recordings.input = "";
  full.updater.install_dir = "";
  return full;
}

std::set<std::string, std::less<>> collect_known_names() {
  std::set<std::string, std::less<>> out;
  // A failed serialisation gives an empty text and therefore no names, in which case warnings
  // carry line numbers only.
  const auto text = serialize_document(fully_written()).value_or("");
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + begin, end - begin);
    if (line.starts_with('[')) {
      // Relies on the writer's plain form, with "[name]" alone on a line and "key = value" on one
      // line. For "[client]", 8 characters long, this takes the 6 after the bracket.
      out.emplace(line.substr(1, line.size() - 2));
    } else if (const size_t eq = line.find(" = "); eq != std::string_view::npos) {
      out.emplace(line.substr(0, eq));
    }
    begin = end + 1;
  }
  return out;
}

const std::set<std::string, std::less<>>& known_names() {
  // Built once, on the first failure that needs a name, and kept until the program ends, so the
  // returned reference stays valid. The initialisation of a function-local static is thread-safe.
  static const auto names = collect_known_names();
  return names;
}

// The keys of each table the document writes, by table.
using Layout = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// Scans the same text as collect_known_names but keeps each key under its table. The flat set
// cannot tell that a known key stands in the wrong table; this one can, so "ui.tier" is found to
// be unknown although tier exists in [model].
Layout collect_layout() {
  Layout out;
  const auto text = serialize_document(fully_written()).value_or("");
  std::string table;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + begin, end - begin);
    begin = end + 1;
    if (line.starts_with('[')) {
      table = std::string(line.substr(1, line.size() - 2));
      out[table];
    } else if (const size_t eq = line.find(" = "); eq != std::string_view::npos) {
      out[table].emplace(line.substr(0, eq));
    }
  }
  return out;
}

// The tables and keys of the text this build does not know.
std::vector<std::string> unknown_names(const toml::table& root) {
  static const Layout layout = collect_layout();
  std::vector<std::string> out;
  for (const auto& [name, node] : root) {
    // A missing table is reported by its name alone, without its keys. In a known table only the
    // direct keys are compared, and nested tables are not searched further.
    const auto table = layout.find(name.str());
    if (table == layout.end()) {
      out.emplace_back(name.str());
      continue;
    }
    const auto* keys = node.as_table();
    if (!keys) continue;  // not a table: damage, told as such
    for (const auto& [key, value] : *keys) {
      if (!table->second.contains(key.str())) out.push_back(fmt::format("{}.{}", name.str(), key.str()));
    }
  }
  return out;
}

// ---------------------------------------------------------------- salvaging

constexpr size_t kMostRepairs = 64;  // beyond this many bad lines the rest is given up

// Gives at least one line, even for an empty text, and a final newline adds an empty last line.
// join_lines restores the text exactly, and recover_document relies on there being a line to clamp
// the parser's position to.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t begin = 0;
  for (;;) {
    const size_t nl = text.find('\n', begin);
    out.emplace_back(text.substr(begin, nl == std::string_view::npos ? std::string_view::npos : nl - begin));
    if (nl == std::string_view::npos) return out;
    begin = nl + 1;
  }
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The bare name of a "[table]" line, or nothing.
std::optional<std::string_view> header_name(std::string_view line) {
  // There are three answers. No value means the line is not taken as a table header, an empty view
  // means a header whose name the document does not know, and otherwise it is the name.
  // name_of_line needs the middle one to stop at a foreign table and not credit its keys to the
  // table above. The view points into the line, so the line must not change while it is in use.
  const auto t = util::trim(line);
  if (!t.starts_with('[') || t.starts_with("[[")) return std::nullopt;
  const size_t close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const auto name = util::trim(t.substr(1, close - 1));
  if (!is_bare_key(name) || !is_known_key(name)) return std::string_view();
  return name;
}

// The known key a line sets: a text that is one of the document's names, or nothing.
std::string key_of_line(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  const auto candidate = util::trim(line.substr(0, eq));
  return is_bare_key(candidate) && is_known_key(candidate) ? std::string(candidate) : std::string();
}

// The table and key a line of the text sets, as "table.key", or the table of
// a header line: only the document's own names, never a value, and "" when
// the line names nothing the document knows.
std::string name_of_line(const std::vector<std::string>& lines, size_t index) {
  const auto key = key_of_line(lines[index]);
  if (key.empty()) return {};
  for (size_t i = index; i-- > 0;) {
    if (const auto table = header_name(lines[i])) return table->empty() ? std::string() : std::string(*table) + "." + key;
  }
  return key;  // a key at the top, where each name is a table
}

// Takes one line out of the text, keeping the numbering of the others. A
// table header becomes a table of no meaning, so that its keys do not land
// in the table above it.
void drop_line(std::vector<std::string>& lines, size_t index, std::string_view original, Recovered& out) {
  // The description is taken from the original text, since lines may already hold replacements
  // from earlier repairs. The numbers still agree because lines are replaced and never erased.
  out.problems.push_back(describe_failure(original, static_cast<uint32_t>(index + 1)));
  const bool header = util::trim(lines[index]).starts_with('[');
  out.lost.push_back(Loss{header ? std::string() : name_of_line(lines, index), static_cast<uint32_t>(index + 1)});
  if (header) {
    const auto table = header_name(lines[index]);
    // The keys that lose their table are listed up to the next line that begins with a bracket.
    // This happens only when the damaged header still shows a known name, as "[privacy] x" does;
    // "[privacy" has no closing bracket, so its keys are not listed.
    for (size_t i = index + 1; i < lines.size() && !util::trim(lines[i]).starts_with('['); ++i) {
      const auto key = key_of_line(lines[i]);
      if (table && !table->empty() && !key.empty()) {
        out.lost.push_back(Loss{std::string(*table) + "." + key, static_cast<uint32_t>(i + 1)});
      }
    }
  }
  // Comes last because the names above are read from this line. The line number in the replacement
  // makes each such table unique, as TOML does not allow the same table to be defined twice.
  lines[index] = header ? fmt::format("[\"(damaged line {})\"]", index + 1) : std::string();
}

// A blank line counts as dropped as well: blanking it again would change nothing, and the repair
// loop would make no progress.
bool is_dropped(const std::string& line) { return util::trim(line).empty() || line.starts_with("[\"(damaged line "); }

}  // namespace

// ---------------------------------------------------------------- public

Recovered recover_document(std::string_view text) {
  Recovered out;
  auto lines = split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    // Done before the first parse and for all lines in one pass, so these removals do not count
    // towards kMostRepairs.
    if (!util::is_valid_utf8(line) || line.find('\0') != std::string::npos) drop_line(lines, i, text, out);
  }
  toml::table root;
  // Each failed round takes out one line that was still there and parses again, so the loop ends.
  // Up to 64 lines are removed this way; if the parse still fails after that, the document is
  // given up.
  for (size_t attempt = 0;; ++attempt) {
    const auto repaired = join_lines(lines);
    try {
      root = toml::parse(repaired);
      break;
    } catch (const toml::parse_error& e) {
      // The reported line is brought into 1 to lines.size() before it becomes an index, which
      // covers a position of 0 or one past the end.
      size_t index = std::clamp<size_t>(e.source().begin.line, 1, lines.size()) - 1;
      // An error past a line already taken out is the work of a line above it
      // (an open string or array): take out the nearest line still there.
      while (index > 0 && is_dropped(lines[index])) --index;
      if (attempt == kMostRepairs || is_dropped(lines[index])) {
        out.problems.push_back(describe_failure(text, e.source().begin.line));
        out.lost.push_back(Loss{"", 0});
        root = toml::table{};
        break;
      }
      drop_line(lines, index, text, out);
    }
  }
  std::vector<Loss> unread;
  out.doc = read_document(root, Losses{&unread});
  out.unknown = unknown_names(root);
  for (auto& loss : unread) {
    // Value failures follow the line repairs in both lists. The lists do not match entry by entry,
    // because one damaged header adds a single problem but can add several losses.
    out.problems.push_back(describe_failure(text, loss.line));
    out.lost.push_back(std::move(loss));
  }
  return out;
}

uint64_t ClientPrefs::restore_delay_in_use_ms() const {
  constexpr uint64_t kDefault = 500, kFloor = 100;
  // An unset delay or 99 gives 500, 100 stays 100, and 12000 gives 10000. The upper cap matters
  // for a document that has not been through apply_read_time_rules, which unsets a delay above the
  // cap, so that 12000 then gives 500.
  if (!clipboard_restore_delay_ms || *clipboard_restore_delay_ms < kFloor) return kDefault;
  return std::min(*clipboard_restore_delay_ms, kMaxRestoreDelayMs);
}

std::string_view Hotkeys::paste_in_force() const {
  // The result is a view into paste or of the constant, so it must not be used after this record
  // is gone or paste has changed.
  const auto chord = util::trim(paste);
  return chord.empty() ? kDefaultPasteHotkey : chord;
}

std::optional<std::string> Onboarding::pending_key() const {
  // Only the test ignores blanks; a key with spaces around it is returned as stored.
  if (util::is_blank(pending_model_key)) return std::nullopt;
  return pending_model_key;
}

uint32_t VocabPrefs::invite_snoozes_left() const {
  // The comparison keeps the unsigned subtraction from wrapping when a stored count is above the
  // limit of 2: a count of 1 leaves 1, and a count of 5 leaves 0.
  return rivozuv_invite_snoozes >= kInviteSnoozes ? 0 : kInviteSnoozes - rivozuv_invite_snoozes;
}

bool VocabPrefs::invite_settled(int64_t now_unix_seconds) const {
  if (rivozuv_invited || rivozuv_invite_closed) return true;
  // The snooze ends at the stored second itself: with 1000 stored, 999 is still settled and 1000
  // is not. Without a stored time the answer is false.
  return rivozuv_invite_snoozed_until && now_unix_seconds < *rivozuv_invite_snoozed_until;
}

bool is_setup_complete(const Secrets& doc) { return doc.onboarding.completed || !util::is_blank(doc.cohere.api_key); }

std::expected<Secrets, ParseError> parse_document(std::string_view text) {
  try {
    const toml::table root = toml::parse(text);
    // Passing no Losses is what makes this read strict. Both kinds of failure are turned into a
    // ParseError below, so a caller sees the same message form for broken TOML and for a wrong
    // type.
    return read_document(root);
  } catch (const toml::parse_error& e) {
    return std::unexpected(ParseError{describe_failure(text, e.source().begin.line)});
  } catch (const ReadFailure& f) {
    return std::unexpected(ParseError{describe_failure(text, f.line)});
  }
}

// The omissions below are keys whose absence reads back as the same value, so leaving them out
// loses nothing. collect_known_names and collect_layout read the names from this output, so a new
// key becomes known by being written here, and a conditional one must also be set in
// fully_written.
std::expected<std::string, SerializeError> serialize_document(const Secrets& d) {
  util::TomlWriter w;
  w.table("cohere");
  w.put("api_key", d.cohere.api_key);

  w.table("client");
  w.put("hotkey", d.client.hotkey);
  w.put_if_set("clipboard_restore_delay_ms", d.client.clipboard_restore_delay_ms);
  w.put("keep_in_clipboard_history", d.client.keep_in_clipboard_history);
  w.put_if_set("language", d.client.language);

  w.table("hotkeys");
  w.put("recording", d.hotkeys.recording);
  w.put("paste", d.hotkeys.paste);
  if (d.hotkeys.hold_hint_shown != 0) w.put("hold_hint_shown", d.hotkeys.hold_hint_shown);

  w.table("audio");
  w.put("input_device", d.audio.input_device);
  w.put_if_set("failure_sound", d.audio.failure_sound);
  w.put("bluetooth_note_read", d.audio.bluetooth_note_read);
  w.put("continuity_note_read", d.audio.continuity_note_read);
  w.put("builtin_pick_seeded", d.audio.builtin_pick_seeded);
  w.put_if_set("connecting_signal", d.audio.connecting_signal);
  w.put("mic_volume_auto", d.audio.mic_volume_auto);
  w.put_if_set("mic_volume_manual", d.audio.mic_volume_manual);

  w.table("privacy");
  w.put("keep_history", d.privacy.keep_history);
  w.put("keep_recovery_audio", d.privacy.keep_recovery_audio);
  w.put("archive_retention_days", d.privacy.archive_retention_days);

  w.table("updater");
  w.put("skipped_version", d.updater.skipped_version);
  w.put("snooze_until", d.updater.snooze_until);
  w.put_if_set("install_dir", d.updater.install_dir);

  w.table("eval");
  w.put("local_compare_model_path", d.eval.local_compare_model_path);

  w.table("backend");
  w.put("selected", d.backend.selected);

  w.table("model");
  w.put("tier", d.model.tier);
  w.put("key", d.model.key);

  w.table("ui");
  w.put("appearance", d.ui.appearance);
  w.put("labeling", d.ui.labeling);
  w.put("hud_anchor", d.ui.hud_anchor);
  w.put("hud_native_pill", d.ui.hud_native_pill);
  w.put("hud_native_stage", d.ui.hud_native_stage);
  if (!d.ui.hud_native_banners) w.put("hud_native_banners", false);

  w.table("inference");
  w.put("keep_warm_plugged", d.inference.keep_warm_plugged);
  if (d.inference.keep_warm_chosen) w.put("keep_warm_chosen", true);

  w.table("onboarding");
  w.put("completed", d.onboarding.completed);
  w.put("pending_model_key", d.onboarding.pending_model_key);

  w.table("vocab");
  w.put("enabled_packs", d.vocab.enabled_packs);
  w.put("identity_seeded", d.vocab.identity_seeded);
  w.put("snippets_seeded", d.vocab.snippets_seeded);
  w.put("rivozuv_enabled", d.vocab.rivozuv_enabled);
  w.put("rivozuv_invited", d.vocab.rivozuv_invited);
  w.put_if_set("rivozuv_invite_snoozed_until", d.vocab.rivozuv_invite_snoozed_until);
  w.put("rivozuv_invite_snoozes", d.vocab.rivozuv_invite_snoozes);
  w.put("rivozuv_invite_closed", d.vocab.rivozuv_invite_closed);

  w.table("profile");
  w.put("display_name", d.profile.display_name);

  // With both fields at their defaults the table is left out. Once either is set, chat_notice_seen
  // is written even when it is false.
  if (recordings_written(d.recordings)) {
    w.table("recordings");
    w.put("chat_notice_seen", d.recordings.chat_notice_seen);
    w.put_if_set("input", d.recordings.input);
  }
  auto text = std::move(w).finish();
  if (!text) return std::unexpected(SerializeError{std::move(text.error())});
  return std::move(*text);
}

namespace {

// Texts the file holds above the bounds their commands refuse beyond.
bool skipped_too_long(const Secrets& d) {
  return util::longer_than("", d.updater.skipped_version, kMaxSkippedVersionChars).has_value();
}
// size() counts bytes, so a path with non-ASCII characters reaches the bound with fewer
// characters. A path of exactly 4096 bytes is kept.
bool model_path_too_long(const Secrets& d) { return d.eval.local_compare_model_path.size() > kMaxModelPathBytes; }
bool input_too_long(const Secrets& d) { return d.audio.input_device.size() > kMaxInputDeviceBytes; }
bool meetings_input_too_long(const Secrets& d) {
  return d.recordings.input && d.recordings.input->size() > kMaxInputDeviceBytes;
}
bool model_key_too_long(const Secrets& d) {
  return util::longer_than("", d.onboarding.pending_model_key, kMaxModelKeyChars).has_value();
}
bool display_name_unnormalised(const Secrets& d) {
  return display_name::normalize(d.profile.display_name) != d.profile.display_name;
}
bool restore_delay_over_cap(const Secrets& d) {
  return d.client.clipboard_restore_delay_ms && *d.client.clipboard_restore_delay_ms > kMaxRestoreDelayMs;
}
// Off without the recorded choice is the one combination that apply_read_time_rules changes; on
// without the choice already has the value the rule sets.
bool keep_warm_unchosen_off(const Secrets& d) { return !d.inference.keep_warm_chosen && !d.inference.keep_warm_plugged; }

}  // namespace

std::vector<std::string> values_not_kept(const Secrets& doc) {
  std::vector<std::string> out;
  // The texts and the delay are tested with the same helpers that apply_read_time_rules uses, so
  // the report and the correction agree; a new bound needs a line in both. A retention of 7 is
  // listed here and later becomes 30.
  const uint32_t retention = doc.privacy.archive_retention_days;
  // 0 is an older build's "no recent audio", which the rules turn into the switch.
  if (retention != kRetentionDays && retention != kRetentionForever && retention != 0) {
    out.emplace_back("privacy.archive_retention_days");
  }
  if (skipped_too_long(doc)) out.emplace_back("updater.skipped_version");
  if (model_path_too_long(doc)) out.emplace_back("eval.local_compare_model_path");
  if (input_too_long(doc)) out.emplace_back("audio.input_device");
  if (keep_warm_unchosen_off(doc)) out.emplace_back("inference.keep_warm_plugged");
  if (meetings_input_too_long(doc)) out.emplace_back("recordings.input");
  if (model_key_too_long(doc)) out.emplace_back("onboarding.pending_model_key");
  if (restore_delay_over_cap(doc)) out.emplace_back("client.clipboard_restore_delay_ms");
  return out;
}

std::vector<std::string> values_normalised(const Secrets& doc) {
  std::vector<std::string> out;
  if (display_name_unnormalised(doc)) out.emplace_back("profile.display_name");
  return out;
}

void apply_read_time_rules(Secrets& doc) {
  // A recording hotkey that is already set wins; the copy in [client] is used only when recording
  // is blank.
  if (util::is_blank(doc.hotkeys.recording) && !util::is_blank(doc.client.hotkey)) doc.hotkeys.recording = doc.client.hotkey;

  if (doc.privacy.archive_retention_days != kRetentionForever) {
    // The 0 has to be tested before the next statement replaces it with 30, or the wish for no
    // recovery audio would be lost. On a second run the value is 30 and the switch is left alone.
    if (doc.privacy.archive_retention_days == 0) doc.privacy.keep_recovery_audio = false;
    doc.privacy.archive_retention_days = kRetentionDays;
  }

  // A stored false survives only together with keep_warm_chosen.
  if (!doc.inference.keep_warm_chosen) doc.inference.keep_warm_plugged = true;

  if (skipped_too_long(doc)) doc.updater.skipped_version.clear();
  if (model_path_too_long(doc)) doc.eval.local_compare_model_path.clear();
  if (input_too_long(doc)) doc.audio.input_device.clear();
  // Unsetting the input, not emptying it, restores the default. If chat_notice_seen is also false,
  // the whole table is omitted on the next write.
  if (meetings_input_too_long(doc)) doc.recordings.input.reset();
  if (model_key_too_long(doc)) doc.onboarding.pending_model_key.clear();
  if (restore_delay_over_cap(doc)) doc.client.clipboard_restore_delay_ms.reset();
  if (display_name_unnormalised(doc)) doc.profile.display_name = display_name::normalize(doc.profile.display_name);
}

}  // namespace brindor::core::secrets
