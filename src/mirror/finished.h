#pragma once
// A mirror whose audio is complete, and what its owner does with it:
//
//   wait      join the writer and take its Report
//   retain    keep the pair as failed in the rescue store (its audio must not be lost)
//   discard   remove the pair from the in-flight store
//
// Each consumes the Finished. Dropping one without any of them leaves the
// writer to finish its close on its own (a cancel does this).
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "audio/mirror_port.h"
#include "mirror/meta.h"
#include "mirror/store_layout.h"
#include "util/thread.h"
#include "util/time.h"

namespace brindor::mirror {

// What a writer that closed its pair reports.
struct Report {
  MirrorMeta meta;  // the final meta
  uint64_t checkpoints = 0;
  uint64_t bytes = 0;
  uint64_t chunks = 0;  // non-empty writes
  std::chrono::nanoseconds busy{0};
  std::chrono::nanoseconds sync{0};
  std::optional<std::chrono::milliseconds> cpu;  // the writer thread's user + system time
};

using WriterResult = std::expected<Report, IoError>;

inline constexpr std::string_view kAlreadyWaited = "mirror already waited";
inline constexpr std::string_view kWriterPanicked = "mirror writer panicked";

class Finished final : public audio::FinishedMirror {
 public:
  // `outcome` is filled by the writer thread before it ends.
  Finished(StoreLayout spec, std::optional<util::JoinHandle> writer,
           std::shared_ptr<std::optional<WriterResult>> outcome);
  Finished(Finished&&) noexcept = default;
  Finished& operator=(Finished&&) noexcept = default;

  // The mirror of a capture's output, when it is a real one.
  static std::unique_ptr<Finished> from(std::unique_ptr<audio::FinishedMirror> mirror);

  const StoreLayout& spec() const { return spec_; }

  WriterResult wait() &&;
  // Answers the writer's Report with the final (failed) meta, or the writer's error.
  WriterResult retain(const util::Clock& clock = util::system_clock()) &&;
  WriterResult discard() &&;

 private:
  WriterResult join_writer();

  StoreLayout spec_;
  std::optional<util::JoinHandle> writer_;
  std::shared_ptr<std::optional<WriterResult>> outcome_;
};

}  // namespace brindor::mirror
