/*
 * Recovers table rows from a damaged SQLite database by walking its pages in number order instead
 * of following its trees. read() opens the file and its log as one Pages view, sets the free pages
 * aside and hands the others from page 2 on to read_leaf, which follows the leaf's own cell
 * pointers. For a cell, row_of reads the size and rowid, payload_of joins the overflow pages and
 * decode turns the record into values. A cell that fails a bound or length check is dropped
 * silently, so it costs one row and not the whole read.
 */
#include "dictionary/leaf_rows.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "dictionary/wal_log.h"
#include "util/read_file.h"

namespace brindor::dictionary::leaf_rows {

namespace fs = std::filesystem;

namespace {

// SQLite's file format: a 100-byte header on page 1, b-tree pages with an
// 8-byte header on their leaves, records of a header of serial types and a body.
constexpr size_t kFileHeader = 100;
constexpr size_t kPageSizeAt = 16;
constexpr size_t kReservedAt = 20;
constexpr size_t kFreeTrunkAt = 32;
constexpr uint8_t kTableLeaf = 0x0d;
constexpr size_t kLeafHeader = 8;
constexpr size_t kOverflowLink = 4;

uint32_t two_bytes(const uint8_t* p) { return (uint32_t(p[0]) << 8) | uint32_t(p[1]); }

// A power of two from 512 to 65536: 4096 & 4095 is 0 and passes, 4097 & 4096 is not and fails. The
// lower bound also keeps the subtractions in local_size from wrapping, since at most 255 reserved
// bytes come off the page size.
bool valid_page_size(uint32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

// The database's pages as SQLite reads them.
class Pages {
 public:
  static std::expected<Pages, std::string> open(const fs::path& db_file) {
    auto file = util::read_file(db_file);
    if (!file) return std::unexpected(fmt::format("{}: {}", db_file.filename().string(), std::strerror(file.error())));
    Pages pages;
    pages.file_ = std::move(*file);
    // A log that is absent, empty or without a committed transaction leaves chain_ at its
    // defaults, and the pages then come from the file alone.
    if (auto log = util::read_file(fs::path(db_file.native() + "-wal")); log && !log->empty()) {
      if (auto chain = wal_log::read(*log); chain && chain->committed > 0) {
        pages.log_ = std::move(*log);
        pages.chain_ = std::move(*chain);
      }
    }
    // A committed log's own page size holds even when the file's first page is damaged.
    pages.size_ = pages.chain_.page_size;
    if (pages.size_ == 0 && pages.file_.size() >= kFileHeader) {
      const uint32_t size = two_bytes(pages.bytes(pages.file_) + kPageSizeAt);
      // Two bytes cannot hold 65536, so the format stores 1 for it.
      pages.size_ = size == 1 ? 65536 : size;
    }
    if (!valid_page_size(pages.size_)) return std::unexpected(std::string("no page size"));
    // The last commit states the database's size in pages, which may differ from the file's until
    // a checkpoint. Without a log, a partial page at the file's end is not counted.
    pages.count_ = pages.chain_.pages != 0 ? pages.chain_.pages : static_cast<uint32_t>(pages.file_.size() / pages.size_);
    // page() depends on size_ and count_, so this can only follow them.
    const std::string_view first = pages.page(1);
    const uint32_t reserved = first.size() > kReservedAt ? static_cast<uint8_t>(first[kReservedAt]) : 0;
    pages.usable_ = pages.size_ - reserved;
    return pages;
  }

  uint32_t count() const { return count_; }
  size_t usable() const { return usable_; }

  // The page's bytes; empty past the database's end.
  std::string_view page(uint32_t number) const {
    if (number == 0 || number > count_) return {};
    // The log's copy wins over the file's, which may be older. The map holds byte offsets into
    // log_, and the views returned here last only as long as this object stays in place.
    if (auto newest = chain_.newest.find(number); newest != chain_.newest.end()) {
      return std::string_view(log_).substr(newest->second, size_);
    }
    const size_t at = size_t(number - 1) * size_;
    if (at + size_ > file_.size()) return {};
    return std::string_view(file_).substr(at, size_);
  }

  // The pages on the free list, as far as its trunks read.
  std::set<uint32_t> free_pages() const {
    std::set<uint32_t> out;
    const std::string_view first = page(1);
    if (first.size() < kFileHeader) return out;
    uint32_t trunk = wal_log::big_endian(bytes(first) + kFreeTrunkAt);
    // A trunk page is free itself, so it goes into the set too; a failed insert means the chain
    // has looped back, which ends the walk.
    while (trunk != 0 && out.insert(trunk).second) {
      const std::string_view view = page(trunk);
      if (view.empty()) break;
      const auto* p = bytes(view);
      const uint32_t leaves = wal_log::big_endian(p + 4);
      // A trunk holds the next trunk's number, a leaf count and then the leaf numbers, 4 bytes
      // each. A count beyond what fits would read past the page, so the walk stops with what it
      // has.
      if (leaves > (usable_ - 8) / 4) break;
      for (uint32_t i = 0; i < leaves; ++i) out.insert(wal_log::big_endian(p + 8 + 4 * i));
      trunk = wal_log::big_endian(p);
    }
    return out;
  }

  static const uint8_t* bytes(std::string_view view) { return reinterpret_cast<const uint8_t*>(view.data()); }

 private:
  std::string file_;
  std::string log_;
  wal_log::Chain chain_;
  uint32_t size_ = 0;
  uint32_t count_ = 0;
  size_t usable_ = 0;
};

// A cursor over bytes that refuses to read past their end.
struct Cursor {
  const uint8_t* at;
  const uint8_t* end;

  // Seven bits a byte, highest first, with the top bit set while more follow: 0x81 0x00 gives 128.
  // The cursor stays after the last byte read.
  std::optional<uint64_t> varint() {
    uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
      if (at == end) return std::nullopt;
      const uint8_t byte = *at++;
      // The ninth byte gives all its 8 bits, which makes up the full 64 (8 * 7 + 8).
      if (i == 8) return (value << 8) | byte;
      value = (value << 7) | (byte & 0x7f);
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }
};

// A big-endian two's-complement integer of 1 to 8 bytes.
int64_t signed_integer(const uint8_t* p, size_t length) {
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) value = (value << 8) | p[i];
  const unsigned bits = static_cast<unsigned>(length * 8);
  // Extends the sign into the unused high bytes: 0xff 0x7f is 65407 as read and -129 after this.
  // Eight bytes need none, and shifting by 64 would be undefined.
  if (bits < 64 && (value >> (bits - 1)) != 0) value |= ~((uint64_t(1) << bits) - 1);
  return static_cast<int64_t>(value);
}

// The size of a value of this serial type; none for a blob or a reserved type.
std::optional<size_t> value_size(uint64_t type) {
  // Indexed by serial type. Types 8 and 9 are the integers 0 and 1, held by the type itself with
  // no bytes in the body.
  static constexpr size_t kFixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
  if (type < 10) return kFixed[type];
  // Odd types from 13 are text: type 23 is (23 - 13) / 2 = 5 bytes.
  if (type >= 13 && type % 2 == 1) return (type - 13) / 2;
  return std::nullopt;
}

Value value_of(uint64_t type, const uint8_t* p, size_t size) {
  if (type == 0) return std::monostate{};
  if (type == 8) return int64_t{0};
  if (type == 9) return int64_t{1};
  if (type == 7) return std::bit_cast<double>(static_cast<uint64_t>(signed_integer(p, 8)));
  if (type < 7) return signed_integer(p, size);
  return std::string(reinterpret_cast<const char*>(p), size);
}

// A record's values; none unless its header and body fill the payload exactly.
std::optional<std::vector<Value>> decode(std::string_view payload) {
  const auto* begin = Pages::bytes(payload);
  Cursor cursor{begin, begin + payload.size()};
  const auto header = cursor.varint();
  if (!header || *header > payload.size() || *header == 0) return std::nullopt;
  // The header's length counts its own varint, so the types run from the cursor to begin + *header
  // and the body starts there. A length shorter than that varint is refused next.
  Cursor types{cursor.at, begin + *header};
  if (types.at > types.end) return std::nullopt;
  std::vector<Value> values;
  const uint8_t* body = types.end;
  const uint8_t* end = begin + payload.size();
  while (types.at < types.end) {
    const auto type = types.varint();
    if (!type) return std::nullopt;
    const auto size = value_size(*type);
    if (!size || *size > size_t(end - body)) return std::nullopt;
    values.push_back(value_of(*type, body, *size));
    body += *size;
  }
  // Bytes left over mean the types did not describe this payload, so the whole record is refused.
  if (body != end) return std::nullopt;
  return values;
}

// The part of a payload of this size kept on the leaf itself; the rest is on overflow pages.
size_t local_size(uint64_t payload, size_t usable) {
  // With 4096 usable bytes, most is 4061 and least 489. A payload of 5000 keeps 489 + 4511 % 4092
  // = 908 bytes here, and the other 4092 fill one overflow page exactly. One of 4100 would keep
  // 4100, which is over most, so it keeps 489.
  const size_t most = usable - 35;
  if (payload <= most) return payload;
  const size_t least = (usable - 12) * 32 / 255 - 23;
  const size_t local = least + (payload - least) % (usable - 4);
  return local <= most ? local : least;
}

// A cell's payload, with what its overflow pages hold.
std::optional<std::string> payload_of(const Pages& pages, Cursor& cell, uint64_t size) {
  // No payload can exceed the whole database, so a garbage size is refused before memory is taken
  // for it.
  if (size > uint64_t(pages.count()) * pages.usable()) return std::nullopt;
  const size_t local = local_size(size, pages.usable());
  if (size_t(cell.end - cell.at) < local) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(cell.at), local);
  if (local == size) return out;
  if (size_t(cell.end - cell.at) < local + kOverflowLink) return std::nullopt;
  uint32_t next = wal_log::big_endian(cell.at + local);
  const size_t per_page = pages.usable() - kOverflowLink;
  // The hop count caps the chain at the pages this size could need, and a link to page 0 or past
  // the end gives an empty page; both drop the cell.
  for (uint64_t hops = size / per_page + 1; out.size() < size; --hops) {
    const std::string_view page = pages.page(next);
    if (hops == 0 || page.empty()) return std::nullopt;
    const size_t take = std::min<size_t>(per_page, size - out.size());
    out.append(page.substr(kOverflowLink, take));
    next = wal_log::big_endian(Pages::bytes(page));
  }
  return out;
}

std::optional<Row> row_of(const Pages& pages, std::string_view page, size_t offset) {
  // The cell may run up to the end of the usable part, never into the reserved bytes behind it.
  Cursor cell{Pages::bytes(page) + offset, Pages::bytes(page) + pages.usable()};
  const auto size = cell.varint();
  const auto rowid = cell.varint();
  if (!size || !rowid) return std::nullopt;
  auto payload = payload_of(pages, cell, *size);
  if (!payload) return std::nullopt;
  auto values = decode(*payload);
  if (!values) return std::nullopt;
  return Row{static_cast<int64_t>(*rowid), std::move(*values)};
}

void read_leaf(const Pages& pages, std::string_view page, std::vector<Row>& out) {
  if (page.size() < kLeafHeader || static_cast<uint8_t>(page[0]) != kTableLeaf) return;
  const auto* p = Pages::bytes(page);
  const uint32_t cells = two_bytes(p + 3);
  for (uint32_t i = 0; i < cells; ++i) {
    const size_t pointer = kLeafHeader + 2 * size_t(i);
    // A damaged cell count can run the pointer array off the page, which ends the leaf; a single
    // bad offset skips only its own cell.
    if (pointer + 2 > pages.usable()) return;
    const size_t offset = two_bytes(p + pointer);
    if (offset < kLeafHeader || offset >= pages.usable()) continue;
    if (auto row = row_of(pages, page, offset)) out.push_back(std::move(*row));
  }
}

}  // namespace

std::expected<std::vector<Row>, std::string> read(const fs::path& db_file) {
  auto pages = Pages::open(db_file);
  if (!pages) return std::unexpected(pages.error());
  const std::set<uint32_t> free = pages->free_pages();
  std::vector<Row> out;
  for (uint32_t number = 2; number <= pages->count(); ++number) {
    if (!free.contains(number)) read_leaf(*pages, pages->page(number), out);
  }
  return out;
}

}  // namespace brindor::dictionary::leaf_rows
