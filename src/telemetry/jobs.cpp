/*
 * Applies one worker job at a time to the locked store and the queue of events waiting to be sent.
 * apply_job visits the job with Apply, whose overloads check the switch or the install id first
 * and then take one of two paths. Figures are merged into today's bucket and the store is written;
 * reports and ready events are pushed straight onto the queue. The Pass job links the two, turning
 * what the store still holds into queue entries and skipping those already queued, so it can run
 * repeatedly. Counts saturate instead of wrapping, and row lists are capped per day.
 */
#include "telemetry/jobs.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

#include "core/language.h"
#include "telemetry/perf_sample.h"
#include "telemetry/protocol.h"

namespace brindor::telemetry {
namespace {

// Saturates at UINT32_MAX. The inner min keeps the 64-bit sum itself from wrapping: for a = 5 and
// b = UINT64_MAX, b is first cut to 4294967295, the sum is 4294967300, and the result is
// 4294967295.
uint32_t add_u32(uint32_t a, uint64_t b) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a} + std::min<uint64_t>(b, UINT32_MAX), UINT32_MAX));
}

// Clamping a first keeps kCounterCeiling - a from going below zero, and comparing b with that
// remainder avoids a sum that could wrap.
uint64_t add_counter(uint64_t a, uint64_t b) {
  a = std::min(a, kCounterCeiling);
  return b >= kCounterCeiling - a ? kCounterCeiling : a + b;
}

// Free text is replaced by the unknown word unless it is on the list, so only a fixed vocabulary
// reaches a row.
std::string kept_word(const std::string& word, std::initializer_list<std::string_view> known) {
  return std::ranges::find(known, word) != known.end() ? word : std::string(unknown_string());
}

// Copies the figures and narrows the text: state words, the model key and the language setting
// each pass through a reduction before they are stored. An empty language setting, which is also
// what the handler leaves when usage is off, stays empty and is not bucketed.
Perf perf_row(const PerfSample& s, DictationResult result, const std::string& tier) {
  Perf p;
  p.outcome = std::string(dictation_result_word(result));
  p.audio_s = s.audio_s;
  p.chars = s.chars;
  p.backend_ms = s.backend_ms;
  p.audio_stop_ms = s.audio_stop_ms;
  p.prepare_ms = s.prepare_ms;
  p.ready_wait_ms = s.ready_wait_ms;
  p.transcribe_wall_ms = s.transcribe_wall_ms;
  p.text_to_paste_ms = s.text_to_paste_ms;
  p.stop_to_outcome_ms = s.stop_to_outcome_ms;
  p.stop_to_paste_ms = s.stop_to_paste_ms;
  p.model_state = kept_word(s.model_state, {"cold", "cloud", "resident"});
  p.memory_pressure = kept_word(s.memory_pressure, {"normal", "warning", "critical"});
  p.tier = tier;
  p.app_footprint_peak_mb = s.app_footprint_peak_mb;
  p.app_footprint_mean_mb = s.app_footprint_mean_mb;
  p.sidecar_footprint_peak_mb = s.sidecar_footprint_peak_mb;
  p.sidecar_footprint_mean_mb = s.sidecar_footprint_mean_mb;
  p.footprint_samples = s.footprint_samples;
  p.model_key = bounded_model_key(s.model_key);
  p.language_setting = s.language_setting.empty() ? std::string() : core::language::telemetry_bucket(s.language_setting);
  return p;
}

// One job against the locked store.
class Apply {
 public:
  Apply(Telemetry& t, Store& store, std::deque<Pending>& queue, std::string today)
      : t_(t), s_(store), queue_(queue), today_(std::move(today)) {}

  // A dictation without a sample still opens today's bucket and updates its backend and tier, but
  // adds no performance row.
  void operator()(DictationOutcome& job) {
    if (!s_.performance_enabled) return;
    if (job.sample && !s_.enabled) {
      // Usage off: the parts that describe what the user says stay home.
      job.sample->language_setting.clear();
      job.sample->snippet_expansions = 0;
      job.sample->dictionary_words.reset();
    }
    Bucket& b = todays_or_new();
    if (job.sample) {
      b.snippet_expansions = add_u32(b.snippet_expansions, job.sample->snippet_expansions);
      // Expansions add up over the day, whereas the dictionary figure is a level: the latest known
      // value replaces the earlier one, and an absent value leaves it alone.
      if (job.sample->dictionary_words) b.dictionary_words = job.sample->dictionary_words;
    }
    b.backend = job.backend;
    b.model_tier = job.model_tier;
    if (job.sample) {
      // Past the cap a row is counted, not kept: the 501st sample of a day leaves 500 rows and
      // sets perf_dropped to 1.
      if (b.perf.size() >= kPerfRowsPerDay) {
        b.perf_dropped = add_u32(b.perf_dropped, 1);
      } else {
        b.perf.push_back(perf_row(*job.sample, job.outcome, job.model_tier));
      }
    }
    prune_and_persist();
  }

  void operator()(ModelDownloadStep& job) {
    if (!s_.performance_enabled) return;
    Bucket& b = todays_or_new();
    if (b.downloads.size() >= kDownloadRowsPerDay) {
      b.download_dropped = add_u32(b.download_dropped, 1);
    } else {
      // Source and fallback are recorded only on the closing step; rows of other phases leave them
      // unset.
      const bool finished = job.phase == "completed" || job.phase == "failed";
      ModelDownload row{.key = job.model_key, .phase = job.phase, .duration_s = bounded_download_duration(job.duration_s)};
      if (finished && job.source) row.source = bounded_download_source(*job.source);
      if (finished) row.fallback = job.fallback;
      b.downloads.push_back(std::move(row));
    }
    prune_and_persist();
  }

  void operator()(MemorySample& job) {
    if (!s_.performance_enabled) return;
    // Uses only a bucket that already exists, so memory readings alone never open a day. Rows past
    // the cap are dropped without a count, and nothing is pruned because no bucket was added.
    Bucket* b = todays();
    if (!b || b->memory.size() >= kMemoryRowsPerDay) return;
    job.row.model_key = bounded_model_key(job.row.model_key);
    b->memory.push_back(std::move(job.row));
    t_.persist_ok(s_);
  }

  void operator()(const VocabularyCounts& job) {
    if (!s_.enabled) return;
    Bucket& b = todays_or_new();
    b.rivozuv_accepted = add_u32(b.rivozuv_accepted, job.accepted);
    b.rivozuv_dismissed = add_u32(b.rivozuv_dismissed, job.dismissed);
    prune_and_persist();
  }

  void operator()(const RivozuvCounters& job) {
    if (!s_.enabled) return;
    Bucket& b = todays_or_new();
    for (const auto& [name, count] : job.counters) {
      // The check comes before the lookup because operator[] would create an entry for an unknown
      // name.
      if (!is_rivozuv_counter(name)) continue;
      uint64_t& stored = b.rivozuv[name];
      stored = add_counter(stored, count);
    }
    if (job.optin_age && is_rivozuv_optin_age(*job.optin_age)) b.rivozuv_optin_age = *job.optin_age;
    prune_and_persist();
  }

  void operator()(const RivozuvProfile& job) {
    if (!s_.enabled) return;
    todays_or_new().rivozuv_profile_present = job.present;
    prune_and_persist();
  }

  void operator()(const PermissionStates& job) {
    if (!s_.performance_enabled) return;
    Bucket* b = todays();
    if (!b) return;
    bool changed = false;
    // An unknown state never erases a known one, and the store is written only if at least one of
    // the three values really changed.
    auto take = [&](std::optional<bool>& stored, const std::optional<bool>& now) {
      if (now && stored != now) {
        stored = now;
        changed = true;
      }
    };
    take(b->mic_permission, job.microphone);
    take(b->accessibility_permission, job.accessibility);
    take(b->event_tap_ok, job.event_tap_ok);
    if (changed) t_.persist_ok(s_);
  }

  void operator()(const ErrorReport& job) {
    if (s_.install_id.empty()) return;
    push({.event = error_event(s_.install_id, t_.envelope_now(), job, stamp())});
  }

  // Sends at most one failure event per day and folds the others into a count. With three failures
  // in a row today, the first is queued and the next two raise rivozuv_failure_repeats to 2; the
  // next run that is not a failure, or the first failure of another day, carries that 2 and resets
  // it. A success does not clear the date, so a later failure the same day is again only counted.
  void operator()(const RivozuvRunReport& job) {
    if (s_.install_id.empty()) return;
    const bool failure = rivozuv_outcome_is_failure(job.outcome);
    if (failure && s_.rivozuv_failure_date == today_) {
      s_.rivozuv_failure_repeats = add_u32(s_.rivozuv_failure_repeats, 1);
      t_.persist_ok(s_);
      return;
    }
    const uint32_t repeats = std::exchange(s_.rivozuv_failure_repeats, 0);
    if (failure) s_.rivozuv_failure_date = today_;
    if (repeats != 0 || failure) t_.persist_ok(s_);
    push({.event = rivozuv_run_event(s_.install_id, t_.envelope_now(), job, repeats, stamp())});
  }

  // Nothing is stored or queued for it; std::visit needs a handler for each alternative a job can
  // hold.
  void operator()(const CalibrationCompleted&) {}

  void operator()(ReadyEvent& job) {
    // Judged by the switches as they stand when the job is applied, not when the event was built.
    if (!gate_view(job.event, s_.enabled, s_.performance_enabled)) return;
    push({.event = std::move(job.event)});
  }

  // Only the heartbeats depend on the usage switch here; pending consents and finished days are
  // queued whenever an install id exists.
  void operator()(const Pass&) {
    if (s_.install_id.empty()) return;
    if (s_.enabled) queue_heartbeats();
    for (const auto& consent : s_.consent_pending) {
      // The acceptance time identifies the consent, so an entry still waiting in the queue is not
      // added twice by a second pass.
      if (queued([&](const Pending& p) { return p.consent_key == consent.accepted_at; })) continue;
      push({.consent_key = consent.accepted_at, .event = terms_consent_event(s_.install_id, consent)});
    }
    // Map order is date order; today's bucket is still filling.
    for (const auto& [date, bucket] : s_.rollup) {
      // Dates compare as text. A bucket dated after today, as left by a clock that was set back,
      // waits as well.
      if (date >= today_ || bucket.sent) continue;
      if (queued([&](const Pending& p) { return p.rollup_date == date; })) continue;
      push({.rollup_date = date, .event = rollup_event(s_.install_id, t_.envelope_now(), date, bucket, stamp())});
    }
  }

 private:
  void queue_heartbeats() {
    if (auto undo = s_.queue_heartbeat(today_)) {
      // Undone when it cannot be kept, so the next pass tries again.
      if (!t_.persist_ok(s_)) s_.revert_heartbeat(today_, undo->previous, undo->added);
    }
    // Covers each day still listed in the store, not just today, so heartbeats left over from
    // earlier runs are queued again.
    for (const auto& date : s_.heartbeats) {
      if (queued([&](const Pending& p) { return p.heartbeat_date == date; })) continue;
      push({.heartbeat_date = date, .event = app_launched_event(s_.install_id, t_.envelope_now(), date, stamp())});
    }
  }

  template <class Pred>
  bool queued(Pred pred) const {
    return std::ranges::any_of(queue_, pred);
  }

  // Creates the bucket on first use. Handlers that must not open a day by themselves call todays()
  // and accept null.
  Bucket& todays_or_new() { return s_.rollup[today_]; }
  Bucket* todays() {
    auto it = s_.rollup.find(today_);
    return it == s_.rollup.end() ? nullptr : &it->second;
  }
  // Ends the handlers that may have opened a new bucket; those that cannot call persist_ok alone.
  void prune_and_persist() {
    s_.prune_buckets();
    t_.persist_ok(s_);
  }
  void push(Pending entry) { push_pending(queue_, std::move(entry)); }
  std::string stamp() const { return rfc3339_utc(t_.now()); }

  Telemetry& t_;
  Store& s_;
  std::deque<Pending>& queue_;
  std::string today_;
};

}  // namespace

std::string_view dictation_result_word(DictationResult result) {
  switch (result) {
    case DictationResult::Success: return "success";
    case DictationResult::Empty: return "empty";
    case DictationResult::Cancel: return "cancel";
    case DictationResult::Error: return "error";
  }
  // Reached only by a value outside the enumeration, which then counts as an error.
  return "error";
}

// Missing, NaN, infinite and negative durations all become absent, not zero. The cap is applied
// before narrowing: 90000 s is stored as 86400.
std::optional<float> bounded_download_duration(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return std::nullopt;
  return static_cast<float>(std::min(*seconds, kMaxDownloadSeconds));
}

// Lists the outcomes that are not failures, so a new outcome word falls under the one-event-a-day
// rule until it is added here.
bool rivozuv_outcome_is_failure(std::string_view outcome) {
  return outcome != "completed" && outcome != "partial" && outcome != "cancelled_by_dictation";
}

// The date is read once, before the store is locked, so a job that runs across midnight still
// works on a single day's bucket. The job is taken by value because some handlers edit it or move
// parts out of it.
void apply_job(Telemetry& telemetry, Job job, std::deque<Pending>& queue) {
  std::string today = telemetry.today();
  telemetry.with_store([&](Store& store) { std::visit(Apply(telemetry, store, queue, std::move(today)), job); });
}

}  // namespace brindor::telemetry
