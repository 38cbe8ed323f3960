/*
 * Stands in for capture::Devices with state held in memory, so a test can script what a recorder
 * meets and then read back what it did. An open keeps its sink and loss callback in one slot per
 * stream kind, and feed and lose call whatever sits in that slot. Test-side setters and the
 * overrides share their state under mu_, and callbacks are copied out and run with mu_ released.
 * Delays, the close count and the journal guard live in a separately shared Gate, because a stream
 * handle may be let go after the fake is destroyed.
 */
#pragma once
// Devices for recorder tests: scripted opens whose sinks the test feeds,
// two clocks stepped apart by hand, free bytes, other-app answers, route
// changes and tickers fired by hand.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "recordings/capture/devices.h"

namespace brindor::recordings::testing {

using capture::AudioSink;
using capture::LossCallback;
using capture::OpenError;
using capture::Opened;
using capture::OpenRequest;
using capture::Probe;

class FakeDevices final : public capture::Devices {
 public:
  struct Stream {
    OpenRequest request;
    AudioSink sink;
    LossCallback lost;
    // Set by the handle's deleter, on whichever thread lets go of it last.
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  };

  // An ordinary bounded wait of one hour, so a wait that is never released still ends.
  static constexpr std::chrono::milliseconds kForGood = std::chrono::hours(1);

  // The next opens of that stream take these times (kForGood: until released).
  void delay_opens(model::LiveStream stream, std::vector<std::chrono::milliseconds> delays) {
    std::lock_guard lock(mu_);
    // Each open takes one delay from the front, and opens run at once when the queue is empty.
    // With {0ms, 50ms} the first open goes straight through and the second waits 50 ms.
    for (auto d : delays) delays_[index(stream)].push_back(d);
  }
  // Every close from now on takes this long (kForGood: until released).
  void delay_closes(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    // A handle copies this value when its stream opens, so set it before the open whose close is
    // to be slow.
    close_delay_ = delay;
  }
  // Ends every wait of a delayed open or close.
  void release() {
    {
      std::lock_guard lock(gate_->mu);
      // The flag is never cleared, so later waits return immediately too. It is set under the
      // gate's mutex so that a waiter about to sleep can't miss the notification.
      gate_->released = true;
    }
    gate_->cv.notify_all();
  }
  void set_probe(Probe probe) {
    std::lock_guard lock(mu_);
    probe_ = std::move(probe);
  }
  size_t opens_of(model::LiveStream stream) {
    std::lock_guard lock(mu_);
    return opens_of_[index(stream)];
  }
  size_t closes() { return gate_->closes.load(); }

  // The next open of that stream fails with the error.
  void fail_next(model::LiveStream stream, OpenError error) {
    std::lock_guard lock(mu_);
    // One error is used up per open, oldest first. The failed open still counts in opens() and
    // opens_of(), but it leaves the slot's earlier stream in place and writes no "opened" line.
    failures_[index(stream)].push_back(std::move(error));
  }
  // Feeds a block of the last opened stream of that kind, stamped `t`.
  void feed(model::LiveStream stream, uint64_t t, const std::vector<int16_t>& pcm) {
    AudioSink sink;
    {
      std::lock_guard lock(mu_);
      // The sink is copied so that it runs without mu_. A sink that reads now_ns() would otherwise
      // lock the same mutex twice. Closing a stream doesn't empty its slot, so a test can also
      // feed a late block.
      sink = open_[index(stream)].sink;
    }
    if (sink) sink(t, pcm);
  }
  // The last opened stream of that kind reports its device lost.
  void lose(model::LiveStream stream, capture::Lost why) {
    LossCallback lost;
    {
      std::lock_guard lock(mu_);
      lost = open_[index(stream)].lost;
    }
    if (lost) lost(why);
  }
  bool closed(model::LiveStream stream) {
    std::lock_guard lock(mu_);
    // False before the first open, and false again after a reopen, since the new stream brings its
    // own flag.
    return open_[index(stream)].closed->load();
  }
  size_t opens() {
    std::lock_guard lock(mu_);
    return opens_;
  }
  void step(uint64_t ns, uint64_t extra_continuous = 0) {
    std::lock_guard lock(mu_);
    now_ += ns;
    // step(10, 5) moves now_ns() by 10 and continuous_ns() by 15.
    continuous_ += ns + extra_continuous;
  }
  void set_free(std::optional<uint64_t> bytes) {
    std::lock_guard lock(mu_);
    free_ = bytes;
  }
  void set_inputs(std::vector<model::InputRow> rows, std::string preferred) {
    std::lock_guard lock(mu_);
    inputs_ = std::move(rows);
    preferred_ = std::move(preferred);
  }
  void set_route(model::OutputRoute route) {
    std::vector<std::function<void(model::OutputRoute)>> watchers;
    {
      std::lock_guard lock(mu_);
      route_ = route;
      watchers = watchers_;
    }
    for (auto& w : watchers) w(route);
  }
  void set_others(capture::Playing playing) {
    std::lock_guard lock(mu_);
    others_ = playing;
  }
  // Calls every ticker whose handle is still held.
  void fire_tickers() {
    std::vector<std::function<void()>> ticks;
    {
      std::lock_guard lock(mu_);
      // Stop flags are read while collecting, so a tick that stops another ticker takes effect
      // from the next round.
      for (const auto& [stop, tick] : ticks_)
        if (!stop->load()) ticks.push_back(tick);
    }
    for (auto& t : ticks) t();
  }
  // Steps both clocks by one period and ticks, `n` times.
  void tick_for(size_t n, uint64_t period_ns = 250'000'000) {
    for (size_t i = 0; i < n; ++i) {
      // Time moves first, so a tick sees the new clock. Four ticks at the default period make one
      // second.
      step(period_ns);
      fire_tickers();
    }
  }
  // What the fake saw, in order: "open Output", "opened Output", "closed Output", ...
  std::vector<std::string> journal() {
    std::lock_guard lock(mu_);
    return journal_;
  }
  size_t others_asked() {
    std::lock_guard lock(mu_);
    return others_asked_;
  }
  const OpenRequest& last_request(model::LiveStream stream) {
    std::lock_guard lock(mu_);
    return open_[index(stream)].request;
  }

  std::expected<Opened, OpenError> open(const OpenRequest& request, AudioSink on_audio, LossCallback on_lost) override {
    std::optional<std::chrono::milliseconds> delay;
    const std::string stream_word = request.stream == model::LiveStream::Input ? "Input" : "Output";
    {
      std::lock_guard lock(mu_);
      journal_.push_back("open " + stream_word);
      auto& delays = delays_[index(request.stream)];
      if (!delays.empty()) {
        delay = delays.front();
        delays.pop_front();
      }
    }
    // Waits without mu_, so the test can go on using the fake meanwhile. During the wait the
    // journal already says "open", while the counts have not moved yet.
    if (delay) gate_->wait(*delay);
    std::lock_guard lock(mu_);
    ++opens_;
    ++opens_of_[index(request.stream)];
    auto& failures = failures_[index(request.stream)];
    if (!failures.empty()) {
      auto error = failures.front();
      failures.pop_front();
      return std::unexpected(error);
    }
    Stream s{request, std::move(on_audio), std::move(on_lost)};
    // The copy in the slot and the handle's deleter share this flag. A later open replaces the
    // slot, and the old handle then marks its own stream, not the new one.
    auto flag = s.closed;
    open_[index(request.stream)] = s;
    journal_.push_back("opened " + stream_word);
    Opened opened;
    if (request.target) opened.name = request.target->name;
    if (request.stream == model::LiveStream::Output) opened.probe = probe_;
    // A shared_ptr built with a deleter runs it even for a null pointer, once the last owner lets
    // go. The gate is captured by value to keep it alive, and `this` is touched only after the
    // alive check.
    opened.handle = std::shared_ptr<void>(nullptr, [this, flag, gate = gate_, delay = close_delay_, stream_word](void*) {
      if (delay.count() > 0) gate->wait(delay);
      flag->store(true);
      gate->closes.fetch_add(1);
      std::lock_guard lock(gate->journal_mu);
      // note() takes mu_ while journal_mu is held, so code holding mu_ must not wait for
      // journal_mu.
      if (gate->alive) note("closed " + stream_word);
    });
    return opened;
  }
  std::vector<model::InputRow> list_inputs(const std::vector<uint32_t>&) override {
    std::lock_guard lock(mu_);
    ++listings_;
    return inputs_;
  }
  size_t listings() {
    std::lock_guard lock(mu_);
    return listings_;
  }
  std::string preferred_input() override {
    std::lock_guard lock(mu_);
    return preferred_;
  }
  capture::Playing others_playing() override {
    std::lock_guard lock(mu_);
    ++others_asked_;
    return others_;
  }
  model::OutputRoute route() override {
    std::lock_guard lock(mu_);
    return route_;
  }
  std::unique_ptr<capture::RouteWatch> watch_route(std::function<void(model::OutputRoute)> on_change) override {
    std::lock_guard lock(mu_);
    watchers_.push_back(std::move(on_change));
    return std::make_unique<capture::RouteWatch>();
  }
  uint64_t now_ns() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  uint64_t continuous_ns() override {
    std::lock_guard lock(mu_);
    return continuous_;
  }
  std::optional<uint64_t> free_bytes(const std::filesystem::path&) override {
    std::lock_guard lock(mu_);
    return free_;
  }
  // The period is ignored: ticks come from fire_tickers() alone.
  std::unique_ptr<capture::Ticker> ticker(uint64_t, std::function<void()> on_tick) override {
    std::lock_guard lock(mu_);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    ticks_.emplace_back(stop, std::move(on_tick));
    return std::make_unique<capture::Ticker>(stop);
  }
  bool open_sound_settings(const std::string& url) override {
    std::lock_guard lock(mu_);
    settings_urls_.push_back(url);
    return opener_starts_;
  }
  // Whether the sound settings' opener starts, and the addresses it was given.
  void set_opener_starts(bool starts) {
    std::lock_guard lock(mu_);
    opener_starts_ = starts;
  }
  std::vector<std::string> settings_urls() {
    std::lock_guard lock(mu_);
    return settings_urls_;
  }

  ~FakeDevices() override {
    // Waits for a close that is writing its journal line, then makes later closes skip theirs. The
    // members are still intact here, because they are destroyed after this body.
    std::lock_guard lock(gate_->journal_mu);
    gate_->alive = false;
  }

 private:
  static size_t index(model::LiveStream s) { return s == model::LiveStream::Input ? 0 : 1; }
  void note(std::string line) {
    std::lock_guard lock(mu_);
    journal_.push_back(std::move(line));
  }
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::atomic<size_t> closes{0};
    std::mutex journal_mu;  // a late close may outlive the fake
    bool alive = true;
    void wait(std::chrono::milliseconds d) {
      std::unique_lock lock(mu);
      // The predicate covers both a release that came before the wait and a spurious wakeup.
      cv.wait_for(lock, d, [&] { return released; });
    }
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::array<std::deque<std::chrono::milliseconds>, 2> delays_;
  std::chrono::milliseconds close_delay_{0};
  Probe probe_;
  std::array<size_t, 2> opens_of_{};
  std::mutex mu_;
  bool opener_starts_ = true;
  std::vector<std::string> settings_urls_;
  std::array<Stream, 2> open_;
  std::array<std::deque<OpenError>, 2> failures_;
  size_t opens_ = 0;
  // The clocks start 4 s apart and step() never narrows the gap, so reading one for the other
  // gives a visibly different time.
  uint64_t now_ = 5'000'000'000;
  uint64_t continuous_ = 9'000'000'000;
  // Empty until set_free() is called, so free_bytes() has no answer by default.
  std::optional<uint64_t> free_;
  std::vector<model::InputRow> inputs_;
  std::string preferred_;
  model::OutputRoute route_ = model::OutputRoute::Headphones;
  std::vector<std::function<void(model::OutputRoute)>> watchers_;
  capture::Playing others_ = capture::Playing::No;
  std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, std::function<void()>>> ticks_;
  std::vector<std::string> journal_;
  size_t others_asked_ = 0;
  size_t listings_ = 0;
};

}  // namespace brindor::recordings::testing
