/*
 * Builds the token inside a function-local static, so concurrent first callers share one string
 * that is initialised exactly once.
 */
#include "inference/sidecar_token.h"

#include "util/uuid.h"

namespace brindor::inference::sidecar_token {

namespace {

std::string make_token() {
  return util::uuid_simple(util::uuid_v4()) + util::uuid_simple(util::uuid_v4());
}

}  // namespace

const std::string& Token::get() const {
  static const std::string token = make_token();
  return token;
}

}  // namespace brindor::inference::sidecar_token
