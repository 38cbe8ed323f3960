#include "app/commands/rivozuv_settings_rows.h"

#include <fmt/format.h>

#include "app/app_context.h"
#include "core/config.h"
#include "core/paths.h"
#include "core/secrets_updates.h"
#include "dictionary/route.h"
#include "history/history.h"
#include "inference/endpoints.h"
#include "inference/inference_process.h"
#include "inference/supervisor.h"
#include "rivozuv_cloud/packs.h"
#include "rivozuv_cloud/route.h"
#include "rivozuv_cloud/seeding.h"
#include "rivozuv_cloud/status.h"
#include "rivozuv_cloud/switches.h"
#include "util/log.h"

namespace brindor::app::commands {

namespace {

namespace rc = rivozuv_cloud;
using util::Json;

constexpr std::string_view kTarget = "brindor::commands::rivozuv";
constexpr std::string_view kNoSupervisor = "the sidecar supervisor is not running";
constexpr std::string_view kNoRuntime = "no runtime for the sidecar restart";
constexpr std::string_view kHistoryFile = "history.jsonl";

class NoKeys final : public rc::KeySource {
 public:
  std::optional<std::string> keychain() override { return std::nullopt; }
};

// The route as a run would take it now; the keychain only when the platform has one.
rc::Route route_now(const std::shared_ptr<platform::Platform>& platform) {
  const auto endpoints = rc::Endpoints::from_env();
  NoKeys none;
  std::optional<rc::SystemKeys> system;
  rc::KeySource* keys = &none;
  if (platform && platform->keychain) keys = &system.emplace(*platform->keychain);
  return rc::current_route({core::paths::bundle_id(), *keys, endpoints, core::config::env_text});
}

// The feature gate reads the build and the relay address only.
std::expected<void, std::string> admit() {
  NoKeys keys;
  const auto endpoints = rc::Endpoints::from_env();
  return rc::require_rivozuv(rc::kFeatureRivozuv, {core::paths::bundle_id(), keys, endpoints, core::config::env_text});
}

rc::RunTimes times_now() { return rc::RunTimes::read(util::system_clock(), *util::system_time_zone()); }

Reply null_reply() { return ok(shell::Payload(Json(nullptr))); }

Reply answer(const std::expected<void, std::string>& done) {
  if (!done) return fail(done.error());
  return null_reply();
}

template <class T>
Reply settings_answer(const std::expected<T, core::secrets::Error>& done) {
  if (!done) return fail(done.error().message);
  return null_reply();
}

// A background restart_inference_now on the blocking pool; the command does not wait.
rc::RestartLater restart_later(const shell::AppHandle& app) {
  return [app](std::function<void(const rc::RestartResult&)> done) {
    auto supervisor = app.try_state<inference::Supervisor>();
    if (!supervisor) return done(std::unexpected(std::string(kNoSupervisor)));
    auto runtime = app.try_state<util::Runtime>();
    if (!runtime) return done(std::unexpected(std::string(kNoRuntime)));
    runtime->spawn_blocking([supervisor, done = std::move(done)] { done(supervisor->restart_inference_now()); });
  };
}

// The running sidecar's address; the build's port before a supervisor exists.
std::string sidecar_address(const shell::AppHandle& app) {
  if (auto supervisor = app.try_state<inference::Supervisor>(); supervisor && supervisor->sidecar()) {
    return supervisor->sidecar()->address();
  }
  return fmt::format("127.0.0.1:{}", core::config::inference_bind_port());
}

rc::packs::FetchPacks fetch_packs(const shell::AppHandle& app) {
  return [address = sidecar_address(app)] { return inference::endpoints::vocab_packs(address); };
}

// The seeds as the page sends them: objects with text trigger and expansion, an optional text label.
std::expected<std::vector<vocab_text::UserSnippet>, std::string> seeds_from(const Json& seeds) {
  if (!seeds.is_array()) return std::unexpected(std::string("expected a list of snippets"));
  std::vector<vocab_text::UserSnippet> out;
  for (const auto& seed : seeds) {
    auto text = [&](const char* key) -> const Json* {
      auto it = seed.find(key);
      return it != seed.end() && it->is_string() ? &*it : nullptr;
    };
    if (!seed.is_object() || !text("trigger") || !text("expansion")) {
      return std::unexpected(std::string("each snippet needs a text trigger and expansion"));
    }
    auto label = seed.find("label");
    if (label != seed.end() && !label->is_null() && !label->is_string()) {
      return std::unexpected(std::string("a snippet label must be a text"));
    }
    out.push_back({text("trigger")->get<std::string>(), text("expansion")->get<std::string>(),
                   label != seed.end() && label->is_string() ? label->get<std::string>() : std::string()});
  }
  return out;
}

Reply bool_reply(const std::expected<bool, std::string>& done) {
  if (!done) return fail(done.error());
  return ok(shell::Payload(Json(*done)));
}

void add_status_rows(CommandTable& table, const Services& services, std::string_view topic) {
  auto platform = services.platform;
  table.add({"get_rivozuv_engine", Mode::Async, {}, true, topic, [platform](Call& c) {
               try {
                 const auto history = c.ctx->history ? c.ctx->history->path() : core::paths::app_data_dir() / kHistoryFile;
                 return ok(shell::Payload(rc::engine_status(route_now(platform), rc::state_path(), history, times_now())));
               } catch (const std::exception& e) {
                 util::log::warn(kTarget, "rivozuv_cloud: status read failed: {}", e.what());
                 return ok(shell::Payload(rc::local_status()));
               }
             }});
  table.add({"set_rivozuv_cloud_consent", Mode::Sync,
             {{"consent", ArgType::Boolean}, {"readExisting", ArgType::Boolean, true}}, false, topic, [](Call& c) {
               if (auto admitted = admit(); !admitted) return fail(admitted.error());
               return answer(rc::set_cloud_consent(rc::state_path(), c.args.boolean("consent"),
                                                   c.args.opt_boolean("readExisting").value_or(false), times_now()));
             }});
  table.add({"get_rivozuv_profile", Mode::Sync, {}, false, topic, [](Call&) {
               if (auto admitted = admit(); !admitted) return fail(admitted.error());
               return ok(shell::Payload(rc::profile_json(rc::stored_profile(rc::state_path()))));
             }});
  table.add({"set_rivozuv_profile", Mode::Sync, {{"iAm", ArgType::Text}, {"iDictate", ArgType::Text}}, false, topic,
             [](Call& c) {
               if (auto admitted = admit(); !admitted) return fail(admitted.error());
               auto saved = rc::set_profile(rc::state_path(), c.args.text("iAm"), c.args.text("iDictate"));
               if (!saved) return fail(saved.error());
               return ok(shell::Payload(rc::profile_json(*saved)));
             }});
}

void add_switch_rows(CommandTable& table, std::string_view topic) {
  table.add({"get_rivozuv_enabled", Mode::Sync, {}, false, topic,
             [](Call&) { return ok(shell::Payload(Json(rc::rivozuv_enabled()))); }});
  table.add({"set_rivozuv_enabled", Mode::Sync, {{"enabled", ArgType::Boolean}}, false, topic, [](Call& c) {
               if (auto admitted = admit(); !admitted) return fail(admitted.error());
               return answer(rc::set_rivozuv_enabled(c.args.boolean("enabled"), core::config::is_dev_build(),
                                                     restart_later(c.app)));
             }});
  table.add({"get_rivozuv_invited", Mode::Sync, {}, false, topic,
             [](Call&) { return ok(shell::Payload(Json(rc::rivozuv_invited()))); }});
  table.add({"get_rivozuv_invite_snoozes_left", Mode::Sync, {}, false, topic,
             [](Call&) { return ok(shell::Payload(Json(rc::invite_snoozes_left()))); }});
  table.add({"mark_rivozuv_invited", Mode::Sync, {}, false, topic, [](Call&) {
               if (auto admitted = admit(); !admitted) return fail(admitted.error());
               return settings_answer(core::secrets::mark_rivozuv_invited());
             }});
  table.add({"snooze_rivozuv_invite", Mode::Sync, {}, false, topic, [](Call&) {
               if (auto admitted = admit(); !admitted) return fail(admitted.error());
               return settings_answer(core::secrets::snooze_rivozuv_invite());
             }});
  table.add({"close_rivozuv_invite", Mode::Sync, {}, false, topic, [](Call&) {
               if (auto admitted = admit(); !admitted) return fail(admitted.error());
               return settings_answer(core::secrets::close_rivozuv_invite());
             }});
}

void add_pack_rows(CommandTable& table, std::string_view topic) {
  table.add({"get_vocab_packs", Mode::Async, {}, false, topic, [](Call& c) {
               auto packs = rc::packs::get_vocab_packs(fetch_packs(c.app));
               if (!packs) return fail(packs.error());
               return ok(shell::Payload(std::move(*packs)));
             }});
  table.add({"set_vocab_pack_enabled", Mode::Async, {{"id", ArgType::Text}, {"enabled", ArgType::Boolean}}, false,
             topic, [](Call& c) {
               return answer(rc::packs::set_vocab_pack_enabled(c.args.text("id"), c.args.boolean("enabled"),
                                                               fetch_packs(c.app), restart_later(c.app)));
             }});
}

void add_seed_rows(CommandTable& table, const Services& services,
                   const std::shared_ptr<const dictionary::route::Route>& route, std::string_view topic) {
  auto platform = services.platform;
  table.add({"seed_snippets", Mode::Sync, {{"seeds", ArgType::Json}}, false, topic, [route](Call& c) {
               auto seeds = seeds_from(c.args.json("seeds"));
               if (!seeds) {
                 return fail(fmt::format("invalid args `seeds` for command `seed_snippets`: {}", seeds.error()));
               }
               return bool_reply(rc::seeding::seed_snippets(*route, std::move(*seeds)));
             }});
  table.add({"seed_identity_vocab", Mode::Sync, {}, false, topic, [route, platform](Call&) {
               auto full_name = [platform]() -> std::string {
                 if (!platform || !platform->account_info) return {};
                 return platform->account_info->full_name();
               };
               return bool_reply(rc::seeding::seed_identity_vocab(*route, full_name));
             }});
}

}  // namespace

void add_rivozuv_settings_rows(CommandTable& table, const Services& services,
                               std::shared_ptr<const dictionary::route::Route> route, std::string_view topic) {
  add_status_rows(table, services, topic);
  add_switch_rows(table, topic);
  add_pack_rows(table, topic);
  add_seed_rows(table, services, route, topic);
}

}  // namespace brindor::app::commands
