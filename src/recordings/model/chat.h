#pragma once
// The chat file chat.jsonl: one chat line per text line, read only in this
// build. A torn last line (a write cut off) is dropped and reported.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recordings/model/enums.h"
#include "recordings/model/errors.h"
#include "util/json.h"

namespace brindor::recordings::model {

struct Citation {
  std::string recording_id;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string quote;
  StreamId stream = StreamId::Input;
  std::string speaker_label;
  QuoteCheck check = QuoteCheck::Exact;
  uint32_t transcript_revision = 0;
  bool operator==(const Citation&) const = default;
};

struct ChatLine {
  uint32_t schema = 1;
  std::string id;
  std::string chat_id;
  ChatRole role = ChatRole::Person;
  std::string at;
  std::vector<std::string> scope;
  std::string text;
  std::vector<Citation> citations;
  std::optional<std::string> model;
  std::optional<std::string> outcome;
  bool operator==(const ChatLine&) const = default;
};

struct ChatRead {
  std::vector<ChatLine> lines;  // in file order
  bool dropped_torn_line = false;
  bool operator==(const ChatRead&) const = default;
};

// schema, bad_id, chat_role, then per citation bad_id, citation_span, citation_quote, citation_scope.
std::expected<void, Invalid> validate_chat_line(const ChatLine& line);

// One line's text: "shape" on any reading fault, then the validator.
std::expected<ChatLine, Invalid> chat_line(std::string_view text);

// The whole file: the first failing complete line fails the read; a tail
// after the last line feed that is not JSON is dropped and flagged.
std::expected<ChatRead, Invalid> parse_chat_counted(std::string_view bytes);

util::OrderedJson to_ordered_json(const ChatLine& l);
util::Json to_value(const ChatLine& l);

}  // namespace brindor::recordings::model
