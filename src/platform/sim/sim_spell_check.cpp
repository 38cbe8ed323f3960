/*
 * Answers spelling questions from a word set per language. Both queries first pass through
 * wait_while_stalled, which counts the call and may block, and only then read languages_, so words
 * set during a stall are seen on release.
 */
#include "platform/sim/sim_spell_check.h"

namespace brindor::platform::sim {

SimSpellCheck::~SimSpellCheck() {
  std::lock_guard lock(mu_);
  ending_ = true;
  cv_.notify_all();
}

void SimSpellCheck::set_language(std::string language, std::set<std::string> words) {
  std::lock_guard lock(mu_);
  languages_[std::move(language)] = std::move(words);
}

void SimSpellCheck::stall(bool on) {
  std::lock_guard lock(mu_);
  stalled_ = on;
  cv_.notify_all();
}

int SimSpellCheck::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// Takes the caller's lock, which the wait gives up while blocked, so stall and set_language can
// still get in. Counting comes first, so calls() includes a call that is still waiting.
void SimSpellCheck::wait_while_stalled(std::unique_lock<std::mutex>& lock) {
  ++calls_;
  cv_.wait(lock, [&] { return !stalled_ || ending_; });
}

std::vector<std::string> SimSpellCheck::available_languages() {
  std::unique_lock lock(mu_);
  wait_while_stalled(lock);
  std::vector<std::string> out;
  for (const auto& [language, words] : languages_) out.push_back(language);
  return out;
}

std::vector<std::string> SimSpellCheck::unknown_words(std::string_view language, const std::vector<std::string>& words) {
  std::unique_lock lock(mu_);
  wait_while_stalled(lock);
  auto it = languages_.find(language);
  std::vector<std::string> unknown;
  for (const auto& word : words) {
    // For a language that was never set, every word is unknown. Order and duplicates in the input
    // are kept.
    if (it == languages_.end() || !it->second.count(word)) unknown.push_back(word);
  }
  return unknown;
}

}  // namespace brindor::platform::sim
