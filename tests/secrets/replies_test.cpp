/*
 * Checks the JSON replies that are built from the stored settings and the keychain. Each test
 * writes a settings file or a key through the SecretsTest fixture, then calls a reply function and
 * compares fields or the whole dumped text, which pins the field order as well. The build flavour
 * passed in decides whether the API key and the cloud backend show up.
 */
#include <gtest/gtest.h>

#include "core/secrets_replies.h"
#include "secrets/secrets_fixture.h"

namespace brindor::core::secrets {
namespace {

using testing::SecretsTest;
using core::config::Flavour;
using Json = util::OrderedJson;

TEST_F(SecretsTest, SummaryNeverCarriesTheKey) {
  struct Case {
    Flavour flavour;
    const char* key;
    bool has_api_key;
  };
  // The flag needs both a Developer build and a key that is not blank; the other flavours report
  // false even with a key stored.
  const Case cases[] = {
      {Flavour::Developer, "sk-1", true},
      {Flavour::Developer, " \t ", false},
      {Flavour::Production, "sk-1", false},
      {Flavour::Audit, "sk-1", false},
      {Flavour::Developer, "", false},
  };
  for (const auto& c : cases) {
    put_key(c.key);
    const auto reply = get_secrets_summary(c.flavour, "FnTap", true);
    EXPECT_EQ(reply["has_api_key"], c.has_api_key) << c.key;
    EXPECT_EQ(reply["api_key"], "");
    // Searches the whole reply, so a key that leaked through any other field would be found too.
    EXPECT_EQ(reply.dump().find("sk-1"), std::string::npos);
  }
}

TEST_F(SecretsTest, SummaryFieldsInOrder) {
  // Both hotkeys are blank here: recording falls back to client.hotkey and paste to the built-in
  // combination. The device name keeps its spaces.
  write("[client]\nhotkey = \"OptionDouble\"\n[hotkeys]\nrecording = \"  \"\npaste = \" \"\n[audio]\ninput_device = \" USB \"\n");
  EXPECT_EQ(get_secrets_summary(Flavour::Production, "FnTap", true).dump(),
            R"({"has_api_key":false,"api_key":"","hotkey":"OptionDouble","paste_hotkey":"Control+Cmd+KeyV",)"
            R"("audio_input":" USB ","default_hotkey":"FnTap","fn_key":true})");

  write("[hotkeys]\nrecording = \"\"\npaste = \"Shift+Cmd+KeyP\"\n");
  const auto reply = get_secrets_summary(Flavour::Production, "OptionDouble", false);
  EXPECT_EQ(reply["fn_key"], false);
  EXPECT_EQ(reply["hotkey"], "OptionDouble");  // a blank recording hotkey shows the detected default
  EXPECT_EQ(reply["paste_hotkey"], "Shift+Cmd+KeyP");
}

TEST_F(SecretsTest, BackendSelectionHidesTheCloudOutsideDeveloperBuilds) {
  // Only the cloud choice is replaced in a Production build; tier and model key pass through
  // unchanged.
  write("[backend]\nselected = \"cohere_api\"\n[model]\ntier = \"fast\"\nkey = \"k1\"\n");
  EXPECT_EQ(get_backend_selection(Flavour::Production).dump(),
            R"({"backend":"mlx_local","tier":"fast","model_key":"k1"})");
  EXPECT_EQ(get_backend_selection(Flavour::Developer)["backend"], "cohere_api");
  write("[backend]\nselected = \"other\"\n");
  EXPECT_EQ(get_backend_selection(Flavour::Production)["backend"], "other");  // as stored
}

TEST_F(SecretsTest, UiPrefsReply) {
  // hud_native_banners is missing while it has its default of true and appears, as the last field,
  // once it is false.
  EXPECT_EQ(get_ui_prefs().dump(),
            R"({"appearance":"system","labeling":false,"hud_anchor":"bottom-center","hud_native_pill":true,)"
            R"("hud_native_stage":true})");
  write("[ui]\nhud_anchor = \"middle\"\nhud_native_banners = false\nhud_native_stage = false\n");
  EXPECT_EQ(get_ui_prefs().dump(),
            R"({"appearance":"system","labeling":false,"hud_anchor":"middle","hud_native_pill":true,)"
            R"("hud_native_stage":false,"hud_native_banners":false})");
  // parse_document refuses a text like this as a whole, so the reply depends on a more tolerant
  // reading that still keeps appearance.
  write("[ui]\nappearance = \"dark\"\n[audio]\nfailure_sound = \"x\"\n");
  EXPECT_EQ(get_ui_prefs()["appearance"], "dark");  // a broken value elsewhere costs only its own key
}

}  // namespace
}  // namespace brindor::core::secrets
