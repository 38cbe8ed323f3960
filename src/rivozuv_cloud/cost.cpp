#include "rivozuv_cloud/cost.h"

#include <cmath>
#include <limits>

#include "rivozuv_cloud/json_fields.h"

namespace brindor::rivozuv_cloud::cost {

namespace {

// A hair below, so that an amount that is whole but for rounding noise is not rounded up past itself.
constexpr double kRoundingSlack = 0.000001;

uint64_t count_of(const util::Json& usage, std::string_view key) {
  if (!usage.is_object()) return 0;
  auto it = usage.find(key);
  uint64_t count = 0;
  if (it == usage.end() || !fields::read_u64(*it, count)) return 0;
  return count;
}

// Rounded up, at least 0, saturating at the largest amount.
uint64_t whole_micro_usd(double amount) {
  const double up = std::ceil(amount - kRoundingSlack);
  if (!(up > 0)) return 0;
  if (up >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(up);
}

}  // namespace

Usage Usage::from_api(const util::Json& usage) {
  return Usage{.input_tokens = count_of(usage, "input_tokens"),
               .output_tokens = count_of(usage, "output_tokens"),
               .cache_creation_input_tokens = count_of(usage, "cache_creation_input_tokens"),
               .cache_read_input_tokens = count_of(usage, "cache_read_input_tokens")};
}

uint64_t Usage::micro_usd() const {
  const double amount = ((static_cast<double>(input_tokens) * 2.0 + static_cast<double>(cache_creation_input_tokens) * 2.5) +
                         static_cast<double>(cache_read_input_tokens) * 0.1) +
                        static_cast<double>(output_tokens) * 10.0;
  return whole_micro_usd(amount);
}

uint64_t estimate_micro_usd(uint64_t input_tokens) {
  return whole_micro_usd(static_cast<double>(input_tokens) * 2.5 + 120'000.0);
}

}  // namespace brindor::rivozuv_cloud::cost
