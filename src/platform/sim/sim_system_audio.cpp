/*
 * Opens scripted audio sources and lets a test drive them from outside. An open turns the choice
 * into a key, looks up its format and name, and builds a shared source; the caller gets a handle
 * that forwards to it, while opened_ keeps a second reference. Queued failures are used up one at
 * a time, oldest first. The system and each source have their own mutex, so delivering a block
 * does not hold up an open.
 */
#include "platform/sim/sim_system_audio.h"

namespace brindor::platform::sim {

namespace {

// Owns a share of the source, not the source itself: destroying the handle closes the source, but
// the object lives on in opened_.
class SimSourceHandle final : public CaptureSource {
 public:
  explicit SimSourceHandle(std::shared_ptr<SimSource> source) : source_(std::move(source)) {}
  ~SimSourceHandle() override {
    // closed() turns true even when a close fails, so a failed close is not repeated here.
    if (!source_->closed()) source_->close();
  }
  SourceFormat format() const override { return source_->format(); }
  std::string name() const override { return source_->name(); }
  std::expected<void, SourceError> start(BlockCallback on_block) override { return source_->start(std::move(on_block)); }
  std::optional<bool> alive() override { return source_->ask_alive(); }
  CloseStatus close() override { return source_->close(); }

 private:
  std::shared_ptr<SimSource> source_;
};

}  // namespace

bool SimSource::deliver(const CapturedBlock& block) {
  std::lock_guard lock(mu_);
  if (!started_ || closed_ || !callback_) return false;
  // Runs under mu_, which is not recursive, so the callback must not call this source's locking
  // methods, such as close or started.
  callback_(block);
  return true;
}

bool SimSource::deliver_interleaved(const void* data, uint32_t bytes, std::optional<uint64_t> input_ns,
                                    uint64_t now_ns) {
  // The buffer and the span over it live on this stack frame, so the block is valid only until
  // deliver returns.
  const BlockBuffer buffer{format_.channels, data, bytes};
  return deliver(CapturedBlock{std::span<const BlockBuffer>(&buffer, 1), input_ns, now_ns});
}

void SimSource::set_alive(std::optional<bool> alive) {
  std::lock_guard lock(mu_);
  alive_ = alive;
}

void SimSource::fail_close(CloseStatus status) {
  std::lock_guard lock(mu_);
  close_status_ = status;
}

bool SimSource::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

bool SimSource::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::optional<bool> SimSource::alive() const {
  std::lock_guard lock(mu_);
  return alive_;
}

size_t SimSource::alive_asked() const {
  std::lock_guard lock(mu_);
  return alive_asked_;
}

// The handle asks through here, so the count reflects the owner's questions; a test reading
// alive() leaves it unchanged.
std::optional<bool> SimSource::ask_alive() {
  std::lock_guard lock(mu_);
  ++alive_asked_;
  return alive_;
}

std::expected<void, SourceError> SimSource::start(BlockCallback callback) {
  std::lock_guard lock(mu_);
  // The failure is not cleared: each later start of this source fails too, and no callback is
  // stored.
  if (start_failure_) return std::unexpected(*start_failure_);
  callback_ = std::move(callback);
  started_ = true;
  return {};
}

CloseStatus SimSource::close() {
  std::lock_guard lock(mu_);
  // Set whatever the status, so deliver refuses blocks even when the callback is kept.
  closed_ = true;
  // A failed close keeps the callback, as a device that could not be stopped would.
  if (close_status_.ok()) callback_ = nullptr;
  return close_status_;
}

SimSystemAudio::SimSystemAudio() {
  script_source(SourceChoice::output(), SourceFormat{48'000, SampleKind::F32, 2}, "Simulated Output");
  script_source(SourceChoice::default_input(), SourceFormat{48'000, SampleKind::F32, 1}, "Simulated Microphone");
}

std::string SimSystemAudio::key_of(const SourceChoice& choice) {
  switch (choice.kind) {
    case SourceChoice::Kind::Output:
      return "output";
    case SourceChoice::Kind::DefaultInput:
      return "default";
    case SourceChoice::Kind::NamedInput:
      break;
  }
  // The prefix keeps device names apart from the fixed keys: an input named "output" becomes
  // "named:output".
  return "named:" + choice.name;
}

void SimSystemAudio::script_source(SourceChoice choice, SourceFormat format, std::string name) {
  std::lock_guard lock(mu_);
  // Replaces an earlier script for the same key. Sources already opened hold their own format and
  // name and do not change.
  sources_[key_of(choice)] = {format, std::move(name)};
}

void SimSystemAudio::remove_source(const SourceChoice& choice) {
  std::lock_guard lock(mu_);
  sources_.erase(key_of(choice));
}

void SimSystemAudio::fail_next_open(SourceError error) {
  std::lock_guard lock(mu_);
  open_failures_.push_back(std::move(error));
}

void SimSystemAudio::fail_next_start(SourceError error) {
  std::lock_guard lock(mu_);
  start_failures_.push_back(std::move(error));
}

void SimSystemAudio::set_others_playing(Playing answer) {
  std::lock_guard lock(mu_);
  playing_ = answer;
}

std::vector<std::shared_ptr<SimSource>> SimSystemAudio::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::shared_ptr<SimSource> SimSystemAudio::last_opened() const {
  std::lock_guard lock(mu_);
  return opened_.empty() ? nullptr : opened_.back();
}

size_t SimSystemAudio::others_playing_asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

std::expected<std::unique_ptr<CaptureSource>, SourceError> SimSystemAudio::open(const SourceChoice& choice) {
  std::lock_guard lock(mu_);
  // Checked before the lookup, so a queued failure is used up even by a choice that has no source,
  // and the start failures stay queued.
  if (!open_failures_.empty()) {
    auto error = std::move(open_failures_.front());
    open_failures_.pop_front();
    return std::unexpected(std::move(error));
  }
  auto found = sources_.find(key_of(choice));
  if (found == sources_.end())
    return std::unexpected(SourceError{SourceError::Kind::NoDevice, {}, 0, "no simulated source for this choice"});
  auto source = std::make_shared<SimSource>(choice, found->second.first, found->second.second);
  if (!start_failures_.empty()) {
    // Written without the source's own lock, which is fine only because no other thread can reach
    // it before it enters opened_.
    source->start_failure_ = std::move(start_failures_.front());
    start_failures_.pop_front();
  }
  opened_.push_back(source);
  return std::unique_ptr<CaptureSource>(std::make_unique<SimSourceHandle>(std::move(source)));
}

Playing SimSystemAudio::others_playing() {
  std::lock_guard lock(mu_);
  ++asked_;
  return playing_;
}

}  // namespace brindor::platform::sim
