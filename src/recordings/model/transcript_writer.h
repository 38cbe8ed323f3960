#pragma once
// The transcript's file and reply forms written straight from the record, byte
// for byte what file_form and reply_form give, without building a JSON value
// first: a three-hour transcript is rewritten whole on every preview merge and
// sent whole to the page that shows it.
#include <expected>
#include <string>

#include "recordings/model/errors.h"
#include "recordings/model/transcript.h"

namespace brindor::recordings::model {

// failed "encode" for text that is not UTF-8.
std::expected<std::string, RecError> transcript_file_form(const Transcript& t);
std::expected<std::string, RecError> transcript_reply_form(const Transcript& t);

}  // namespace brindor::recordings::model
