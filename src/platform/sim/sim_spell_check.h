#pragma once
// A spell checker scripted with the words each language accepts (exactly as
// given). stall() makes every call wait until it is released, a checker that
// never answers while the test holds it.
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/spell_check.h"

namespace brindor::platform::sim {

class SimSpellCheck final : public SpellCheck {
 public:
  ~SimSpellCheck() override;
  void set_language(std::string language, std::set<std::string> words);
  void stall(bool on);
  // How many calls were made (either operation).
  int calls() const;

  std::vector<std::string> available_languages() override;
  std::vector<std::string> unknown_words(std::string_view language, const std::vector<std::string>& words) override;

 private:
  void wait_while_stalled(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::set<std::string>, std::less<>> languages_;
  bool stalled_ = false;
  bool ending_ = false;
  int calls_ = 0;
};

}  // namespace brindor::platform::sim
