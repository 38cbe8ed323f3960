#pragma once
// Devices for recorder tests: scripted opens whose sinks the test feeds,
// two clocks stepped apart by hand, free bytes, other-app answers, route
// changes and tickers fired by hand.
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
    std::shared_ptr<bool> closed = std::make_shared<bool>(false);
  };

  static constexpr std::chrono::milliseconds kForGood = std::chrono::hours(1);

  // The next opens of that stream take these times (kForGood: until released).
  void delay_opens(model::LiveStream stream, std::vector<std::chrono::milliseconds> delays) {
    std::lock_guard lock(mu_);
    for (auto d : delays) delays_[index(stream)].push_back(d);
  }
  // Every close from now on takes this long (kForGood: until released).
  void delay_closes(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    close_delay_ = delay;
  }
  // Ends every wait of a delayed open or close.
  void release() {
    {
      std::lock_guard lock(gate_->mu);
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
    failures_[index(stream)].push_back(std::move(error));
  }
  // Feeds a block of the last opened stream of that kind, stamped `t`.
  void feed(model::LiveStream stream, uint64_t t, const std::vector<int16_t>& pcm) {
    AudioSink sink;
    {
      std::lock_guard lock(mu_);
      sink = open_[index(stream)].sink;
    }
    if (sink) sink(t, pcm);
  }
  bool closed(model::LiveStream stream) {
    std::lock_guard lock(mu_);
    return *open_[index(stream)].closed;
  }
  size_t opens() {
    std::lock_guard lock(mu_);
    return opens_;
  }
  void step(uint64_t ns, uint64_t extra_continuous = 0) {
    std::lock_guard lock(mu_);
    now_ += ns;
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
  void fire_tickers() {
    std::vector<std::function<void()>> ticks;
    {
      std::lock_guard lock(mu_);
      ticks = ticks_;
    }
    for (auto& t : ticks) t();
  }
  const OpenRequest& last_request(model::LiveStream stream) {
    std::lock_guard lock(mu_);
    return open_[index(stream)].request;
  }

  std::expected<Opened, OpenError> open(const OpenRequest& request, AudioSink on_audio, LossCallback on_lost) override {
    std::optional<std::chrono::milliseconds> delay;
    {
      std::lock_guard lock(mu_);
      auto& delays = delays_[index(request.stream)];
      if (!delays.empty()) {
        delay = delays.front();
        delays.pop_front();
      }
    }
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
    auto flag = s.closed;
    open_[index(request.stream)] = s;
    Opened opened;
    if (request.target) opened.name = request.target->name;
    if (request.stream == model::LiveStream::Output) opened.probe = probe_;
    opened.handle = std::shared_ptr<void>(nullptr, [flag, gate = gate_, delay = close_delay_](void*) {
      if (delay.count() > 0) gate->wait(delay);
      *flag = true;
      gate->closes.fetch_add(1);
    });
    return opened;
  }
  std::vector<model::InputRow> list_inputs(const std::vector<uint32_t>&) override {
    std::lock_guard lock(mu_);
    return inputs_;
  }
  std::string preferred_input() override {
    std::lock_guard lock(mu_);
    return preferred_;
  }
  capture::Playing others_playing() override {
    std::lock_guard lock(mu_);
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
  std::unique_ptr<capture::Ticker> ticker(uint64_t, std::function<void()> on_tick) override {
    std::lock_guard lock(mu_);
    ticks_.push_back(std::move(on_tick));
    return std::make_unique<capture::Ticker>(std::make_shared<std::atomic<bool>>(false));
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

 private:
  static size_t index(model::LiveStream s) { return s == model::LiveStream::Input ? 0 : 1; }
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::atomic<size_t> closes{0};
    void wait(std::chrono::milliseconds d) {
      std::unique_lock lock(mu);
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
  uint64_t now_ = 5'000'000'000;
  uint64_t continuous_ = 9'000'000'000;
  std::optional<uint64_t> free_;
  std::vector<model::InputRow> inputs_;
  std::string preferred_;
  model::OutputRoute route_ = model::OutputRoute::Headphones;
  std::vector<std::function<void(model::OutputRoute)>> watchers_;
  capture::Playing others_ = capture::Playing::No;
  std::vector<std::function<void()>> ticks_;
};

}  // namespace brindor::recordings::testing
