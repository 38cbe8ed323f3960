/*
 * Records the traffic of one mirrored take and can refuse on request, so a test can check where
 * the samples went. The start, handle and feed objects hold no state of their own beyond a shared
 * MirrorLog, which also carries the switches a test sets beforehand. A begin stores the pull
 * function and returns a handle; the handle's feed files chunks and boundaries under the log's
 * mutex; finish stores the end and the leftovers. The test plays the writer thread by calling
 * pull_once(), waits on the condition variable for begin and end, and then joins the chunks with
 * assemble().
 */
#pragma once
// A mirror that records what the audio thread gave it, and can be told to
// refuse: a stand-in for the take mirror's writer.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "audio/mirror_port.h"

namespace brindor::audio::testing {

struct MirrorLog {
  std::mutex mu;
  std::condition_variable cv;
  // What happened.
  int begins = 0;
  std::optional<std::string> device;
  uint32_t rate = 0;
  uint16_t channels = 0;
  MirrorPull pull;
  std::vector<MirrorChunk> pulled;  // through pull_once()
  std::vector<MirrorChunk> pushed;  // accepted by try_push
  std::vector<MirrorChunk> sent;    // accepted by send_samples
  std::vector<uint64_t> boundaries;
  std::vector<std::tuple<uint64_t, uint64_t, std::string>> dropped;
  std::optional<MirrorEnd> end;
  std::vector<MirrorChunk> leftovers;
  // How to behave.
  std::optional<std::string> begin_failure;
  bool queue_full = false;                 // try_push hands every chunk back
  std::optional<std::string> send_failure;  // send_samples and send_boundary fail

  // What the writer thread would do: one pull.
  std::optional<uint64_t> pull_once() {
    // The function is copied out under the lock and called without it. mu is not recursive, so a
    // pull that reached a feed method while it was held would deadlock.
    MirrorPull p;
    {
      std::lock_guard lock(mu);
      p = pull;
    }
    if (!p) return std::nullopt;
    MirrorChunk chunk;
    auto start = p(chunk.samples);
    if (!start) return std::nullopt;
    chunk.start = *start;
    std::lock_guard lock(mu);
    pulled.push_back(std::move(chunk));
    return start;
  }

  // Every sample that reached the mirror, by absolute index; false on a gap or overlap.
  bool assemble(std::vector<float>& out) {
    std::lock_guard lock(mu);
    // The map points into the four lists, so mu must stay held until the copy below is done.
    std::map<uint64_t, const MirrorChunk*> by_start;
    for (auto* list : {&pulled, &pushed, &sent, &leftovers}) {
      for (const auto& c : *list) {
        // An empty chunk has the same start as the real chunk after it, and would compete with it
        // for one map key.
        if (!c.samples.empty()) by_start[c.start] = &c;
      }
    }
    out.clear();
    for (const auto& [start, chunk] : by_start) {
      // Starts must equal the samples gathered so far: chunks of 160 at 0 and 80 at 160 give 240,
      // so a next start of 200 or 250 fails. On failure out keeps the part joined so far.
      if (start != out.size()) return false;
      out.insert(out.end(), chunk->samples.begin(), chunk->samples.end());
    }
    return true;
  }

  // The audio thread begins the mirror just after it acknowledges the start.
  bool wait_begun(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    // The predicate is tested before sleeping, so a begin that came earlier is not missed. A
    // refused begin counts too.
    return cv.wait_for(lock, timeout, [&] { return begins > 0; });
  }

  bool wait_end(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, timeout, [&] { return end.has_value(); });
  }
};

class TestFinished final : public FinishedMirror {};

class TestFeed final : public MirrorFeed {
 public:
  explicit TestFeed(std::shared_ptr<MirrorLog> log) : log_(std::move(log)) {}
  std::optional<MirrorChunk> try_push(MirrorChunk chunk) override {
    std::lock_guard lock(log_->mu);
    // Handing the chunk back leaves it with the caller; nullopt means it was taken.
    if (log_->queue_full) return chunk;
    log_->pushed.push_back(std::move(chunk));
    return std::nullopt;
  }
  std::optional<std::string> send_samples(MirrorChunk chunk, std::chrono::milliseconds) override {
    std::lock_guard lock(log_->mu);
    if (log_->send_failure) return log_->send_failure;
    log_->sent.push_back(std::move(chunk));
    return std::nullopt;
  }
  std::optional<std::string> send_boundary(uint64_t index, std::chrono::milliseconds) override {
    std::lock_guard lock(log_->mu);
    if (log_->send_failure) return log_->send_failure;
    log_->boundaries.push_back(index);
    return std::nullopt;
  }
  void note_dropped(uint64_t start, uint64_t count, std::string_view reason) override {
    std::lock_guard lock(log_->mu);
    log_->dropped.emplace_back(start, count, std::string(reason));
  }
  std::string session() const override { return "take-1"; }

 private:
  std::shared_ptr<MirrorLog> log_;
};

class TestHandle final : public MirrorHandle {
 public:
  explicit TestHandle(std::shared_ptr<MirrorLog> log) : log_(log), feed_(std::make_shared<TestFeed>(log)) {}
  std::shared_ptr<MirrorFeed> feed() override { return feed_; }
  std::unique_ptr<FinishedMirror> finish(std::vector<MirrorChunk> leftovers, MirrorEnd end) override {
    {
      std::lock_guard lock(log_->mu);
      log_->end = end;
      log_->leftovers = std::move(leftovers);
      // A later pull_once() answers nullopt, but one that has already copied the function can
      // still add its chunk.
      log_->pull = nullptr;  // the writer ends with the finish
    }
    log_->cv.notify_all();
    return std::make_unique<TestFinished>();
  }

 private:
  std::shared_ptr<MirrorLog> log_;
  std::shared_ptr<TestFeed> feed_;
};

class TestMirrorStart final : public MirrorStart {
 public:
  explicit TestMirrorStart(std::shared_ptr<MirrorLog> log) : log_(std::move(log)) {}
  std::expected<std::unique_ptr<MirrorHandle>, std::string> begin(std::optional<std::string> device, uint32_t rate,
                                                                  uint16_t channels, MirrorPull pull) override {
    std::unique_lock lock(log_->mu);
    ++log_->begins;
    // Waiters wake here but cannot go on until the lock is released, so after an accepted begin
    // they see the fields set below.
    log_->cv.notify_all();
    if (log_->begin_failure) return std::unexpected(*log_->begin_failure);
    log_->device = std::move(device);
    log_->rate = rate;
    log_->channels = channels;
    log_->pull = std::move(pull);
    return std::make_unique<TestHandle>(log_);
  }

 private:
  std::shared_ptr<MirrorLog> log_;
};

}  // namespace brindor::audio::testing
