/*
 * Collects a capture's samples as floats and hands them out again by position. push_block()
 * measures a block and pushes it under the lock; make_room() retires a full `current` into `runs`
 * and goes on in `spare`, which top_up() replaces later from outside the callback. Readers address
 * the audio by absolute index, and subtracting `base` turns that into a position for copy_held().
 * The CaptureBuf methods take no lock themselves, so their callers hold `mu`.
 */
#include "audio/capture_buf.h"

#include <algorithm>
#include <cmath>

#include "util/log.h"

namespace brindor::audio {

namespace {

constexpr std::string_view kTarget = "brindor::audio";
// 16 MiB is 4,194,304 floats. A 30-second run at 48 kHz stereo takes 11,520,000 bytes and is
// touched in advance; with eight channels it takes 46,080,000 and is only reserved.
constexpr uint64_t kPrefaultBytes = 16ull << 20;
constexpr size_t kRunSlots = 64;      // 32 minutes of 30-second runs
// top_up() grows the list when fewer slots than this are free: with 64 slots that happens at 57
// runs, and the list goes to 128.
constexpr size_t kMinFreeSlots = 8;

constexpr float kI16Scale = 1.0f / 32768.0f;

// The range is -1.0 up to just under 1.0: -32768 gives -1.0, 16384 gives 0.5.
float to_float(int16_t v) { return static_cast<float>(v) * kI16Scale; }
float to_float(uint16_t v) { return static_cast<float>(int32_t(v) - 32768) * kI16Scale; }

template <class T, class Convert>
float level_of(std::span<const T> block, Convert convert) {
  // Avoids dividing zero by zero, which would send NaN as the level.
  if (block.empty()) return 0.0f;
  float sum = 0.0f;
  for (T v : block) {
    const float f = convert(v);
    sum += f * f;
  }
  return std::sqrt(sum / static_cast<float>(block.size()));
}

}  // namespace

std::vector<float> make_run(uint64_t room) {
  std::vector<float> run;
  run.reserve(room);
  if (room * sizeof(float) <= kPrefaultBytes) {
    // resize() writes zeros through the whole run, and clear() then drops the size but keeps the
    // capacity.
    run.resize(room);
    run.clear();
  }
  return run;
}

Runs make_run_list() {
  Runs runs;
  runs.reserve(kRunSlots);
  return runs;
}

// Both `current` and `spare` are allocated here, so the first change of run is already covered
// before any top_up().
CaptureBuf::CaptureBuf(uint64_t r, uint64_t c, uint64_t room, LevelSender lv, SilentSender si)
    : level(std::move(lv)),
      silent(std::move(si)),
      current(make_run(room)),
      runs(make_run_list()),
      rate(std::max<uint64_t>(r, 1)),
      channels(std::max<uint64_t>(c, 1)),
      run_room(room),
      spare(make_run(room)) {}

float block_level(std::span<const float> block) {
  return level_of(block, [](float v) { return v; });
}
float block_level(std::span<const int16_t> block) {
  return level_of(block, [](int16_t v) { return to_float(v); });
}
float block_level(std::span<const uint16_t> block) {
  return level_of(block, [](uint16_t v) { return to_float(v); });
}

// Makes `current` able to take n samples without growing. A block is not split across runs: with
// room for 100 and 95 held, a block of 10 retires the run at 95 and starts the next one.
void CaptureBuf::make_room(uint64_t n) {
  if (current.capacity() - current.size() >= n) return;
  const uint64_t room = std::max<uint64_t>(n, current.capacity());
  std::vector<float> next;
  if (spare.capacity() >= room) {
    // Leaves `spare` with no capacity, which is how top_up() notices that a new one is needed.
    next.swap(spare);
  } else {
    next.reserve(room);  // a block larger than a run, or no spare made yet
    ++unplanned_runs;
  }
  // An empty `current` is dropped instead of listed, as happens when the very first block is
  // larger than a run.
  if (!current.empty()) runs.push_back(std::move(current));
  current = std::move(next);
}

template <class T, class Convert>
void CaptureBuf::push_converted(std::span<const T> block, float block_level, Convert convert) {
  if (!first_sample_at) first_sample_at = std::chrono::steady_clock::now();
  if (level) level.try_send(block_level);
  const uint64_t n = block.size();
  make_room(n);
  total += n;
  const size_t at = current.size();
  current.resize(at + n);  // within capacity: no allocation
  float* out = current.data() + at;
  bool all_zero = true;
  for (size_t i = 0; i < n; ++i) {
    out[i] = convert(block[i]);
    all_zero &= out[i] == 0.0f;
  }
  // Heard is final: after the first sound neither the watch nor the zero count is consulted again.
  if (zero_state != ZeroState::Heard) observe_silence(all_zero, n);
}

void CaptureBuf::push(std::span<const float> block, float block_level) {
  push_converted(block, block_level, [](float v) { return v; });
}
void CaptureBuf::push(std::span<const int16_t> block, float block_level) {
  push_converted(block, block_level, [](int16_t v) { return to_float(v); });
}
void CaptureBuf::push(std::span<const uint16_t> block, float block_level) {
  push_converted(block, block_level, [](uint16_t v) { return to_float(v); });
}

void CaptureBuf::observe_silence(bool all_zero, uint64_t n) {
  if (watch) {
    watch->observe(*this, all_zero, n);
    return;
  }
  if (zero_state == ZeroState::Heard) return;
  if (all_zero) zero_samples += n;
  else zero_state = ZeroState::Heard;
}

uint64_t CaptureBuf::held() const {
  uint64_t n = current.size();
  for (const auto& r : runs) n += r.size();
  return n;
}

// Walks the runs with `pos` as the position of each run's first sample. With runs of 100 and 50,
// asking for [80, 120) takes 80 to 100 from the first and 0 to 20 from the second.
void CaptureBuf::copy_held(uint64_t from, uint64_t to, std::vector<float>& out) const {
  uint64_t pos = 0;
  auto take = [&](const std::vector<float>& run) {
    const uint64_t end = pos + run.size();
    if (end > from && pos < to) {
      const uint64_t a = std::max(from, pos) - pos;
      const uint64_t b = std::min(to, end) - pos;
      out.insert(out.end(), run.begin() + static_cast<ptrdiff_t>(a), run.begin() + static_cast<ptrdiff_t>(b));
    }
    pos = end;
  };
  for (const auto& r : runs) {
    if (pos >= to) return;
    take(r);
  }
  if (pos < to) take(current);
}

std::optional<uint64_t> CaptureBuf::drain_mirror(std::vector<float>& out) {
  // Samples below `base` are no longer held. If the mirror got up to 100 and `base` is now 300,
  // the pull resumes at 300, and the returned index lets the receiver see the gap.
  const uint64_t start = std::max(mirror_sent, base);
  const uint64_t end = std::min({total, start + kMirrorPullMax, base + held()});
  if (start >= end) return std::nullopt;
  copy_held(start - base, end - base, out);
  mirror_sent = end;
  return start;
}

std::vector<MirrorChunk> CaptureBuf::flush_mirror() {
  std::vector<MirrorChunk> leftovers;
  if (!mirror) return leftovers;
  while (true) {
    MirrorChunk chunk;
    const uint64_t from = std::max(mirror_sent, base);
    const uint64_t limit = std::min(total, base + held());
    if (from >= limit) break;
    chunk.samples.reserve(std::min(limit - from, kMirrorPullMax));
    auto start = drain_mirror(chunk.samples);
    if (!start) break;
    chunk.start = *start;
    // drain_mirror() has already moved mirror_sent past this chunk, so a chunk handed back is not
    // drained again; the caller gets it through the leftovers.
    if (auto back = mirror->try_push(std::move(chunk))) leftovers.push_back(std::move(*back));
  }
  return leftovers;
}

void note_stream_error(CaptureBuf& buf, std::string_view error) {
  util::log::error(kTarget, "audio stream error: {}", error);
  std::lock_guard lock(buf.mu);
  if (buf.stream_error) return;
  buf.stream_error = std::string(error);
  if (buf.silent) buf.silent.try_send(std::monostate{});
}

void push_block(CaptureBuf& buf, const platform::InputBlock& block) {
  using platform::SampleFormat;
  switch (block.format) {
    case SampleFormat::F32: {
      auto s = block.as<float>();
      // Measured before locking, so the other users of the buffer do not wait for it.
      const float lv = block_level(s);
      std::lock_guard lock(buf.mu);
      buf.push(s, lv);
      return;
    }
    case SampleFormat::I16: {
      auto s = block.as<int16_t>();
      const float lv = block_level(s);
      std::lock_guard lock(buf.mu);
      buf.push(s, lv);
      return;
    }
    case SampleFormat::U16: {
      auto s = block.as<uint16_t>();
      const float lv = block_level(s);
      std::lock_guard lock(buf.mu);
      buf.push(s, lv);
      return;
    }
    default: return;
  }
}

void top_up(CaptureBuf& buf) {
  bool need_spare = false;
  size_t slots = 0;
  uint64_t room = 0;
  {
    std::lock_guard lock(buf.mu);
    if (buf.finished) return;
    room = buf.run_room;
    need_spare = buf.spare.capacity() < room;
    if (buf.runs.capacity() - buf.runs.size() < kMinFreeSlots) slots = std::max(kRunSlots, buf.runs.capacity() * 2);
  }
  if (need_spare) {
    // Allocated between two locked sections so the callback is not held up meanwhile. The need is
    // checked again afterwards, as the buffer may have changed. `fresh` is declared before the
    // lock, so what it holds after the swap is freed once the lock is gone.
    std::vector<float> fresh = make_run(room);
    std::lock_guard lock(buf.mu);
    if (buf.spare.capacity() < room) buf.spare.swap(fresh);
  }
  if (slots > 0) {
    Runs bigger;
    bigger.reserve(slots);
    std::lock_guard lock(buf.mu);
    if (buf.runs.capacity() < slots) {
      // Moves the vectors, not their samples. The list is shorter than `slots` here, so the
      // push_backs stay within the reserved room and do not allocate under the lock.
      for (auto& r : buf.runs) bigger.push_back(std::move(r));
      buf.runs.swap(bigger);
    }
  }
  // The old spare and the old run list are freed here, outside the lock.
}

MirrorPull attach_mirror(std::shared_ptr<CaptureBuf> buf) {
  return [buf = std::move(buf)](std::vector<float>& out) -> std::optional<uint64_t> {
    std::lock_guard lock(buf->mu);
    // A finished capture answers the same as one with nothing new.
    if (buf->finished) return std::nullopt;
    return buf->drain_mirror(out);
  };
}

}  // namespace brindor::audio
