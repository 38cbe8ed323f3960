#pragma once
// The model side of first-run setup: storing the model the user chose as the
// pending onboarding intent, and showing a dictation that failed for want of
// that model as "still downloading" while it is on its way.
//
// It maps "model_not_installed" to "model_downloading" while that model is on its way.
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "models/downloads.h"

namespace brindor::models::onboarding_intent {

inline constexpr std::string_view kNotInstalled = "model_not_installed";
inline constexpr std::string_view kDownloading = "model_downloading";
inline constexpr std::string_view kLoadingMessage = "loading";

// What storing an intent needs besides the downloads' host.
class IntentHost {
 public:
  virtual ~IntentHost() = default;
  virtual downloads::DownloadHost& downloads() = 0;
  // Serialises every onboarding reconcile with the choices that start one.
  virtual std::mutex& reconcile_lock() = 0;
  // One reconcile run by a caller holding reconcile_lock(); answers the word
  // of the action it took ("nothing", "wait", "download", "activate", "clear:<reason>").
  virtual std::string reconcile_under_lock(std::string_view trigger) = 0;
};

// Trims `key`, stores it as the pending onboarding model, starts it afresh
// and runs one "wizard" reconcile under the lock; answers the action's word.
// Fails with "onboarding model key is empty" or the settings' error text.
std::expected<std::string, std::string> set_onboarding_model(IntentHost& host, std::string_view key);

// A failure's code and message as the HUD shows them: "model_not_installed"
// becomes "model_downloading" while a pending onboarding model is on its way,
// with the percentage, "loading" or nothing as the message. Other codes pass unchanged.
std::pair<std::string, std::string> not_installed_ui(downloads::DownloadHost& host, std::string code,
                                                     std::string message);

// The percentage a "downloading" entry shows: its pct rounded (halves away
// from zero) when finite and within 0..100; empty otherwise.
std::string percent_message(const downloads::DownloadFrame& entry);

}  // namespace brindor::models::onboarding_intent
