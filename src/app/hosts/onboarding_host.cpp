/*
 * Answers the reconcile's questions from the settings and the model library's shared state, and
 * carries its decisions out there and through the supervisor. The pending key and tier are read
 * from the settings on each call, while the downloads, the loading flag, the last error and the
 * activation count live in the library, so separate hosts over one library see the same state.
 * That lets the hooks installed at the end build a fresh host for each run from weak handles. Both
 * hooks end in ob::reconcile_under_lock, which needs the library's reconcile lock held: the
 * spawned run takes it, the direct one relies on its caller.
 */
#include "app/hosts/onboarding_host.h"

#include <exception>
#include <mutex>

#include "app/app_context.h"
#include "app/commands/models_commands.h"
#include "core/config.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "inference/inference_process.h"
#include "inference/supervisor.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/text.h"

namespace brindor::app::hosts {

namespace {

namespace ob = models::onboarding;
namespace dl = models::downloads;

constexpr std::string_view kTarget = "brindor::app::onboarding";
constexpr std::string_view kOnDevice = "mlx_local";
constexpr std::string_view kNoSupervisor = "the transcription engine is not supervised yet";

// Removes the reserved entry unless the download ran to its end, which
// settles the entry itself; so a throw, or a task the runtime dropped
// unstarted, never leaves setup "downloading".
class Placeholder {
 public:
  Placeholder(std::shared_ptr<dl::Library> library, std::string key)
      : library_(std::move(library)), key_(std::move(key)) {}
  // Not copyable, since the destructor of a copy would remove the entry while the download still
  // runs.
  Placeholder(const Placeholder&) = delete;
  Placeholder& operator=(const Placeholder&) = delete;
  ~Placeholder() {
    if (!settled_) library_->downloads.remove(key_);
  }
  void settled() { settled_ = true; }

 private:
  std::shared_ptr<dl::Library> library_;
  std::string key_;
  bool settled_ = false;
};

void run_download(shell::AppHandle app, std::shared_ptr<AppContext> ctx, std::shared_ptr<dl::Library> library,
                  Placeholder& placeholder, const std::string& key) {
  try {
    commands::AppModelsHost host(std::move(app), std::move(ctx), library);
    auto done = dl::run_model_download(host, key, /*announce_failure=*/true);
    // Reached on a reported failure as well as on success. Only a throw skips it, and then the
    // guard removes the entry when its last owner goes.
    placeholder.settled();
    if (!done) util::log::warn(kTarget, "onboarding: download of {} failed: {}", key, done.error());
  } catch (const std::exception& e) {
    util::log::warn(kTarget, "onboarding: download of {} failed: {}", key, e.what());
  }
}

}  // namespace

std::optional<std::string> onboarding_pending_key() {
  auto stored = core::secrets::load().onboarding.pending_model_key;
  if (util::is_blank(stored)) return std::nullopt;
  return stored;
}

util::OrderedJson onboarding_status_now(const dl::Library& library) {
  return dl::onboarding_status(onboarding_pending_key(), library.downloads, library.onboarding);
}

// Every number other than 1 and 2 counts as a launch, so 0 and a stray 7 give the same trigger.
ob::Trigger trigger_of_occasion(uint8_t occasion) {
  switch (occasion) {
    case 1: return ob::Trigger::Restart;
    case 2: return ob::Trigger::Respawn;
    default: return ob::Trigger::Launch;
  }
}

AppOnboardingHost::AppOnboardingHost(shell::AppHandle app, std::shared_ptr<AppContext> ctx,
                                     std::shared_ptr<dl::Library> library, std::shared_ptr<util::Runtime> runtime)
    : app_(std::move(app)), ctx_(std::move(ctx)), library_(std::move(library)), runtime_(std::move(runtime)) {}

std::optional<std::string> AppOnboardingHost::pending_key() { return onboarding_pending_key(); }

std::string AppOnboardingHost::saved_tier() { return core::secrets::load().model.tier; }

void AppOnboardingHost::clear_intent(ob::ClearReason reason) {
  auto cleared = core::secrets::clear_onboarding_intent();
  // When the settings could not be written, the error, the loading flag and the windows are left
  // as they were.
  if (!cleared) {
    util::log::warn(kTarget, "onboarding: clearing the intent failed: {}", cleared.error().message);
    return;
  }
  // These resets come before the test of *cleared, so an old error or loading flag goes even when
  // the settings had nothing to clear; only the log line and the event are skipped then. The event
  // comes last, so that it carries the state after the resets.
  library_->onboarding.set_last_error(std::nullopt);
  library_->onboarding.set_loading(false);
  if (!*cleared) return;
  util::log::info(kTarget, "onboarding: intent cleared ({})", ob::reason_name(reason));
  status_changed();
}

void AppOnboardingHost::start_download(const std::string& key) {
  // The guard exists before the task is queued, so if spawn_blocking throws, the entry is removed
  // on return. It is shared because the guard itself cannot be copied, while a lambda holding a
  // shared pointer to it can. Nothing is reserved here; that is reserve_download's part.
  auto placeholder = std::make_shared<Placeholder>(library_, key);
  try {
    runtime_->spawn_blocking([app = app_, ctx = ctx_, library = library_, placeholder, key] {
      run_download(app, ctx, library, *placeholder, key);
    });
  } catch (const std::exception& e) {
    util::log::warn(kTarget, "onboarding: download of {} failed: {}", key, e.what());
  }
}

void AppOnboardingHost::status_changed() { (void)app_.emit(kOnboardingStatusEvent, onboarding_status_now(*library_)); }

// Tests only for an entry under the key, so a reserved download counts before its task has
// started.
bool AppOnboardingHost::download_running(const std::string& key) { return library_->downloads.find(key).has_value(); }

void AppOnboardingHost::reserve_download(const std::string& key) {
  library_->onboarding.set_loading(false);
  (void)library_->downloads.reserve(key);
}

void AppOnboardingHost::set_error(std::optional<std::string> message) {
  // A message also ends the loading state, whereas none only erases the last error and leaves the
  // loading flag alone. The test has to come before the message is moved away.
  if (message) library_->onboarding.set_loading(false);
  library_->onboarding.set_last_error(std::move(message));
}

std::expected<util::Json, std::string> AppOnboardingHost::fetch_catalog() {
  if (!ctx_ || !ctx_->sidecar) return std::unexpected(std::string("the speech sidecar is not set up"));
  commands::AppModelsHost host(app_, ctx_, library_);
  return dl::models_catalog(host);
}

bool AppOnboardingHost::sidecar_ready() { return ctx_ && ctx_->sidecar && ctx_->sidecar->is_ready(); }

uint32_t AppOnboardingHost::activations() { return library_->onboarding.activations(); }

void AppOnboardingHost::count_activation() { library_->onboarding.add_activation(); }

// The choice is saved first, and a failed save returns without touching the running engine. If the
// restart fails instead, the new choice stays saved and the caller gets the restart's error. The
// pending intent is kept here, because clear_intent is the step that ends it.
std::expected<void, std::string> AppOnboardingHost::activate(const std::string& key, const std::string& tier) {
  const core::secrets::BackendChoice choice{std::string(kOnDevice), tier, key};
  if (auto saved = core::secrets::apply_backend_selection(choice, /*clear_intent=*/false, core::config::flavour()); !saved) {
    return std::unexpected(saved.error().message);
  }
  return restart_sidecar();
}

std::expected<void, std::string> AppOnboardingHost::restart_sidecar() {
  if (!ctx_ || !ctx_->supervisor) return std::unexpected(std::string(kNoSupervisor));
  return ctx_->supervisor->restart_inference_now();
}

void install_onboarding_reconcile(shell::AppHandle app, std::shared_ptr<AppContext> ctx,
                                  std::shared_ptr<dl::Library> library, std::shared_ptr<util::Runtime> runtime) {
  // The library is the shell's managed value: its hooks hold nothing strong
  // of the shell, the library or the runtime.
  struct Weak {
    shell::WeakAppHandle app;
    std::weak_ptr<AppContext> ctx;
    std::weak_ptr<dl::Library> library;
    std::weak_ptr<util::Runtime> runtime;
    // Gives a host only when all four can still be locked, so a run during shutdown finds none
    // instead of half an application. The host returned owns strong references, which keep the
    // four alive until it is destroyed.
    std::optional<AppOnboardingHost> host() const {
      auto a = app.lock();
      auto c = ctx.lock();
      auto l = library.lock();
      auto r = runtime.lock();
      if (!a || !c || !l || !r) return std::nullopt;
      return std::make_optional<AppOnboardingHost>(*a, c, l, r);
    }
  };
  const Weak weak{shell::WeakAppHandle(app), ctx, library, runtime};
  // Takes no lock, so the caller must already hold library->reconcile. An unknown trigger word, or
  // an application part that is gone, answers "nothing".
  library->reconcile_under_lock = [weak](std::string_view word) {
    auto host = weak.host();
    const auto trigger = ob::trigger_named(word);
    if (!host || !trigger) return std::string("nothing");
    return ob::action_name(ob::reconcile_under_lock(*host, *trigger));
  };
  // Each run waits for the lock on the blocking pool, so every trigger gets
  // its run, in lock order, and none sits on the main thread.
  library->spawn_onboarding_reconcile = [weak](std::string_view word) {
    auto rt = weak.runtime.lock();
    if (!rt) return;
    try {
      // The word is copied into a string because the view may point at text that is gone by the
      // time the task runs.
      rt->spawn_blocking([weak, word = std::string(word)] {
        // Declared before the lock guard, so the lock is released before this reference is dropped
        // and the library cannot be destroyed with its own lock held.
        auto lib = weak.library.lock();
        const auto trigger = ob::trigger_named(word);
        if (!lib || !trigger) return;
        std::lock_guard lock(lib->reconcile);
        // The host is built only once the lock is held, since the wait may be long and the
        // application may have gone meanwhile; the run then ends without doing anything.
        if (auto host = weak.host()) (void)ob::reconcile_under_lock(*host, *trigger);
      });
    } catch (const std::exception& e) {
      util::log::warn(kTarget, "onboarding: {}: reconcile not started: {}", word, e.what());
    }
  };
}

}  // namespace brindor::app::hosts
