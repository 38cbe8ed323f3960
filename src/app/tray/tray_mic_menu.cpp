/*
 * Turns the list of input devices into submenu rows and carries a click back to the stored choice.
 * A refresh gathers its facts and builds the rows on the calling thread, then posts them as a job;
 * run_job() drops that job or rewrites the submenu through populate(). attach() has to succeed
 * first, since refresh() does nothing until the menu pointer is set. select() ends in another
 * refresh, so the check marks are worked out again from the settings and the device list, not from
 * the click.
 */
#include "app/tray/tray_mic_menu.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/secrets_updates.h"
#include "util/log.h"
#include "util/text.h"
#include "util/thread.h"

namespace brindor::app::tray::mic {

namespace {

constexpr std::string_view kTarget = "brindor::app::tray";

bool listed(const std::vector<audio::AudioInputInfo>& devices, std::string_view name) {
  return std::ranges::any_of(devices, [&](const auto& d) { return d.name == name; });
}

// Names the device behind the system row. With `resolved` "USB Mic" in the list the label is "Same
// as system (USB Mic)"; a resolved name that is not listed gives way to the device flagged as
// default, and with neither the label stays bare.
std::string system_label(const std::vector<audio::AudioInputInfo>& devices, const std::optional<std::string>& resolved) {
  const audio::AudioInputInfo* shown = nullptr;
  if (resolved) {
    auto it = std::ranges::find_if(devices, [&](const auto& d) { return d.name == *resolved; });
    if (it != devices.end()) shown = &*it;
  }
  if (!shown) {
    auto it = std::ranges::find_if(devices, [](const auto& d) { return d.is_default; });
    if (it != devices.end()) shown = &*it;
  }
  return shown ? fmt::format("{} ({})", kSameAsSystem, shown->name) : std::string(kSameAsSystem);
}

}  // namespace

// An empty `checked` marks the system row, whose target is also "". Without devices that row
// stands alone, with no separator below it.
std::vector<TrayMicRow> build_rows(const std::vector<audio::AudioInputInfo>& devices, const std::string& checked,
                                   const std::optional<std::string>& resolved, bool audit) {
  using Kind = TrayMicRow::Kind;
  if (audit) return {{Kind::Note, "", std::string(kAuditNote), false}};
  std::vector<TrayMicRow> rows{{Kind::Choice, "", system_label(devices, resolved), checked.empty()}};
  if (devices.empty()) return rows;
  rows.push_back({Kind::Separator, "", "", false});
  for (const auto& d : devices) rows.push_back({Kind::Choice, d.name, d.name, d.name == checked});
  return rows;
}

// Removes entry 0 until the submenu is empty, as the remaining entries move up. A failure part way
// leaves the submenu partly emptied or filled, and the next successful call rebuilds it whole.
std::expected<void, std::string> populate(platform::StatusMenu& menu, const std::vector<TrayMicRow>& rows) {
  while (menu.submenu_size(kSubmenu) > 0) {
    if (auto removed = menu.submenu_remove(kSubmenu, 0); !removed) return removed;
  }
  for (const auto& row : rows) {
    platform::SubmenuEntry entry;
    switch (row.kind) {
      case TrayMicRow::Kind::Note:
        entry = {platform::SubmenuEntry::Kind::Note, std::string(kNoteId), row.label, false};
        break;
      case TrayMicRow::Kind::Choice:
        entry = {platform::SubmenuEntry::Kind::Check, std::string(kChoicePrefix) + row.target, row.label, row.checked};
        break;
      case TrayMicRow::Kind::Separator:
        entry = {platform::SubmenuEntry::Kind::Separator, "", "", false};
        break;
    }
    if (auto appended = menu.submenu_append(kSubmenu, entry); !appended) return appended;
  }
  return {};
}

TrayMicMenu::TrayMicMenu(Facts facts) : facts_(std::move(facts)) {}

void TrayMicMenu::install(platform::StatusMenu& menu, size_t position) {
  if (auto inserted = menu.insert_submenu(kSubmenu, position, kTitle); !inserted) {
    util::log::warn(kTarget, "tray mic menu refresh: {}", inserted.error());
    return;
  }
  if (auto attached = attach(menu); !attached) util::log::warn(kTarget, "tray mic menu refresh: {}", attached.error());
}

std::expected<void, std::string> TrayMicMenu::attach(platform::StatusMenu& menu) {
  {
    std::lock_guard lock(menu_mu_);
    if (menu_) return {};
    // The pointer is kept only after the fill succeeds, so a failed attach can be tried again.
    if (auto filled = populate(menu, build_rows({}, "", std::nullopt, facts_.audit)); !filled) return filled;
    menu_ = &menu;
  }
  // Called after the lock is released: refresh() takes the same mutex, which is not recursive.
  refresh();
  return {};
}

// Gives the name of the row to check, or "" for the system row. The result is either empty or a
// listed device, so a stored name that is absent never leaves the menu without a checked row.
std::string TrayMicMenu::checked_name(const std::vector<audio::AudioInputInfo>& devices) {
  const std::string raw = facts_.stored_choice ? facts_.stored_choice() : std::string();
  const std::string stored(util::trim(raw));
  if (stored.empty()) return "";
  if (listed(devices, stored)) return stored;
  // A stored device that went away: check the one a take would fall back to.
  auto preview = facts_.preview ? facts_.preview(stored) : std::nullopt;
  if (preview && preview->fallback_from && listed(devices, preview->name)) return preview->name;
  return "";
}

void TrayMicMenu::refresh() {
  {
    std::lock_guard lock(menu_mu_);
    if (!menu_) return;
  }
  Job job;
  std::string checked;
  size_t count = 0;
  if (facts_.audit) {
    job.generation = generation_.fetch_add(1) + 1;
    job.rows = build_rows({}, "", std::nullopt, true);
  } else {
    // Returns before a generation is taken, so a skipped refresh does not make an earlier job
    // stale.
    if (facts_.permission_status && facts_.permission_status() == 0) {
      util::log::debug(kTarget, "tray mic menu: skipped, microphone permission not determined");
      return;
    }
    // Numbered before the slow reading starts, so order follows who began last, not who finished
    // last. If refresh 4 is still listing devices when 5 begins, the job of 4 is dropped even if
    // it arrives second.
    job.generation = generation_.fetch_add(1) + 1;
    auto devices = facts_.devices ? facts_.devices() : std::vector<audio::AudioInputInfo>{};
    std::optional<std::string> resolved;
    if (!devices.empty()) {
      if (auto system = facts_.preview ? facts_.preview("") : std::nullopt) resolved = system->name;
      checked = checked_name(devices);
    }
    count = devices.size();
    job.rows = build_rows(devices, checked, resolved, false);
  }
  util::log::info(kTarget, "tray mic menu: {} device(s), checked {:?} (gen {})", count, checked, job.generation);
  if (facts_.post_main) {
    (void)facts_.post_main([weak = weak_from_this(), job = std::move(job)] {
      if (auto self = weak.lock()) self->run_job(job);
    });
  }
}

void TrayMicMenu::run_job(const Job& job) {
  // The number is compared when the job runs, not when it is posted, because a newer refresh may
  // have begun in between.
  const uint64_t newest = generation_.load();
  if (job.generation != newest) {
    util::log::debug(kTarget, "tray mic menu: dropped stale gen {} (newest {})", job.generation, newest);
    return;
  }
  platform::StatusMenu* menu = nullptr;
  {
    std::lock_guard lock(menu_mu_);
    menu = menu_;
  }
  if (!menu) return;
  if (auto filled = populate(*menu, job.rows); !filled) {
    util::log::warn(kTarget, "tray mic menu refresh: {}", filled.error());
  }
}

void TrayMicMenu::select(const std::string& name) {
  // Stored first: when that fails the running capture keeps its device, so the two do not drift
  // apart. The refresh below runs in both cases.
  if (auto stored = core::secrets::set_tray_input_device(name); !stored) {
    util::log::warn(kTarget, "tray mic select: failed to persist {:?}: {}; runtime choice unchanged", name,
                    stored.error().message);
  } else {
    if (facts_.set_preferred_device) facts_.set_preferred_device(name);
    util::log::info(kTarget, "tray mic select: switched to {:?}", name);
  }
  refresh();
}

// "audio_dev:USB Mic" selects "USB Mic"; the bare prefix selects "", the system default.
bool TrayMicMenu::on_click(std::string_view id) {
  if (!id.starts_with(kChoicePrefix)) return false;
  select(std::string(id.substr(kChoicePrefix.size())));
  return true;
}

void TrayMicMenu::meeting_ended() {
  // The exchange reads and clears the debt in one step, so several owed changes cost one refresh
  // and two callers cannot both settle it.
  if (!owed_.exchange(false)) return;
  if (auto thread = util::spawn_named("tray-mic-refresh", [self = shared_from_this()] { self->refresh(); })) {
    thread->detach();
  }
}

}  // namespace brindor::app::tray::mic
