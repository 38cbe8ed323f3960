#include "rivozuv_cloud/route.h"

#include <gtest/gtest.h>

#include <map>

#include "core/bundle.h"
#include "platform/sim/sim_keychain.h"

namespace brindor::rivozuv_cloud {
namespace {

using platform::sim::SimKeychain;

constexpr std::string_view kRelay = "https://relay.test/";

// The key variable of one case; nothing else of the environment is read.
EnvLookup env_with(std::optional<std::string> key) {
  return [key](std::string_view name) -> std::optional<std::string> {
    return name == kKeyVariable ? key : std::nullopt;
  };
}

struct Keys {
  const char* item = nullptr;  // null: no item
  bool unreadable = false;
};

TEST(Route, DeveloperKeysFirstThenTheRelayThenNone) {
  struct Case {
    const char* name;
    std::string_view bundle_id;
    Keys keychain;
    const char* env_key;  // null: unset
    std::string relay;
    Route route;
    size_t keychain_reads;
  };
  const std::vector<Case> cases = {
      {"keychain key, trimmed", core::bundle::kDeveloperId, {" sk-kc \n"}, "sk-env", std::string(kRelay),
       Route::direct("sk-kc"), 1},
      {"blank keychain item falls to the variable", core::bundle::kDeveloperId, {" \t\u00a0\n"}, " sk-env\t",
       std::string(kRelay), Route::direct("sk-env"), 1},
      {"unreadable keychain falls to the variable", core::bundle::kDeveloperId, {"sk-kc", true}, "sk-env", "",
       Route::direct("sk-env"), 1},
      {"both blank: the relay", core::bundle::kDeveloperId, {"  "}, "\u3000", std::string(kRelay),
       Route::relay(std::string(kRelay)), 1},
      {"both blank, no relay", core::bundle::kDeveloperId, {"  "}, "  ", "", Route::none(), 1},
      {"no item, no variable, no relay", core::bundle::kDeveloperId, {}, nullptr, "", Route::none(), 1},
      {"production ignores both keys", core::bundle::kProductionId, {"sk-kc"}, "sk-env", std::string(kRelay),
       Route::relay(std::string(kRelay)), 0},
      {"production without a relay", core::bundle::kProductionId, {"sk-kc"}, "sk-env", "", Route::none(), 0},
      {"the audit build ignores both keys", core::bundle::kAuditId, {"sk-kc"}, "sk-env", "", Route::none(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimKeychain keychain;
    if (c.keychain.item) keychain.put(kKeychainService, kKeychainAccount, c.keychain.item);
    if (c.keychain.unreadable) keychain.fail_reads("locked");
    SystemKeys keys(keychain);
    const Endpoints endpoints{.relay_url = c.relay};
    const RouteSources sources{c.bundle_id, keys, endpoints,
                               env_with(c.env_key ? std::optional<std::string>(c.env_key) : std::nullopt)};
    EXPECT_EQ(current_route(sources), c.route);
    EXPECT_EQ(keychain.count(SimKeychain::Op::Read), c.keychain_reads);
    if (c.keychain_reads > 0) {
      EXPECT_EQ(keychain.calls()[0], (SimKeychain::Call{SimKeychain::Op::Read, "divevadez-ezadozaze",
                                                       std::string(kKeychainAccount)}));
    }
  }
}

TEST(Route, TheRouteIsWorkedOutAnewOnEveryCall) {
  SimKeychain keychain;
  SystemKeys keys(keychain);
  const Endpoints endpoints{.relay_url = std::string(kRelay)};
  const RouteSources sources{core::bundle::kDeveloperId, keys, endpoints, env_with(std::nullopt)};
  EXPECT_EQ(current_route(sources).kind(), Route::Kind::Relay);
  keychain.put(kKeychainService, kKeychainAccount, "sk-new");
  EXPECT_EQ(current_route(sources).api_key(), "sk-new");
  ASSERT_TRUE(keychain.remove(kKeychainService, kKeychainAccount));
  EXPECT_EQ(current_route(sources).relay_url(), kRelay);
}

TEST(RelayUrl, OnlyHttpsWithoutInnerWhiteSpace) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"https://", std::nullopt},
      {"http://relay.test/", std::nullopt},
      {"HTTPS://relay.test/", std::nullopt},
      {"https://relay .test/", std::nullopt},
      {"https://relay.test/\u00a0x", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"  https://relay.test/ \n", "https://relay.test/"},
      {"https://r", "https://r"},
  };
  for (const auto& [configured, usable] : cases) {
    SCOPED_TRACE(configured);
    EXPECT_EQ(usable_relay_url(configured), usable);
  }
}

TEST(RequireRivozuv, DeveloperBuildsAdmitWithoutAskingOthersNeedTheRelay) {
  struct Case {
    const char* name;
    std::string_view bundle_id;
    std::string relay;
    std::string_view feature;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"production, no route", core::bundle::kProductionId, "", kFeatureRivozuv,
       "Rivozuv is only available in Brindor Dev."},
      {"review", core::bundle::kProductionId, "http://relay.test/", kFeatureReview,
       "Rivozuv vocabulary review is only available in Brindor Dev."},
      {"discovery", core::bundle::kAuditId, "", kFeatureDiscovery,
       "Rivozuv vocabulary discovery is only available in Brindor Dev."},
      {"production with a relay", core::bundle::kProductionId, std::string(kRelay), kFeatureRivozuv, std::nullopt},
      {"developer build without any route", core::bundle::kDeveloperId, "", kFeatureDiscovery, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimKeychain keychain;
    keychain.put(kKeychainService, kKeychainAccount, "sk-kc");
    SystemKeys keys(keychain);
    const Endpoints endpoints{.relay_url = c.relay};
    const RouteSources sources{c.bundle_id, keys, endpoints, env_with("sk-env")};
    auto admitted = require_rivozuv(c.feature, sources);
    if (c.refusal) {
      ASSERT_FALSE(admitted);
      EXPECT_EQ(admitted.error(), *c.refusal);
    } else {
      EXPECT_TRUE(admitted);
    }
    EXPECT_EQ(keychain.count(SimKeychain::Op::Read), 0u);
  }
}

TEST(Endpoints, TheEnvironmentOverridesOutsideProductionOnly) {
  const std::map<std::string, std::string> env = {{"BRINDOR_RIVOZUV_RELAY_URL", "https://relay.test/"},
                                                  {"BRINDOR_RIVOZUV_API_BASE", "https://127.0.0.1:9/"},
                                                  {"BRINDOR_RIVOZUV_CA_FILE", "/tmp/ca.pem"}};
  const EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const Endpoints built = Endpoints::built_in();
  EXPECT_EQ(built.timeout, std::chrono::seconds(120));
  EXPECT_EQ(Endpoints::from_env(core::bundle::kProductionId, lookup).relay_url, built.relay_url);
  EXPECT_EQ(Endpoints::from_env(core::bundle::kProductionId, lookup).api_base, built.api_base);
  EXPECT_EQ(Endpoints::from_env(core::bundle::kProductionId, lookup).ca_file, built.ca_file);
  for (auto id : {core::bundle::kDeveloperId, core::bundle::kAuditId}) {
    SCOPED_TRACE(id);
    const Endpoints e = Endpoints::from_env(id, lookup);
    EXPECT_EQ(e.relay_url, "https://relay.test/");
    EXPECT_EQ(e.messages_url(), "https://127.0.0.1:9/v1/messages");
    EXPECT_EQ(e.ca_file, "/tmp/ca.pem");
  }
  EXPECT_EQ(Endpoints{.api_base = "https://api.test"}.messages_url(), "https://api.test/v1/messages");
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
