#pragma once
// The reload task: after every committed dictionary change that moved the
// engine generation, the recogniser is restarted so that it reads the new
// vocab.json. A burst of changes collapses into one restart for the newest
// generation (the watch keeps only its newest value). A restart never cuts a
// dictation short: while a take is listening or transcribing the host holds
// it, and it runs once the recorder is idle again.
#include <expected>
#include <string>

#include "dictionary/generation_watch.h"

namespace brindor::dictionary::reload {

// What the task needs of the application: the recogniser restart and the
// recorder's idle state.
class Host {
 public:
  virtual ~Host() = default;
  // Blocks while a take is listening or transcribing.
  virtual void wait_until_recorder_idle() = 0;
  // Restarts the recogniser and answers when it is done; the failure's text.
  virtual std::expected<void, std::string> restart_inference() = 0;
};

// Runs until the dictionary's generation sender is gone.
void run(GenerationReceiver receiver, Host& host);

}  // namespace brindor::dictionary::reload
