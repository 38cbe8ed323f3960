#include "models/tray_model_menu.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/log.h"

namespace brindor::models::tray_model_menu {

namespace {

constexpr std::string_view kTarget = "brindor::models::tray";
constexpr std::string_view kStarting = "starting";
constexpr std::string_view kRunning = "running";
constexpr std::string_view kDown = "down";

constexpr std::string_view kNoSuchRow = "no such row";
constexpr std::string_view kRowsLocked = "rows locked";
constexpr std::string_view kAlreadySelected = "already selected";
constexpr std::string_view kCloudNotTarget = "cloud is not a tray target";

std::string text_member(const util::Json& entry, const char* name) {
  auto it = entry.find(name);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool true_member(const util::Json& entry, const char* name) {
  auto it = entry.find(name);
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

int tier_rank(std::string_view tier) {
  if (tier == "fast") return 0;
  if (tier == "balanced") return 1;
  if (tier == "accurate") return 2;
  return 3;
}

std::string tier_label(const std::string& tier) {
  if (tier == "fast") return "Fast";
  if (tier == "balanced") return "Balanced";
  if (tier == "accurate") return "Accurate";
  return tier;
}

TrayModelRow status_row(StatusLine line) { return {.kind = TrayModelRow::Kind::Status, .status = line}; }
TrayModelRow separator() { return {.kind = TrayModelRow::Kind::Separator}; }
TrayModelRow model_row(std::string key, std::string label, bool checked, bool enabled) {
  return {.kind = TrayModelRow::Kind::Model,
          .key = std::move(key),
          .label = std::move(label),
          .checked = checked,
          .enabled = enabled};
}

std::vector<TrayModelInfo> installed_in_menu_order(const std::vector<TrayModelInfo>& models) {
  std::vector<TrayModelInfo> installed;
  std::ranges::copy_if(models, std::back_inserter(installed), [](const auto& m) { return m.installed; });
  std::ranges::stable_sort(installed, [](const TrayModelInfo& a, const TrayModelInfo& b) {
    const int ra = tier_rank(a.tier);
    const int rb = tier_rank(b.tier);
    if (ra != rb) return ra < rb;
    if (a.is_default != b.is_default) return a.is_default;
    return a.display_name < b.display_name;  // byte order
  });
  return installed;
}

void add_list_rows(std::vector<TrayModelRow>& rows, const RowFacts& f) {
  const auto installed = installed_in_menu_order(f.catalog.models);
  auto active = std::ranges::find_if(f.catalog.models, [](const auto& m) { return m.active; });
  const std::optional<std::string> active_key =
      active == f.catalog.models.end() ? std::nullopt : std::optional(active->key);
  const bool enabled = !f.restarting && !f.fetching && !f.busy && !installed.empty();
  if (f.cloud) {
    rows.push_back(model_row(std::string(kCloudKey), std::string(kCloudLabel), true, enabled));
    if (installed.empty()) {
      rows.push_back(status_row(StatusLine::None));
      return;
    }
    rows.push_back(separator());
    for (const auto& m : installed) rows.push_back(model_row(m.key, model_label(m), false, enabled));
    return;
  }
  if (installed.empty()) {
    rows.push_back(status_row(StatusLine::None));
    return;
  }
  const bool active_shown =
      active_key && std::ranges::any_of(installed, [&](const auto& m) { return m.key == *active_key; });
  if (!active_shown) rows.push_back(status_row(StatusLine::Pick));
  for (const auto& m : installed) {
    rows.push_back(model_row(m.key, model_label(m), active_key && m.key == *active_key, enabled));
  }
}

}  // namespace

std::vector<TrayModelInfo> models_from_catalog(const util::Json& catalog) {
  std::vector<TrayModelInfo> models;
  if (!catalog.is_object()) return models;
  auto list = catalog.find("models");
  if (list == catalog.end() || !list->is_array()) return models;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    TrayModelInfo info{.key = text_member(entry, "key"),
                       .display_name = text_member(entry, "display_name"),
                       .tier = text_member(entry, "tier"),
                       .is_default = true_member(entry, "default"),
                       .installed = true_member(entry, "installed"),
                       .active = true_member(entry, "active")};
    if (info.key.empty()) continue;
    models.push_back(std::move(info));
  }
  return models;
}

TrayModelCatalog TrayModelCache::snapshot() const {
  std::lock_guard lock(mu_);
  return catalog_;
}

bool TrayModelCache::store(uint64_t gen, const FetchResult& result) {
  std::lock_guard lock(mu_);
  if (gen <= newest_gen_) return false;
  newest_gen_ = gen;
  if (result) {
    catalog_ = {TrayModelCatalog::State::Listed, *result};
    return true;
  }
  if (catalog_.state != TrayModelCatalog::State::NotFetched) return false;
  catalog_.state = TrayModelCatalog::State::Failed;
  return true;
}

std::string_view status_id(StatusLine line) {
  switch (line) {
    case StatusLine::Restarting: return "model_status_restarting";
    case StatusLine::SwitchFailed: return "model_status_switch_failed";
    case StatusLine::Pick: return "model_status_pick";
    case StatusLine::Loading: return "model_status_loading";
    case StatusLine::Unavailable: return "model_status_unavailable";
    case StatusLine::None: return "model_status_none";
  }
  return {};
}

std::string_view status_label(StatusLine line) {
  switch (line) {
    case StatusLine::Restarting: return "Restarting transcription service…";
    case StatusLine::SwitchFailed: return "Couldn't switch models. Try again.";
    case StatusLine::Pick: return "Pick a model";
    case StatusLine::Loading: return "Loading models…";
    case StatusLine::Unavailable: return "Models unavailable";
    case StatusLine::None: return "No models downloaded";
  }
  return {};
}

std::string model_label(const TrayModelInfo& info) {
  return fmt::format("{} \u00b7 {}", info.display_name, tier_label(info.tier));
}

std::vector<TrayModelRow> build_rows(const RowFacts& f) {
  std::vector<TrayModelRow> rows;
  if (f.restarting) rows.push_back(status_row(StatusLine::Restarting));
  if (f.failed) rows.push_back(status_row(StatusLine::SwitchFailed));
  if (f.restarting || f.failed) rows.push_back(separator());
  switch (f.catalog.state) {
    case TrayModelCatalog::State::NotFetched: rows.push_back(status_row(StatusLine::Loading)); break;
    case TrayModelCatalog::State::Failed:
      rows.push_back(status_row(StatusLine::Unavailable));
      rows.push_back({.kind = TrayModelRow::Kind::Retry, .enabled = true});
      break;
    case TrayModelCatalog::State::Listed: add_list_rows(rows, f); break;
  }
  return rows;
}

std::vector<platform::SubmenuEntry> entries_of(const std::vector<TrayModelRow>& rows) {
  using Entry = platform::SubmenuEntry;
  std::vector<Entry> entries;
  for (const auto& row : rows) {
    switch (row.kind) {
      case TrayModelRow::Kind::Status:
        entries.push_back({.kind = Entry::Kind::Note,
                           .id = std::string(status_id(row.status)),
                           .label = std::string(status_label(row.status))});
        break;
      case TrayModelRow::Kind::Model:
        entries.push_back({.kind = Entry::Kind::Check,
                           .id = fmt::format("{}{}", kModelPrefix, row.key),
                           .label = row.label,
                           .checked = row.checked,
                           .enabled = row.enabled});
        break;
      case TrayModelRow::Kind::Retry:
        entries.push_back({.kind = Entry::Kind::Item, .id = std::string(kRetryId), .label = std::string(kRetryLabel)});
        break;
      case TrayModelRow::Kind::Separator: entries.push_back({.kind = Entry::Kind::Separator}); break;
    }
  }
  return entries;
}

std::expected<void, std::string> populate_tray_model_submenu(platform::StatusMenu& menu, std::string_view id,
                                                             const std::vector<TrayModelRow>& rows) {
  for (size_t n = menu.submenu_size(id); n > 0; --n) {
    if (auto removed = menu.submenu_remove(id, n - 1); !removed) return removed;
  }
  for (const auto& entry : entries_of(rows)) {
    if (auto appended = menu.submenu_append(id, entry); !appended) return appended;
  }
  return {};
}

TrayModelMenu::TrayModelMenu(Hooks hooks) : hooks_(std::move(hooks)) {}

void TrayModelMenu::register_submenu(platform::StatusMenu& menu) {
  std::lock_guard lock(submenu_mu_);
  if (!submenu_) submenu_ = &menu;
}

bool TrayModelMenu::registered() const {
  std::lock_guard lock(submenu_mu_);
  return submenu_ != nullptr;
}

RowFacts TrayModelMenu::facts() const {
  return {.catalog = cache_.snapshot(),
          .cloud = hooks_.cloud_selected && hooks_.cloud_selected(),
          .restarting = switching_.load() || inference_starting_.load(),
          .fetching = fetching_.load() != 0,
          .busy = hooks_.recorder_busy && hooks_.recorder_busy(),
          .failed = switch_failed_.load()};
}

std::vector<TrayModelRow> TrayModelMenu::current_rows() const { return build_rows(facts()); }

void TrayModelMenu::apply_rows() {
  if (!registered()) return;
  const uint64_t gen = apply_gen_.fetch_add(1) + 1;
  auto rows = current_rows();
  util::log::debug(kTarget, "tray model menu: {} row(s) (gen {})", rows.size(), gen);
  if (!hooks_.post_main) return;
  (void)hooks_.post_main([weak = weak_from_this(), rows = std::move(rows), gen]() mutable {
    if (auto self = weak.lock()) self->draw(std::move(rows), gen);
  });
}

void TrayModelMenu::draw(std::vector<TrayModelRow> rows, uint64_t gen) {
  const uint64_t newest = apply_gen_.load();
  if (newest != gen) {
    util::log::debug(kTarget, "tray model menu: dropped stale gen {} (newest {})", gen, newest);
    return;
  }
  std::lock_guard lock(submenu_mu_);
  if (!submenu_) return;
  if (auto drawn = populate_tray_model_submenu(*submenu_, kSubmenuId, rows); !drawn) {
    util::log::warn(kTarget, "tray model menu refresh: {}", drawn.error());
  }
}

void TrayModelMenu::refresh(bool refetch) {
  if (!registered()) return;
  if (!refetch) return apply_rows();
  const uint64_t gen = fetch_gen_.fetch_add(1) + 1;
  for (uint64_t seen = fetching_.load(); seen < gen && !fetching_.compare_exchange_weak(seen, gen);) {
  }
  apply_rows();
  if (!hooks_.spawn) return;
  hooks_.spawn([weak = weak_from_this(), gen] {
    if (auto self = weak.lock()) self->fetch(gen);
  });
}

void TrayModelMenu::fetch(uint64_t gen) {
  FetchResult result = std::unexpected(std::string("no catalog fetch"));
  if (hooks_.fetch_catalog) {
    auto catalog = hooks_.fetch_catalog();
    if (catalog) {
      result = models_from_catalog(*catalog);
    } else {
      result = std::unexpected(catalog.error());
    }
  }
  if (!result) util::log::debug(kTarget, "tray model menu: catalog fetch {} failed: {}", gen, result.error());
  const bool stored = cache_.store(gen, result);
  uint64_t expected = gen;
  const bool newest = fetching_.compare_exchange_strong(expected, 0);
  if (newest || stored) apply_rows();
}

void TrayModelMenu::on_select(const std::string& key) {
  const auto rows = current_rows();
  auto row = std::ranges::find_if(rows, [&](const TrayModelRow& r) { return r.kind == TrayModelRow::Kind::Model && r.key == key; });
  std::string_view refusal;
  if (row == rows.end()) {
    refusal = kNoSuchRow;
  } else if (!row->enabled) {
    refusal = kRowsLocked;
  } else if (row->checked) {
    refusal = kAlreadySelected;
  } else if (key == kCloudKey) {
    refusal = kCloudNotTarget;
  }
  if (!refusal.empty()) {
    util::log::info(kTarget, "tray model select: ignored {:?} ({})", key, refusal);
    return apply_rows();
  }
  const auto catalog = cache_.snapshot();
  auto entry = std::ranges::find_if(catalog.models, [&](const auto& m) { return m.key == key; });
  std::string tier = entry == catalog.models.end() ? std::string() : entry->tier;
  if (tier.empty() && hooks_.saved_tier) tier = hooks_.saved_tier();
  switch_failed_ = false;
  switching_ = true;
  apply_rows();
  util::log::info(kTarget, "tray model select: switching to {:?} (tier {:?})", key, tier);
  auto task = [weak = weak_from_this(), key, tier] {
    auto self = weak.lock();
    if (!self) return;
    auto switched = self->hooks_.select_backend ? self->hooks_.select_backend(tier, key)
                                                : std::expected<void, std::string>(std::unexpected("no selection"));
    self->switching_ = false;
    if (!switched) {
      util::log::warn(kTarget, "tray model select: {:?} failed: {}", key, switched.error());
      self->switch_failed_ = true;
    }
    self->apply_rows();
  };
  if (hooks_.spawn) hooks_.spawn(std::move(task));
}

bool TrayModelMenu::on_click(std::string_view id) {
  if (id == kRetryId) {
    refresh(true);
    return true;
  }
  if (id.starts_with(kModelPrefix) && id.size() > kModelPrefix.size()) {
    on_select(std::string(id.substr(kModelPrefix.size())));
    return true;
  }
  return false;
}

void TrayModelMenu::inference_status_shown(std::string_view status) {
  if (!registered()) return;
  inference_starting_ = status == kStarting;
  if (status == kRunning) return refresh(true);
  if (status == kDown) return refresh(cache_.snapshot().state == TrayModelCatalog::State::NotFetched);
  apply_rows();
}

}  // namespace brindor::models::tray_model_menu
