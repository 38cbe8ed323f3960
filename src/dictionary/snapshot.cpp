/*
 * Turns the live rows of the dictionary database into the JSON text of vocab.json, replaces that
 * file, and answers reads of words, snippets and replacements. A change goes through run_cycle: it
 * commits the caller's body under the writer lock, then, if the engine generation moved or the
 * last render failed, has render_locked build the text, write the file and record its hash. The
 * text comes from the in-memory copy when that can be used, else from the queries on the reader
 * connection. Readers query that connection under its own lock and fall back to the file when a
 * query fails. Where both locks are held, the writer's is taken first.
 */
#include "dictionary/snapshot.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <sys/stat.h>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "dictionary/rows.h"
#include "dictionary/snapshot_copy.h"
#include "util/private_dirs.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/utf8.h"

namespace brindor::dictionary {

namespace {

constexpr std::string_view kTarget = "brindor::dictionary";

// These formats are passed through fmt::runtime, so the compiler does not check them: each must
// keep exactly one placeholder for its one argument.
constexpr std::string_view kRenderFailed = "dictionary: snapshot render failed after a commit: {}";
constexpr std::string_view kWordsReadFailed = "dictionary: words read failed, answering from the snapshot: {}";
constexpr std::string_view kSnippetsReadFailed = "dictionary: snippets read failed, answering from the snapshot: {}";
constexpr std::string_view kReplacementsReadFailed =
    "dictionary: replacements read failed, answering from the snapshot: {}";

constexpr std::string_view kCopyFailed = "dictionary: snapshot rows re-read from the database: {}";
constexpr std::string_view kVocabDir = "vocab dir: {}";
constexpr std::string_view kVocabWrite = "vocab write: {}";
constexpr std::string_view kVocabFsync = "vocab fsync: {}";
constexpr std::string_view kVocabRename = "vocab rename: {}";

// A NULL weight counts as wanted, a weight of 0 or less leaves the word out. The id at the end
// settles ties, so equal rows give the same text each time. SnapshotCopy repeats these conditions
// and this order, and the two must change together.
constexpr std::string_view kQueryTerms =
    "SELECT text FROM word WHERE removed_at IS NULL AND disabled_at IS NULL "
    "AND (bias_weight IS NULL OR bias_weight > 0) ORDER BY legacy_rank, created_at, id";
// A form counts only while its word is neither removed nor disabled. The word's bias weight is not
// looked at: a word of weight 0 is absent from global_terms, yet its forms still replace.
constexpr std::string_view kQueryReplacements =
    "SELECT h.text, h.written FROM heard_as h JOIN word w ON w.id = h.word_id "
    "WHERE h.removed_at IS NULL AND h.engine IS NULL AND w.removed_at IS NULL AND w.disabled_at IS NULL "
    "ORDER BY h.legacy_rank, h.created_at, h.id";
constexpr std::string_view kQuerySnippets =
    "SELECT trigger, expansion, ifnull(label, '') FROM snippet WHERE removed_at IS NULL "
    "ORDER BY legacy_rank, created_at, id";

// vocab.json holds user text: owner-only, like the database beside it.
constexpr mode_t kPrivateFile = 0600;

// Turns a database error into the store's Error, in a shape that can be returned from a function
// of any expected value type.
std::unexpected<Error> fail(const sqlite::Error& err) { return std::unexpected(db(err)); }

std::string os_message(int code) { return std::strerror(code); }

using snapshot::kFormat;
using snapshot::kGeneratedNote;
using snapshot::Replacements;

// The general serialiser's text of the snapshot: the reference the direct
// writer matches, and the one that reports text that is not UTF-8.
std::expected<std::string, Error> render_with_json(int64_t generation, std::vector<std::string> terms,
                                                   Replacements replacements,
                                                   std::vector<vocab_text::UserSnippet> snippets) {
  // util::Json keeps members sorted by key in byte order at every level.
  util::Json body = util::Json::object();
  body["_generated"] = kGeneratedNote;
  body["format"] = kFormat;
  body["generation"] = generation;
  body["global_terms"] = std::move(terms);
  util::Json& corrections = body["replacements"] = util::Json::object();
  for (auto& [heard, written] : replacements) {
    // A form without written text keeps its key with null as the value; it is not dropped.
    corrections[heard] = written ? util::Json(std::move(*written)) : util::Json(nullptr);
  }
  util::Json& snippet_list = body["snippets"] = util::Json::array();
  for (auto& snippet : snippets) {
    snippet_list.push_back(util::Json{{"trigger", std::move(snippet.trigger)},
                                      {"expansion", std::move(snippet.expansion)},
                                      {"label", std::move(snippet.label)}});
  }
  try {
    // Without ASCII escaping the characters beyond ASCII stay as they are. The dump throws on text
    // that is not UTF-8, and the catch turns that into an Error, so callers see no exception for
    // it.
    return body.dump(2, ' ', false);
  } catch (const util::Json::exception& e) {
    return std::unexpected(Error{e.what()});
  }
}

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing above U+10FFFF.
bool well_formed_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    size_t n = 0;
    // The narrowed range holds for the second byte alone; later bytes are checked against the full
    // 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only begin an overlong form of an ASCII character.
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      // E0 80 80 would be an overlong zero, so the second byte starts at A0. ED A0 80 would be the
      // surrogate U+D800, so after ED it ends at 9F.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
      // U+10FFFF, as F4 90 80 80 is U+110000.
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The lead byte is counted in the rest, so n bytes left are one too few: a three-byte lead
    // with one byte after it has 2 left and n = 2, and fails before p[2] is read.
    if (static_cast<size_t>(end - p) <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i <= n; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += n + 1;
  }
  return true;
}

// A JSON string as the serialiser writes it without ASCII escaping: the short
// escapes, other control characters as six-character escapes in lower-case
// hexadecimal, the rest as is.
bool append_string(std::string& out, std::string_view text) {
  // The whole text is checked before the first append, so this call adds nothing to `out` when it
  // returns false.
  if (!well_formed_utf8(text)) return false;
  out.push_back('"');
  size_t plain = 0;  // start of the run of bytes copied as they are
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The comparison needs the unsigned value: as a signed char, the bytes from 0x80 up would be
    // negative and count as control characters.
    if (c > 0x1F && c != '"' && c != '\\') continue;
    // Flushes the run before the special character. For a"b the stop is at i = 1: the run a goes
    // out, plain becomes 2, the escape follows, and the append after the loop adds b.
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        static constexpr char kHex[] = "0123456789abcdef";
        // The two digits are the high and the low half of the byte: 0x1B gives 1 and b, hence 001b
        // after the u.
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
    }
  }
  out.append(text.substr(plain));
  out.push_back('"');
  return true;
}

}  // namespace

namespace snapshot {

bool append_json_string(std::string& out, std::string_view text) { return append_string(out, text); }

// Keys in byte order and two-space indentation, as render_with_json writes them.
std::optional<std::string> terms_value(const std::vector<std::string_view>& terms) {
  // The serialiser writes an empty collection on one line, so the line breaks below must not
  // appear for it.
  if (terms.empty()) return std::string("[]");
  std::string out;
  size_t guess = 8;
  // The 8 covers comma, line break, four spaces and two quotes. Escapes can make the text longer
  // than the guess; the string then simply grows.
  for (const auto& t : terms) guess += t.size() + 8;
  out.reserve(guess);
  out += "[";
  for (size_t i = 0; i < terms.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    if (!append_string(out, terms[i])) return std::nullopt;
  }
  out += "\n  ]";
  return out;
}

std::optional<std::string> replacements_value(const Pairs& replacements) {
  if (replacements.empty()) return std::string("{}");
  std::string out;
  size_t guess = 8;
  // 4 is the length of null; 12 is comma, line break, four spaces, four quotes, colon and space.
  for (const auto& [heard, written] : replacements) guess += heard.size() + (written ? written->size() : 4) + 12;
  out.reserve(guess);
  out += "{";
  bool first = true;
  for (const auto& [heard, written] : replacements) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    if (!append_string(out, heard)) return std::nullopt;
    out += ": ";
    if (!written) {
      out += "null";
    } else if (!append_string(out, *written)) {
      return std::nullopt;
    }
  }
  out += "\n  }";
  return out;
}

std::optional<std::string> snippets_value(const std::vector<SnippetView>& snippets) {
  if (snippets.empty()) return std::string("[]");
  std::string out;
  size_t guess = 8;
  // Keys, quotes, indentation and braces of one snippet come to 75 characters, within the 80
  // allowed.
  for (const auto& sn : snippets) guess += sn.trigger.size() + sn.expansion.size() + sn.label.size() + 80;
  out.reserve(guess);
  out += "[";
  for (size_t i = 0; i < snippets.size(); ++i) {
    // The members go out as expansion, label, trigger, which is their byte order and not the order
    // of SnippetView's fields.
    out += i == 0 ? "\n    {\n      \"expansion\": " : ",\n    {\n      \"expansion\": ";
    if (!append_string(out, snippets[i].expansion)) return std::nullopt;
    out += ",\n      \"label\": ";
    if (!append_string(out, snippets[i].label)) return std::nullopt;
    out += ",\n      \"trigger\": ";
    if (!append_string(out, snippets[i].trigger)) return std::nullopt;
    out += "\n    }";
  }
  out += "\n  ]";
  return out;
}

// Takes the three values as finished JSON and joins them unchecked. Since the generation is
// written here and not in the parts, SnapshotCopy can reuse its cached parts when only the number
// has moved.
std::string assemble(int64_t generation, std::string_view terms, std::string_view replacements,
                     std::string_view snippets) {
  std::string out;
  out.reserve(terms.size() + replacements.size() + snippets.size() + 256);
  out += "{\n  \"_generated\": ";
  // The result can be ignored: the note is plain ASCII, so it is always well-formed.
  append_string(out, kGeneratedNote);
  out += fmt::format(",\n  \"format\": {},\n  \"generation\": {},\n  \"global_terms\": ", kFormat, generation);
  out += terms;
  out += ",\n  \"replacements\": ";
  out += replacements;
  out += ",\n  \"snippets\": ";
  out += snippets;
  out += "\n}";
  return out;
}

std::optional<std::string> write_body(const BodyView& body) {
  auto terms = terms_value(body.terms);
  auto replacements = replacements_value(body.replacements);
  auto snippets = snippets_value(body.snippets);
  if (!terms || !replacements || !snippets) return std::nullopt;
  return assemble(body.generation, *terms, *replacements, *snippets);
}

// Gives the whole list or an error: rows read before a failing step are dropped, so a caller
// cannot take a partial list for a full one.
std::expected<std::vector<std::string>, Error> query_terms_with(sqlite::Connection& conn) {
  auto stmt = conn.cached(kQueryTerms);
  if (!stmt) return fail(stmt.error());
  std::vector<std::string> terms;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return terms;
    terms.push_back(stmt->text(0));
  }
}

// The map sorts by heard text, while the query's order only decides which row wins. If rows a to x
// and a to y come in that order, the result holds a to y.
std::expected<Replacements, Error> query_replacements(sqlite::Connection& conn) {
  auto stmt = conn.cached(kQueryReplacements);
  if (!stmt) return fail(stmt.error());
  Replacements out;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    // Later rows in display order win for a repeated heard text.
    out.insert_or_assign(stmt->text(0), stmt->opt_text(1));
  }
}

// The three columns are taken by position and must stay in the order trigger, expansion, label.
std::expected<std::vector<vocab_text::UserSnippet>, Error> query_snippets(sqlite::Connection& conn) {
  auto stmt = conn.cached(kQuerySnippets);
  if (!stmt) return fail(stmt.error());
  std::vector<vocab_text::UserSnippet> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    out.push_back({stmt->text(0), stmt->text(1), stmt->text(2)});
  }
}

std::expected<std::string, Error> render_text(sqlite::Connection& conn) {
  // One transaction spans the four reads, so the generation and the rows belong to the same state
  // even if another connection commits in between.
  auto tx = sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::Deferred);
  if (!tx) return fail(tx.error());
  auto generation = rows::engine_generation(conn);
  if (!generation) return std::unexpected(generation.error());
  auto terms = query_terms_with(conn);
  if (!terms) return std::unexpected(terms.error());
  auto replacements = query_replacements(conn);
  if (!replacements) return std::unexpected(replacements.error());
  auto snippets = query_snippets(conn);
  if (!snippets) return std::unexpected(snippets.error());
  // Nothing was written, so a rollback loses nothing, and the rows are already held in strings of
  // their own.
  tx->rollback();

  // The views point into terms, replacements and snippets, which must stay unchanged until
  // write_body has returned.
  BodyView view;
  view.generation = *generation;
  view.terms.assign(terms->begin(), terms->end());
  view.replacements.reserve(replacements->size());
  // Bound by reference on purpose of lifetime: views taken from a copied pair would dangle at the
  // end of each pass.
  for (const auto& [heard, written] : *replacements) {
    view.replacements.emplace_back(heard, written ? std::optional<std::string_view>(*written) : std::nullopt);
  }
  view.snippets.reserve(snippets->size());
  for (const auto& sn : *snippets) view.snippets.push_back({sn.trigger, sn.expansion, sn.label});
  if (auto text = write_body(view)) return std::move(*text);
  // Reached when write_body met text that is not UTF-8. Only now may the collections be moved
  // from, as the views are no longer used.
  return render_with_json(*generation, std::move(*terms), std::move(*replacements), std::move(*snippets));
}

std::expected<void, Error> write_atomic(const std::filesystem::path& path, std::string_view text, FileSync sync) {
  const auto folder = path.parent_path();
  if (auto made = util::make_private_dirs(folder); !made) {
    return std::unexpected(Error{fmt::format(fmt::runtime(kVocabDir), os_message(made.error().code))});
  }
  // A Rebuildable write skips both the file's sync here and the folder's sync below.
  const bool durable = sync == FileSync::Durable;
  util::AtomicWriteStep step = util::AtomicWriteStep::Create;
  auto written = util::atomic_write(
      path, text, {.sync_folder = false, .sync_file = durable, .mode = kPrivateFile, .failed_step = &step});
  if (!written) {
    // Every failed step other than Sync and Rename is reported as a write failure, which includes
    // the starting value Create.
    std::string_view format = kVocabWrite;
    if (step == util::AtomicWriteStep::Sync) format = kVocabFsync;
    if (step == util::AtomicWriteStep::Rename) format = kVocabRename;
    return std::unexpected(Error{fmt::format(fmt::runtime(format), os_message(written.error().code))});
  }
  // The file is in place; a folder that cannot be synced is no failure of the write.
  if (durable) (void)util::fsync_dir(folder);
  return {};
}

// Writes the high half of each byte first, so 0xAF becomes af; the 32 bytes of the digest give 64
// characters.
std::string sha256_hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char byte : digest) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

util::Json parse_body(std::string_view text) { return vocab_text::parse_body(text); }

// The sorted keys put generation third, after the short note and the format, so in a file written
// here it lies well inside the head and the parse is not needed. The marker includes the space
// after the colon; compact JSON does not match it and goes to the parse.
std::optional<int64_t> file_generation(std::string_view bytes) {
  constexpr size_t kHead = 512;
  constexpr std::string_view kMarker = "\"generation\": ";
  std::string_view head = bytes.substr(0, kHead);
  // A multi-byte character cut at the end is dropped, never searched half.
  for (int cut = 0; cut < 4 && !head.empty() && !util::is_valid_utf8(head); ++cut) head.remove_suffix(1);
  if (util::is_valid_utf8(head)) {
    if (const size_t at = head.find(kMarker); at != std::string_view::npos) {
      std::string_view rest = head.substr(at + kMarker.size());
      size_t n = 0;
      while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == '-')) ++n;
      int64_t value = 0;
      // For a rest that starts with 17 and a comma, n is 2 and the value 17. No digits, a lone
      // minus, a minus among the digits or a number too large for int64_t is not accepted here and
      // falls through to the parse.
      const auto [end, err] = std::from_chars(rest.data(), rest.data() + n, value);
      if (err == std::errc() && end == rest.data() + n && n > 0) return value;
    }
  }
  const util::Json body = parse_body(bytes);
  auto member = body.find("generation");
  if (member == body.end() || !member->is_number_integer()) return std::nullopt;
  // An unsigned value above INT64_MAX would wrap in the conversion: 9223372036854775808 would come
  // out negative.
  if (member->is_number_unsigned() && member->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return member->get<int64_t>();
}

}  // namespace snapshot

namespace {

// The commit of a write cycle is the one sync of a change: the connection runs
// with synchronous NORMAL (no sync at a commit in WAL mode), FULL only for
// this commit. SQLite takes the level only outside a transaction, so it is set
// before BEGIN and put back once the transaction has ended either way.
class SyncedCommit {
 public:
  explicit SyncedCommit(sqlite::Connection& conn) : conn_(conn) {}
  SyncedCommit(const SyncedCommit&) = delete;
  SyncedCommit& operator=(const SyncedCommit&) = delete;
  ~SyncedCommit() { lower(); }
  std::expected<void, Error> raise() {
    if (auto done = run(kFull); !done) return done;
    raised_ = true;
    return {};
  }
  // Clearing the flag makes a second call do nothing: run_cycle lowers after its commit, and the
  // destructor then finds no work. On an early return the destructor does it.
  void lower() {
    if (raised_) (void)run(kNormal);
    raised_ = false;
  }

 private:
  static constexpr std::string_view kFull = "PRAGMA synchronous = FULL";
  static constexpr std::string_view kNormal = "PRAGMA synchronous = NORMAL";
  std::expected<void, Error> run(std::string_view sql) {
    auto stmt = conn_.cached(sql);
    if (!stmt) return fail(stmt.error());
    if (auto ran = stmt->run(); !ran) return fail(ran.error());
    return {};
  }
  sqlite::Connection& conn_;
  bool raised_ = false;
};

}  // namespace

// `committed` turns true as soon as the commit succeeds and is never set to false here, so the
// caller must start it at false. An error with it true means that the change is stored and only
// the render failed; with it false, the change was not committed.
std::expected<void, Error> Dictionary::run_cycle(const Body& body, bool& committed) {
  // Read before the wait for the lock, so the body gets the time of the call and not the time its
  // turn came.
  const int64_t now = clock_();
  std::unique_lock writer_lock(writer_mu_);
  const int64_t before = writer_.total_changes();

  // Must be declared before the transaction: destruction runs in reverse, so the transaction ends
  // first and the level is put back outside it.
  SyncedCommit synced(writer_);
  if (auto raised = synced.raise(); !raised) return raised;
  // Takes the database's write lock at the start, so the generation read next cannot be made stale
  // by another connection before the body writes.
  auto tx = sqlite::Transaction::begin(writer_, sqlite::Transaction::Kind::Immediate);
  if (!tx) return fail(tx.error());
  // Any early return below rolls the transaction back before the lock goes.
  auto g0 = rows::engine_generation(writer_);
  if (!g0) return std::unexpected(g0.error());
  if (auto done = body(writer_, now); !done) return done;
  auto g1 = rows::engine_generation(writer_);
  if (!g1) return std::unexpected(g1.error());
  if (auto done = tx->commit(); !done) return fail(done.error());
  committed = true;
  // Taken before the render, whose hash record is written on the same connection. Counted later,
  // that record could make a body that changed nothing look like a change.
  const int64_t after = writer_.total_changes();
  synced.lower();  // the render's hash record after this commit needs no sync of its own

  std::expected<void, Error> result;
  // With 7 before and after, the file is left alone, unless the last render failed; then any later
  // cycle tries again, even one that changed nothing.
  if (*g1 != *g0 || render_failed_.load()) {
    if (auto rendered = render_locked(writer_); rendered) {
      // Sent only after the file is in place, so a receiver that reads the file in answer does not
      // find the older snapshot.
      generation_tx_.send(*g1);
    } else {
      util::log::error(kTarget, fmt::runtime(kRenderFailed), rendered.error().message);
      result = std::unexpected(rendered.error());
    }
  }
  // Released first, so that other writers need not wait for the daily copy.
  writer_lock.unlock();

  if (after != before) daily_copy_if_due();
  return result;
}

// The caller holds the writer lock, as run_cycle does, and has committed: the reader connection
// sees committed rows only. The inner lambda gathers every exit into one result, so render_failed_
// is updated on each path.
std::expected<void, Error> Dictionary::render_locked(sqlite::Connection& writer_conn) {
  auto rendered = [&]() -> std::expected<void, Error> {
    std::expected<std::string, Error> text;
    if (auto copied = render_from_copy(writer_conn)) {
      text = std::move(*copied);
    } else {
      // Taken while the writer lock is held. Code that holds the reader lock must not then wait
      // for the writer's, or the two could block each other.
      std::lock_guard reader_lock(reader_mu_);
      text = snapshot::render_text(reader_);
    }
    if (!text) return std::unexpected(text.error());
    auto written = snapshot::write_atomic(paths_.vocab_file, *text, snapshot::FileSync::Rebuildable);
    if (!written) return written;
    // Recorded after the file is replaced, so a failed write leaves the old hash with the old
    // file. If the record itself fails, the render counts as failed and the next cycle repeats it.
    return record_snapshot_sha(writer_conn, snapshot::sha256_hex(*text));
  }();
  render_failed_.store(!rendered.has_value());
  return rendered;
}

// The copy learns of changes through temporary triggers that exist on writer_ alone, so no other
// connection will do. A none from here is not an error: render_locked then reads the rows through
// the reader connection, which also reports text that is not UTF-8.
std::optional<std::string> Dictionary::render_from_copy(sqlite::Connection& writer_conn) {
  if (!copy_ || &writer_conn != &writer_) return std::nullopt;
  if (auto fresh = copy_->refresh(writer_conn); !fresh) {
    util::log::debug(kTarget, fmt::runtime(kCopyFailed), fresh.error().message);
    return std::nullopt;
  }
  auto generation = rows::engine_generation(writer_conn);
  if (!generation) return std::nullopt;
  return copy_->render(*generation);
}

std::vector<std::string> Dictionary::words() {
  std::expected<std::vector<std::string>, Error> terms;
  {
    // The lock covers the query only; the log and the fallback to the file run without it.
    std::lock_guard lock(reader_mu_);
    terms = snapshot::query_terms_with(reader_);
  }
  if (terms) return std::move(*terms);
  util::log::error(kTarget, fmt::runtime(kWordsReadFailed), terms.error().message);
  return vocab_text::vocab_from_body(snapshot_body());
}

std::vector<vocab_text::UserSnippet> Dictionary::snippets() {
  std::expected<std::vector<vocab_text::UserSnippet>, Error> snippets;
  {
    std::lock_guard lock(reader_mu_);
    snippets = snapshot::query_snippets(reader_);
  }
  if (snippets) return std::move(*snippets);
  util::log::error(kTarget, fmt::runtime(kSnippetsReadFailed), snippets.error().message);
  return vocab_text::snippets_from_body(snapshot_body());
}

std::vector<vocab_text::CorrectionPair> Dictionary::replacements() {
  std::expected<snapshot::Replacements, Error> map;
  {
    std::lock_guard lock(reader_mu_);
    map = snapshot::query_replacements(reader_);
  }
  if (!map) {
    util::log::error(kTarget, fmt::runtime(kReplacementsReadFailed), map.error().message);
    return vocab_text::replacements_from_body(snapshot_body());
  }
  std::vector<vocab_text::CorrectionPair> pairs;
  pairs.reserve(map->size());
  for (auto& [heard, written] : *map) {
    // Forms without written text are left out here, though the snapshot lists them as null. The
    // pairs keep the map's byte order of the heard text.
    if (written) pairs.emplace_back(heard, std::move(*written));
  }
  return pairs;
}

// Needs neither connection nor lock, which is why the readers can use it when the database fails;
// the content is that of the last file written.
util::Json Dictionary::snapshot_body() const { return vocab_text::read_vocab_file(paths_.vocab_file); }

}  // namespace brindor::dictionary
