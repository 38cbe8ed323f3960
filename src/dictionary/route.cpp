#include "dictionary/route.h"

#include <fmt/format.h>

#include "rivozuv_cloud/vocab_text.h"
#include "util/log.h"

namespace brindor::dictionary::route {

namespace {
constexpr std::string_view kTarget = "brindor::dictionary::route";
constexpr std::string_view kOpenFailed = "dictionary: open failed, read-only route: {}";
constexpr std::string_view kTwice = "dictionary: open_at_launch ran twice; the first route stays";
}  // namespace

bool Route::set_database(std::unique_ptr<Dictionary> dictionary) {
  std::lock_guard lock(set_mu_);
  if (is_set()) return false;
  paths_ = dictionary->paths();
  dictionary_ = std::move(dictionary);
  state_.store(State::Database, std::memory_order_release);
  return true;
}

bool Route::set_read_only(Paths paths) {
  std::lock_guard lock(set_mu_);
  if (is_set()) return false;
  paths_ = std::move(paths);
  state_.store(State::ReadOnly, std::memory_order_release);
  return true;
}

Dictionary* Route::database() const {
  return state_.load(std::memory_order_acquire) == State::Database ? dictionary_.get() : nullptr;
}

util::Json Route::read_only_body() const {
  if (!is_set()) return rivozuv_cloud::vocab_text::read_user_vocab_file();
  return rivozuv_cloud::vocab_text::read_vocab_file(paths_->vocab_file);
}

void open_at_launch(Route& route, const std::filesystem::path& data_dir, MillisClock clock) {
  Paths paths = Paths::make(data_dir);
  bool first = true;
  if (auto opened = Dictionary::open(paths, std::move(clock)); opened) {
    first = route.set_database(std::move(*opened));
  } else {
    util::log::error(kTarget, fmt::runtime(kOpenFailed), opened.error().display());
    first = route.set_read_only(std::move(paths));
  }
  if (!first) util::log::warn(kTarget, fmt::runtime(kTwice));
}

}  // namespace brindor::dictionary::route
