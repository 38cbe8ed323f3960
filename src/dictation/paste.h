#pragma once
// Pasting a transcript into the front application: remember the pasteboard,
// write the transcript, let the write settle, wait for the paste chord to be
// released, post Command-V, and put the user's earlier pasteboard back after
// a delay unless something newer has been written meanwhile.
//
//   auto paster = std::make_shared<dictation::paste::Paster>(platform);   // the app's facilities
//   auto pasted = paster->paste_text_impl(text, delay_ms, std::nullopt, paster->draw_delivery_number());
//   ... later, from the clip pipeline:
//   auto where = paster->take_delivery(number);                 // which application received it
//
// Every call may block: paste_text_impl for the settle (8 or 40 ms), the
// chord gate (up to 800 ms) and, with a delivery number, up to 50 ms for the
// focus probe. The restore runs later on a thread of its own; a quit cuts
// its delay short but not its wait for the target's read, within the quit's
// bound (RestoreWaits::finish_now). No log line or
// error text carries pasteboard or transcript contents, only counts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "dictation/clipboard.h"
#include "dictation/paste_keys.h"
#include "dictation/paste_time.h"
#include "dictation/target_app.h"
#include "platform/platform.h"

namespace brindor::dictation::paste {

inline constexpr uint64_t kDefaultRestoreDelayMs = 500;
inline constexpr uint64_t kRestoreDelayFloorMs = 100;
inline constexpr uint64_t kRestoreDelayCapMs = 10000;
inline constexpr std::string_view kPasteSinkVariable = "MERLOW_PASTE_SINK";

// Below 100 ms means the default (500); anything else is capped at 10000.
uint64_t bounded_restore_delay(uint64_t ms);

// The restores still to come. A quit finishes them before the process ends,
// so that what it hands to the clipboard manager is the user's clipboard
// and not a transcript.
class RestoreWaits {
 public:
  // A restore's own write after its wait, allowed for inside a quit's wait.
  static constexpr std::chrono::milliseconds kWriteAllowance{250};

  // Held from a paste's transcript write to the end of its restore.
  std::shared_ptr<void> hold();
  // While finish_now waits: the instant (on the time it was given) by which
  // a restore's wait must end.
  std::optional<util::Instant> quit_by() const;
  bool due() const { return quit_by().has_value(); }
  // Ends the delay of every restore, and of those a paste under way starts
  // meanwhile; one whose paste keys went out still waits for the target's
  // read, until kWriteAllowance before `wait` ends. Waits up to `wait` until
  // none is held; false when one still was then.
  bool finish_now(std::chrono::milliseconds wait, const PasteTime& time = real_paste_time());

 private:
  void release();

  mutable std::mutex mu_;
  std::condition_variable idle_;
  size_t held_ = 0;
  std::optional<util::Instant> quit_by_;
};

// The paste layer's process-wide records. The application uses
// process_paste_state(); tests give each case a fresh one.
struct PasteState {
  PendingRestoreSlot pending_restore;  // this module's last pasteboard write
  std::mutex last_delivery_mu;         // the last recorded delivery, by number
  std::optional<std::pair<uint64_t, dictation::target_app::Delivery>> last_delivery;
  std::atomic<uint64_t> next_delivery_gen{1};
  desktop::LayoutKeycodeCache layout_keycode;
  RestoreWaits restore_waits;
};
PasteState& process_paste_state();

// What a paste works with. Every facility pointer must be set.
struct PasteDeps {
  platform::Pasteboard* pasteboard = nullptr;
  platform::KeySynth* keys = nullptr;
  platform::KeyboardLayout* layout = nullptr;
  platform::Accessibility* accessibility = nullptr;
  platform::Workspace* workspace = nullptr;
  platform::MainLoop* main_loop = nullptr;
  const PasteTime* time = &real_paste_time();
  PasteState* state = &process_paste_state();
  // The paste chord's stamps; empty reads as a chord never pressed.
  desktop::ChordStampReader chord_stamps;
  // Runs a restore job on its own thread; empty starts a detached thread.
  std::function<void(std::function<void()>)> start_restore;
  // Records a named span on the take's trace; empty records nothing.
  std::function<void(std::string_view)> trace_span;
  // Owns the facilities for as long as a probe or restore may use them.
  std::shared_ptr<const void> keep_alive;

  // The platform's facilities, the real clock and the process-wide state.
  static PasteDeps from_platform(std::shared_ptr<platform::Platform> platform);
};

class Paster {
 public:
  explicit Paster(std::shared_ptr<platform::Platform> platform);
  explicit Paster(PasteDeps deps);

  // Pastes `text` into the front application. `action_press` is the paste
  // chord press that asked for it (only the chord's handler has one);
  // `delivery` a number from draw_delivery_number() under which the
  // receiving application is recorded. Returns once the keys are posted and
  // the restore is started. Errors are paste errors; after a failed key post
  // the transcript stays on the pasteboard and nothing is restored.
  std::expected<void, core::error::ClientError> paste_text_impl(std::string_view text, uint64_t restore_delay_ms,
                                                          std::optional<uint64_t> action_press,
                                                          std::optional<uint64_t> delivery) const;

  // Clipboard-only delivery: writes the text and leaves it (no keys, no restore).
  std::expected<void, core::error::ClientError> copy_transcript(std::string_view text) const;

  uint64_t draw_delivery_number() const;
  // The delivery recorded under `number`, taken out; none (and the stored
  // one left alone) for any other number.
  std::optional<dictation::target_app::Delivery> take_delivery(uint64_t number) const;

  const PasteDeps& deps() const { return *deps_; }

 private:
  std::optional<PriorClipboard> choose_target_locked(int64_t c0) const;
  void settle(int64_t c1) const;
  void start_restore(std::optional<PriorClipboard> target, int64_t c1, uint64_t delay_ms, bool await_read,
                     std::string_view transcript, std::shared_ptr<void> hold) const;
  void span(std::string_view name) const;

  std::shared_ptr<const PasteDeps> deps_;
};

// The clipboard destination of recovered and retried takes: copies the text
// and, when that worked, tells `note_pasted` (which makes it the last
// transcript). Never fails loudly: answers whether the text is on the pasteboard.
bool copy_to_clipboard_as_last_transcript(const Paster& paster, const std::string& text,
                                          const std::function<void(const std::string&)>& note_pasted);

}  // namespace brindor::dictation::paste
