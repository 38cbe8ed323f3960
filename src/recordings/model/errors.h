#pragma once
// The error value of every meeting operation, the validators' failure word,
// and the id rules the records share.
#include <cstddef>
#include <string>
#include <string_view>

#include "recordings/model/enums.h"
#include "util/json.h"

namespace brindor::recordings::model {

// A validator's or parser's failure: one fixed detail word such as "shape".
struct Invalid {
  std::string_view word;
  bool operator==(const Invalid&) const = default;
};

inline constexpr Invalid kShape{"shape"};

struct RecError {
  ErrorCode code = ErrorCode::Failed;
  std::string detail;

  RecError() = default;
  RecError(ErrorCode c, std::string d) : code(c), detail(std::move(d)) {}
  RecError(Invalid i) : code(ErrorCode::Invalid), detail(i.word) {}  // NOLINT: the validators' failures convert

  static RecError failed(std::string detail) { return {ErrorCode::Failed, std::move(detail)}; }
  static RecError invalid(std::string detail) { return {ErrorCode::Invalid, std::move(detail)}; }

  bool operator==(const RecError&) const = default;
};

// The log-line form: RecError { code: Invalid, detail: "shape" }.
std::string debug_form(const RecError& e);

util::OrderedJson to_ordered_json(const RecError& e);
util::Json to_value(const RecError& e);

// prefix, then min..max characters of 0-9 and a-z.
bool valid_prefixed_id(std::string_view text, std::string_view prefix, size_t min, size_t max);

// "rec_" and 20 to 40 of 0-9 a-z; every such id also passes util::is_safe_record_id.
bool valid_recording_id(std::string_view text);

}  // namespace brindor::recordings::model
