/*
 * Plays queued steps and an optional looping signal through stream callbacks, with one thread per
 * played stream. Test calls append steps to a device's script; the stream that owns the script
 * pops them, calls back with the lock dropped, then counts them as handled, which is what
 * wait_drained watches. A stream is built, which adds its record, then played, which takes over
 * the script; its destructor stops and joins the thread. Host and streams share one State through
 * a shared_ptr, so a stream can outlive the host object.
 */
#include "platform/sim/sim_audio_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "util/thread.h"

namespace brindor::platform::sim {

namespace {

constexpr std::string_view kUnknownDevice = "the device is not available";
constexpr std::string_view kInputThreadName = "sim-audio-input";

// The kind decides which fields count: Block uses format, bytes and samples, Error uses text,
// Pause uses gap, Disconnect none.
struct SimStep {
  enum class Kind { Block, Error, Disconnect, Pause };
  Kind kind = Kind::Block;
  SampleFormat format = SampleFormat::F32;
  std::vector<uint8_t> bytes;
  size_t samples = 0;
  std::string text;
  std::chrono::milliseconds gap{0};
};

// queued and handled only grow; their difference is the number of steps waiting or in progress.
// Scripts are made on first use, even for an id with no device, and are not erased with the
// device.
struct DeviceScript {
  std::deque<SimStep> steps;
  uint64_t queued = 0;
  uint64_t handled = 0;
  uint64_t active_stream = 0;  // serial of the stream that played last; 0 for none
  std::optional<SimLiveSignal> live;
};

template <class T>
std::vector<uint8_t> to_bytes(const std::vector<T>& samples) {
  std::vector<uint8_t> bytes(samples.size() * sizeof(T));
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

bool live_supported(SampleFormat f) {
  return f == SampleFormat::F32 || f == SampleFormat::I16 || f == SampleFormat::U16;
}

// One block of the live loop in the stream's format, continuing at *pos.
std::vector<uint8_t> live_block(const SimLiveSignal& live, const StreamConfig& config, size_t* pos) {
  // Counts interleaved samples, not frames: 480 stereo frames take 960 values from the loop. Zero
  // channels count as one.
  const size_t n = live.block_frames * std::max<size_t>(config.channels, 1);
  std::vector<uint8_t> bytes(n * sample_format_bytes(config.sample_format));
  for (size_t i = 0; i < n; ++i) {
    // An empty loop gives silence; without the checks here and below it would be indexed and used
    // as a zero divisor.
    const float v = live.loop.empty() ? 0.0f : live.loop[*pos];
    if (!live.loop.empty()) *pos = (*pos + 1) % live.loop.size();
    const float c = std::clamp(v, -1.0f, 1.0f);
    if (config.sample_format == SampleFormat::F32) {
      std::memcpy(bytes.data() + 4 * i, &v, 4);
    } else {
      // 1.0 becomes 32767 and -1.0 becomes -32767; the clamp keeps louder input from overflowing
      // the cast. F32 above passes the value on unclamped.
      const int16_t s = static_cast<int16_t>(std::lround(c * 32767.0f));
      // U16 puts silence at 32768, so -32767 becomes 1 and 32767 becomes 65535. For I16 the cast
      // keeps the bit pattern.
      const uint16_t out = config.sample_format == SampleFormat::U16 ? static_cast<uint16_t>(int32_t(s) + 32768)
                                                                     : static_cast<uint16_t>(s);
      std::memcpy(bytes.data() + 2 * i, &out, 2);
    }
  }
  return bytes;
}

}  // namespace

// One condition variable serves waiters with different conditions (input threads, stalled calls,
// the wait_ methods), so a change must be followed by notify_all; notify_one could wake the wrong
// one.
struct SimAudioHost::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<SimInputDevice> devices;  // enumeration order
  std::optional<AudioDeviceId> default_id;
  std::map<AudioDeviceId, DeviceScript> scripts;
  std::vector<SimStreamRecord> records;
  // Starts at 1 because 0 in active_stream means no stream.
  uint64_t next_serial = 1;
  std::map<uint64_t, DeviceChangeListener> listeners;
  uint64_t next_listener = 1;
  bool refuse_listeners = false;
  bool listings_stalled = false;
  bool play_stalled = false;
  uint64_t listings = 0;

  // Calls copies of the listeners after dropping the lock, so a listener may call back into the
  // host without deadlocking. The caller must not hold mu.
  void tell(DeviceChange change) {
    std::vector<DeviceChangeListener> copy;
    {
      std::lock_guard lock(mu);
      for (const auto& [token, l] : listeners) copy.push_back(l);
    }
    for (const auto& l : copy) l(change);
  }

  // The caller holds mu, and the pointer is good only until it lets go: add_input and remove_input
  // can move the elements.
  const SimInputDevice* find_locked(AudioDeviceId id) const {
    for (const auto& d : devices) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }

  void enqueue(AudioDeviceId id, SimStep step) {
    {
      std::lock_guard lock(mu);
      auto& script = scripts[id];
      script.steps.push_back(std::move(step));
      ++script.queued;
    }
    cv.notify_all();
  }
};

namespace {

// Owns its device's script while active_stream equals serial_. A later play() on the same device
// by another stream takes the script over, and the earlier stream does not get it back when that
// one is destroyed.
class SimInputStream final : public InputStream {
 public:
  SimInputStream(std::shared_ptr<SimAudioHost::State> state, AudioDeviceId device, StreamConfig config,
                 std::optional<std::string> play_error, InputDataCallback on_data, InputErrorCallback on_error,
                 uint64_t serial, size_t record)
      : state_(std::move(state)),
        device_(device),
        config_(config),
        play_error_(std::move(play_error)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        serial_(serial),
        record_(record) {}

  // Must not run inside one of the stream's own callbacks, since the input thread would then join
  // itself.
  ~SimInputStream() override {
    {
      std::lock_guard lock(state_->mu);
      // Set under the lock so that the input thread cannot miss it between testing stop_ and going
      // to sleep. The lock is dropped before the join because run() needs it to finish.
      stop_ = true;
    }
    state_->cv.notify_all();
    thread_.join();
    std::lock_guard lock(state_->mu);
    state_->records[record_].released = true;
    auto& script = state_->scripts[device_];
    // Clears only its own claim: if stream 1 played and then stream 2, destroying 1 leaves
    // active_stream at 2.
    if (script.active_stream == serial_) script.active_stream = 0;
    state_->cv.notify_all();
  }

  std::expected<void, std::string> play() override {
    // The error was copied when the stream was built, so replacing the device later does not
    // change it. It is answered even while play is stalled.
    if (play_error_) return std::unexpected(*play_error_);
    {
      std::unique_lock lock(state_->mu);
      state_->cv.wait(lock, [&] { return !state_->play_stalled; });
      // A repeated play() on a started stream succeeds and does nothing; it does not reclaim the
      // script.
      if (thread_.joinable()) return {};
      // Claimed before the thread starts, so its first pass already finds itself the owner and
      // takes the steps queued earlier.
      state_->scripts[device_].active_stream = serial_;
      state_->records[record_].played = true;
    }
    auto thread = util::spawn_named(std::string(kInputThreadName), [this] { run(); });
    if (!thread) return std::unexpected(thread.error().message);
    thread_ = std::move(*thread);
    state_->cv.notify_all();
    return {};
  }

 private:
  // Called without the lock. A block points into step.bytes, so the data lasts only as long as the
  // callback.
  void deliver(const SimStep& step) {
    switch (step.kind) {
      case SimStep::Kind::Block:
        on_data_(InputBlock{step.format, step.bytes.data(), step.samples});
        break;
      case SimStep::Kind::Error: on_error_(step.text); break;
      case SimStep::Kind::Disconnect: on_error_(SimAudioHost::kDisconnectText); break;
      case SimStep::Kind::Pause: break;
    }
  }

  // Frames over rate: 480 frames at 48000 last 10 ms. A rate of 0 counts as 1 to avoid dividing by
  // zero.
  std::chrono::steady_clock::duration live_period(const SimLiveSignal& live) const {
    const double secs = double(live.block_frames) / double(std::max<uint32_t>(config_.sample_rate, 1));
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(secs));
  }

  // Each pass picks one thing in order: a scripted step, a live block, or sleep. The lock is held
  // throughout except during callbacks.
  void run() {
    std::unique_lock lock(state_->mu);
    // The reference survives the unlocked stretches because map nodes stay put and scripts are not
    // erased.
    auto& script = state_->scripts[device_];
    auto next_live = std::chrono::steady_clock::now();
    size_t live_pos = 0;
    while (!stop_) {
      // Worked out anew on each pass, as another stream may take the script whenever the lock is
      // free.
      const bool mine = script.active_stream == serial_;
      if (mine && !script.steps.empty()) {
        SimStep step = std::move(script.steps.front());
        script.steps.pop_front();
        // After a disconnect, steps are still popped and counted as handled, so wait_drained does
        // not time out on them.
        if (!dead_) {
          if (step.kind == SimStep::Kind::Pause) {
            // Newly queued steps wake this wait but do not shorten it; only stop_ does. Live
            // blocks are held back too.
            state_->cv.wait_for(lock, step.gap, [&] { return stop_; });
          } else {
            // Unlocked so that the callback can use the host, for example to queue another step.
            lock.unlock();
            deliver(step);
            lock.lock();
            // Looked up after relocking, because a stream built meanwhile may have reallocated
            // records.
            auto& rec = state_->records[record_];
            if (step.kind == SimStep::Kind::Block) ++rec.blocks_delivered;
            else ++rec.errors_delivered;
          }
          if (step.kind == SimStep::Kind::Disconnect) dead_ = true;
        }
        // Counted after the callback has returned, so a drained script means its callbacks are
        // finished, not just begun.
        ++script.handled;
        // Restarts the live clock, so time spent on the script is not made up with a burst of live
        // blocks.
        next_live = std::chrono::steady_clock::now();
        state_->cv.notify_all();
        continue;
      }
      if (mine && !dead_ && script.live && live_supported(config_.sample_format)) {
        if (std::chrono::steady_clock::now() >= next_live) {
          const SimLiveSignal live = *script.live;
          // Steps from the due time, not from now, so delays do not add up: with a 10 ms period, a
          // block due at 10 and sent at 13 is still followed by one due at 20.
          next_live += live_period(live);
          std::vector<uint8_t> bytes = live_block(live, config_, &live_pos);
          const size_t samples = bytes.size() / sample_format_bytes(config_.sample_format);
          lock.unlock();
          on_data_(InputBlock{config_.sample_format, bytes.data(), samples});
          lock.lock();
          ++state_->records[record_].blocks_delivered;
          continue;
        }
        // Ends at the due time or on a notification; the next pass then puts a newly queued step
        // ahead of the live block.
        state_->cv.wait_until(lock, next_live);
        continue;
      }
      // Needs no predicate, since the loop tests everything again under the lock, spurious wakeups
      // included.
      state_->cv.wait(lock);
    }
  }

  std::shared_ptr<SimAudioHost::State> state_;
  AudioDeviceId device_;
  StreamConfig config_;
  std::optional<std::string> play_error_;
  InputDataCallback on_data_;
  InputErrorCallback on_error_;
  uint64_t serial_;
  // An index into State::records; it stays valid because records are only appended.
  size_t record_;
  bool stop_ = false;  // under state_->mu
  bool dead_ = false;  // input thread only
  util::JoinHandle thread_;
};

}  // namespace

SimAudioHost::SimAudioHost() : state_(std::make_shared<State>()) {}
SimAudioHost::~SimAudioHost() = default;

void SimAudioHost::add_input(SimInputDevice device) {
  {
    std::lock_guard lock(state_->mu);
    auto it = std::find_if(state_->devices.begin(), state_->devices.end(),
                           [&](const SimInputDevice& d) { return d.id == device.id; });
    // Replacing in place keeps the enumeration order. The script and live signal are stored by id
    // and stay as they are.
    if (it != state_->devices.end()) *it = std::move(device);
    else state_->devices.push_back(std::move(device));
  }
  state_->tell(DeviceChange::DeviceList);
}

void SimAudioHost::remove_input(AudioDeviceId id) {
  bool playing = false;
  {
    std::lock_guard lock(state_->mu);
    std::erase_if(state_->devices, [&](const SimInputDevice& d) { return d.id == id; });
    if (state_->default_id == id) state_->default_id.reset();
    // Without a playing stream no disconnect is queued; it would wait in the script and hit the
    // next stream played on this id.
    playing = state_->scripts[id].active_stream != 0;
  }
  // Joins the end of the script, so the stream still gets the steps queued before it. Must follow
  // the unlock, as enqueue takes mu.
  if (playing) disconnect(id);
  state_->tell(DeviceChange::DeviceList);
}

void SimAudioHost::set_default_input(std::optional<AudioDeviceId> id) {
  {
    std::lock_guard lock(state_->mu);
    // The id need not exist: default_input_device answers nothing until a device with that id is
    // added.
    state_->default_id = id;
  }
  state_->tell(DeviceChange::DefaultInput);
}

void SimAudioHost::notify(DeviceChange change) { state_->tell(change); }

void SimAudioHost::stall_listings(bool stalled) {
  {
    std::lock_guard lock(state_->mu);
    state_->listings_stalled = stalled;
  }
  state_->cv.notify_all();
}

void SimAudioHost::stall_play(bool stalled) {
  {
    std::lock_guard lock(state_->mu);
    state_->play_stalled = stalled;
  }
  state_->cv.notify_all();
}

void SimAudioHost::refuse_listeners(bool refused) {
  std::lock_guard lock(state_->mu);
  // Affects later registrations only; listeners already added keep getting notices.
  state_->refuse_listeners = refused;
}

size_t SimAudioHost::listener_count() const {
  std::lock_guard lock(state_->mu);
  return state_->listeners.size();
}

uint64_t SimAudioHost::listings() const {
  std::lock_guard lock(state_->mu);
  return state_->listings;
}

std::optional<uint64_t> SimAudioHost::add_device_listener(DeviceChangeListener listener) {
  std::lock_guard lock(state_->mu);
  if (state_->refuse_listeners) return std::nullopt;
  const uint64_t token = state_->next_listener++;
  state_->listeners.emplace(token, std::move(listener));
  return token;
}

// An unknown token is ignored. A notice that tell() has already copied can still reach the
// listener after this returns.
void SimAudioHost::remove_device_listener(uint64_t token) {
  std::lock_guard lock(state_->mu);
  state_->listeners.erase(token);
}

void SimAudioHost::set_live_signal(AudioDeviceId id, std::optional<SimLiveSignal> signal) {
  {
    std::lock_guard lock(state_->mu);
    state_->scripts[id].live = std::move(signal);
  }
  // Wakes an idle input thread, which otherwise sleeps with no deadline and would not see the new
  // signal.
  state_->cv.notify_all();
}

void SimAudioHost::feed(AudioDeviceId id, std::vector<float> block) {
  feed_raw(id, SampleFormat::F32, to_bytes(block));
}
void SimAudioHost::feed(AudioDeviceId id, std::vector<int16_t> block) {
  feed_raw(id, SampleFormat::I16, to_bytes(block));
}
void SimAudioHost::feed(AudioDeviceId id, std::vector<uint16_t> block) {
  feed_raw(id, SampleFormat::U16, to_bytes(block));
}

void SimAudioHost::feed_raw(AudioDeviceId id, SampleFormat format, std::vector<uint8_t> bytes) {
  SimStep step;
  step.kind = SimStep::Kind::Block;
  step.format = format;
  // Counts values over all channels: 882 int16 values are 1764 bytes and give 882 samples, or 441
  // stereo frames. Taken before bytes is moved away; the format is not compared with the stream's.
  step.samples = bytes.size() / sample_format_bytes(format);
  step.bytes = std::move(bytes);
  state_->enqueue(id, std::move(step));
}

void SimAudioHost::fail(AudioDeviceId id, std::string error) {
  SimStep step;
  step.kind = SimStep::Kind::Error;
  step.text = std::move(error);
  state_->enqueue(id, std::move(step));
}

void SimAudioHost::disconnect(AudioDeviceId id) {
  SimStep step;
  step.kind = SimStep::Kind::Disconnect;
  state_->enqueue(id, std::move(step));
}

void SimAudioHost::pause(AudioDeviceId id, std::chrono::milliseconds gap) {
  SimStep step;
  step.kind = SimStep::Kind::Pause;
  step.gap = gap;
  state_->enqueue(id, std::move(step));
}

bool SimAudioHost::wait_drained(AudioDeviceId id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  auto& script = state_->scripts[id];
  // Fixed on entry, so later steps do not prolong the wait: with 5 queued and 3 handled it ends at
  // 5, even if 8 are queued by then. With no stream playing, waiting steps run into the timeout.
  const uint64_t target = script.queued;
  return state_->cv.wait_for(lock, timeout, [&] { return script.handled >= target; });
}

bool SimAudioHost::wait_playing(AudioDeviceId id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  auto& script = state_->scripts[id];
  // A stream that got a disconnect still counts as playing until it is destroyed.
  return state_->cv.wait_for(lock, timeout, [&] { return script.active_stream != 0; });
}

std::vector<SimStreamRecord> SimAudioHost::streams() const {
  std::lock_guard lock(state_->mu);
  return state_->records;
}

size_t SimAudioHost::open_streams() const {
  std::lock_guard lock(state_->mu);
  return static_cast<size_t>(std::count_if(state_->records.begin(), state_->records.end(),
                                           [](const SimStreamRecord& r) { return !r.released; }));
}

std::vector<AudioDeviceId> SimAudioHost::input_devices() {
  std::unique_lock lock(state_->mu);
  // Counted before the stall, so a test can see that a call has arrived while it is held. The
  // devices are read after it, as they are on release.
  ++state_->listings;
  state_->cv.wait(lock, [&] { return !state_->listings_stalled; });
  std::vector<AudioDeviceId> ids;
  for (const auto& d : state_->devices) ids.push_back(d.id);
  return ids;
}

std::optional<AudioDeviceId> SimAudioHost::default_input_device() {
  std::lock_guard lock(state_->mu);
  if (!state_->default_id || !state_->find_locked(*state_->default_id)) return std::nullopt;
  return state_->default_id;
}

std::optional<std::string> SimAudioHost::device_name(AudioDeviceId device) {
  std::lock_guard lock(state_->mu);
  const auto* d = state_->find_locked(device);
  // Nothing can mean an unknown device as well as an unreadable name.
  return d ? d->name : std::nullopt;
}

std::optional<uint32_t> SimAudioHost::transport_type(AudioDeviceId device) {
  std::lock_guard lock(state_->mu);
  const auto* d = state_->find_locked(device);
  return d ? d->transport : std::nullopt;
}

std::expected<StreamConfig, std::string> SimAudioHost::default_input_config(AudioDeviceId device) {
  std::lock_guard lock(state_->mu);
  const auto* d = state_->find_locked(device);
  if (!d) return std::unexpected(std::string(kUnknownDevice));
  // The stored config may itself hold an error, which is passed on as it is.
  return d->config;
}

std::expected<std::unique_ptr<InputStream>, std::string> SimAudioHost::build_input_stream(
    AudioDeviceId device, const StreamConfig& config, InputDataCallback on_data, InputErrorCallback on_error) {
  std::lock_guard lock(state_->mu);
  const auto* d = state_->find_locked(device);
  if (!d) return std::unexpected(std::string(kUnknownDevice));
  if (d->build_error) return std::unexpected(*d->build_error);
  // Failed builds return before this point, so they use up no serial and leave no record.
  const uint64_t serial = state_->next_serial++;
  state_->records.push_back(SimStreamRecord{.device = device, .config = config});
  return std::make_unique<SimInputStream>(state_, device, config, d->play_error, std::move(on_data),
                                          std::move(on_error), serial, state_->records.size() - 1);
}

// Sets up the device and its signal before the host is handed out, so no listener sees these
// changes.
std::unique_ptr<SimAudioHost> make_sim_audio_host() {
  constexpr AudioDeviceId kMicId = 1;
  constexpr uint32_t kRate = 48000;
  auto host = std::make_unique<SimAudioHost>();
  host->add_input({.id = kMicId, .name = "Sim Microphone", .transport = kTransportBuiltIn,
                   .config = StreamConfig{kRate, 1, SampleFormat::F32}});
  host->set_default_input(kMicId);
  // One second of deterministic noise about 60 dB below full scale.
  SimLiveSignal floor{.loop = std::vector<float>(kRate), .block_frames = kRate / 100};
  uint32_t seed = 0x9e3779b9u;
  for (float& v : floor.loop) {
    // Unsigned arithmetic wraps, and the fixed start value makes the noise the same on every run.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly and scale to 0 up to but not including 1; shifted and
    // scaled, the value lies between -0.001 and 0.001.
    v = (float(seed >> 8) / float(1u << 24) - 0.5f) * 0.002f;
  }
  host->set_live_signal(kMicId, std::move(floor));
  return host;
}

}  // namespace brindor::platform::sim
