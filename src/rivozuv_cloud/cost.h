#pragma once
// What a cloud vocabulary call costs, in micro-US-dollars (1,000,000 = one
// dollar): the price of a reply's token usage, and the estimate the run
// reserves before it calls. Both are worked out in double precision in a
// fixed order and rounded up.
#include <cstdint>

#include "util/json.h"

namespace brindor::rivozuv_cloud::cost {

struct Usage {
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t cache_creation_input_tokens = 0;
  uint64_t cache_read_input_tokens = 0;

  // Each count from its key when a non-negative integer, else 0.
  static Usage from_api(const util::Json& usage);
  // 2 per input token, 2.5 per cache write, 0.1 per cache read, 10 per output token.
  uint64_t micro_usd() const;

  bool operator==(const Usage&) const = default;
};

// 2.5 per estimated input token plus 120,000 for the answer.
uint64_t estimate_micro_usd(uint64_t input_tokens);

}  // namespace brindor::rivozuv_cloud::cost
