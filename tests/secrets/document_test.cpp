/*
 * Checks how settings text turns into a Secrets value and back. Texts go through parse_document,
 * and as_json flattens the result so that it can be compared with a JSON table of defaults; one
 * value of a wrong type makes the whole text fail with a message that gives a line and sometimes a
 * key. Further tests write documents with serialize_document, apply the corrections that come
 * after parsing, and call the accessors that turn stored values into the ones in use. The tests
 * keep no state between them, and the last one exercises util::trim alone.
 */
#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "core/secrets_document.h"
#include "secrets/secrets_fixture.h"
#include "util/text.h"

namespace brindor::core::secrets {
namespace {

using testing::as_json;
using testing::awkward_document;
using Json = util::OrderedJson;

// Every key of every table with its default, in file order.
const char* kDefaults = R"({
  "cohere": {"api_key": ""},
  "client": {"hotkey": "", "clipboard_restore_delay_ms": null, "keep_in_clipboard_history": false, "language": null},
  "hotkeys": {"recording": "", "paste": "", "hold_hint_shown": 0},
  "audio": {"input_device": "", "failure_sound": null, "bluetooth_note_read": false, "continuity_note_read": false,
            "builtin_pick_seeded": false, "connecting_signal": null, "mic_volume_auto": false, "mic_volume_manual": null},
  "privacy": {"keep_history": true, "keep_recovery_audio": true, "archive_retention_days": 30},
  "updater": {"skipped_version": "", "snooze_until": 0},
  "eval": {"local_compare_model_path": ""},
  "backend": {"selected": "mlx_local"},
  "model": {"tier": "balanced", "key": ""},
  "ui": {"appearance": "system", "labeling": false, "hud_anchor": "bottom-center", "hud_native_pill": true,
         "hud_native_stage": true, "hud_native_banners": true},
  "inference": {"keep_warm_plugged": true, "keep_warm_chosen": false},
  "onboarding": {"completed": false, "pending_model_key": ""},
  "vocab": {"enabled_packs": [], "identity_seeded": false, "snippets_seeded": false, "rivozuv_enabled": false,
            "rivozuv_invited": false, "rivozuv_invite_snoozed_until": null, "rivozuv_invite_snoozes": 0,
            "rivozuv_invite_closed": false},
  "profile": {"display_name": ""},
  "recordings": {"chat_notice_seen": false, "input": null}
})";

TEST(Document, EveryKeyDefaultsForAnEmptyFileOrEmptyTables) {
  const auto expected = Json::parse(kDefaults);
  // The struct's own initial values are pinned first, so a failure below points at the parser and
  // not at the defaults.
  EXPECT_EQ(as_json(Secrets{}), expected);
  std::string empty_tables;
  // Builds "[cohere]\n[client]\n..." from the table names in kDefaults, so a table added there is
  // covered here too.
  for (const auto& [table, keys] : expected.items()) empty_tables += "[" + table + "]\n";
  for (const std::string& text : {std::string(), std::string("\n# nothing\n"), empty_tables}) {
    auto doc = parse_document(text);
    ASSERT_TRUE(doc) << text;
    EXPECT_EQ(as_json(*doc), expected) << text;
  }
}

// One key set in its table: what the document holds afterwards, or nothing
// when the whole file must be unreadable.
struct KeyCase {
  const char* table;
  const char* line;
  const char* expect;  // JSON of the value at table.key, or nullptr for unreadable
};

// Cuts the name out of a case line: "hotkey = true" gives "hotkey". The search is for a space
// followed by "=", so a case line must keep that space or the whole line comes back as the key.
std::string key_of(const char* line) {
  std::string s(line);
  return s.substr(0, s.find(" ="));
}

TEST(Document, TypesAndRangesOfEveryKey) {
  // Number rows sit on both sides of a limit: 255 passes and 256 fails for hold_hint_shown,
  // 4294967295 passes and 4294967296 fails for archive_retention_days. A whole-number key refuses
  // 250.0 even though nothing would be lost, while the decimal key takes a plain 1 as 1.0 and
  // refuses 1e39, which is beyond the range of a float. Texts such as "sepia" or "middle" pass
  // unchanged, because parsing checks the type of a text and not its meaning.
  const KeyCase cases[] = {
      // texts
      {"cohere", "api_key = \"k\"", "\"k\""},
      {"cohere", "api_key = 1", nullptr},
      {"client", "hotkey = \" FnTap \"", "\" FnTap \""},
      {"client", "hotkey = true", nullptr},
      {"client", "language = \"de\"", "\"de\""},
      {"client", "language = 1979-05-27", nullptr},
      {"hotkeys", "recording = \"OptionDouble\"", "\"OptionDouble\""},
      {"hotkeys", "paste = [\"x\"]", nullptr},
      {"audio", "input_device = \"  \"", "\"  \""},
      {"audio", "input_device = { name = \"x\" }", nullptr},
      {"audio", "connecting_signal = \"DIM_BARS\"", "\"DIM_BARS\""},
      {"eval", "local_compare_model_path = 3", nullptr},
      {"backend", "selected = \"whatever\"", "\"whatever\""},
      {"model", "tier = \"ultra\"", "\"ultra\""},
      {"model", "key = false", nullptr},
      {"ui", "appearance = \"sepia\"", "\"sepia\""},
      {"ui", "hud_anchor = \"middle\"", "\"middle\""},
      {"onboarding", "pending_model_key = 1.5", nullptr},
      {"profile", "display_name = { first = \"A\" }", nullptr},
      {"recordings", "input = \"USB\"", "\"USB\""},
      // switches
      {"client", "keep_in_clipboard_history = true", "true"},
      {"client", "keep_in_clipboard_history = 1", nullptr},
      {"audio", "failure_sound = false", "false"},
      {"audio", "failure_sound = \"off\"", nullptr},
      {"privacy", "keep_history = \"yes\"", nullptr},
      {"ui", "labeling = \"true\"", nullptr},
      {"ui", "hud_native_banners = false", "false"},
      {"inference", "keep_warm_chosen = 0", nullptr},
      {"vocab", "rivozuv_enabled = true", "true"},
      {"recordings", "chat_notice_seen = true", "true"},
      // whole numbers
      {"client", "clipboard_restore_delay_ms = 0", "0"},
      {"client", "clipboard_restore_delay_ms = 9223372036854775807", "9223372036854775807"},
      {"client", "clipboard_restore_delay_ms = -1", nullptr},
      {"client", "clipboard_restore_delay_ms = 250.0", nullptr},
      {"hotkeys", "hold_hint_shown = 255", "255"},
      {"hotkeys", "hold_hint_shown = 256", nullptr},
      {"hotkeys", "hold_hint_shown = -1", nullptr},
      {"hotkeys", "hold_hint_shown = true", nullptr},
      {"privacy", "archive_retention_days = 0", "0"},
      {"privacy", "archive_retention_days = 4294967295", "4294967295"},
      {"privacy", "archive_retention_days = 4294967296", nullptr},
      {"privacy", "archive_retention_days = -1", nullptr},
      {"privacy", "archive_retention_days = 30.0", nullptr},
      {"updater", "snooze_until = -9223372036854775808", "-9223372036854775808"},
      {"updater", "snooze_until = \"tomorrow\"", nullptr},
      {"vocab", "rivozuv_invite_snoozes = 4294967295", "4294967295"},
      {"vocab", "rivozuv_invite_snoozes = 4294967296", nullptr},
      {"vocab", "rivozuv_invite_snoozes = -1", nullptr},
      {"vocab", "rivozuv_invite_snoozes = 1.5", nullptr},
      {"vocab", "rivozuv_invite_snoozed_until = -1", "-1"},
      {"vocab", "rivozuv_invite_snoozed_until = 1.0", nullptr},
      // decimal
      {"audio", "mic_volume_manual = 1", "1.0"},
      {"audio", "mic_volume_manual = 0.25", "0.25"},
      {"audio", "mic_volume_manual = 1e39", nullptr},
      {"audio", "mic_volume_manual = \"0.5\"", nullptr},
      // list of texts
      {"vocab", "enabled_packs = []", "[]"},
      {"vocab", "enabled_packs = [\"a\", \"b\", \"a\"]", "[\"a\", \"b\", \"a\"]"},
      {"vocab", "enabled_packs = [\"a\", 1]", nullptr},
      {"vocab", "enabled_packs = \"a\"", nullptr},
  };
  // Three forms match: the bare "parse error", one with a line number, and one with a line number
  // and a key in brackets. A key cannot appear without a line.
  const std::regex warning_shape(R"(parse error( at line \d+( \([A-Za-z0-9_.-]+\))?)?)");
  for (const auto& c : cases) {
    const std::string text = std::string("[") + c.table + "]\n" + c.line + "\n";
    auto doc = parse_document(text);
    if (!c.expect) {
      ASSERT_FALSE(doc) << text;
      EXPECT_TRUE(std::regex_match(doc.error().message, warning_shape)) << doc.error().message;
      EXPECT_EQ(doc.error().message, "parse error at line 2 (" + key_of(c.line) + ")") << text;
      continue;
    }
    // The error text is only evaluated when the assertion fails, which is when there is an error
    // to read.
    ASSERT_TRUE(doc) << text << doc.error().message;
    // Starting from the full defaults and changing one entry means that a value landing under the
    // wrong key, or disturbing a neighbour, fails the comparison as well.
    auto expected = as_json(Secrets{});
    expected[c.table][key_of(c.line)] = Json::parse(c.expect);
    EXPECT_EQ(as_json(*doc), expected) << text;
  }
}

// Every key, given a value of another type, makes the whole text unreadable;
// given the value of the same type, it reads back.
TEST(Document, EveryKeyRefusesAnotherType) {
  const auto sample = as_json(awkward_document());  // every key set, so every type is known
  // Turns a JSON value into TOML source. Switches and numbers are spelled alike in both, and
  // arrays are joined by hand. The text starts as "[", of size 1, so the separator is added from
  // the second element on, as in ["medical", "le code", "ß"].
  auto toml_of = [](const Json& v) -> std::string {
    if (v.is_array()) {
      std::string out = "[";
      for (const auto& e : v) out += (out.size() > 1 ? ", " : "") + e.dump();
      return out + "]";
    }
    return v.dump();
  };
  // Picks a literal that the key must refuse. A decimal key gets false and not 1, because a whole
  // number is accepted there; a whole-number key gets 1.5. There is no branch for null, so the
  // sample must have every optional value set.
  auto another_type = [](const Json& v) -> std::string {
    if (v.is_string()) return "1";
    if (v.is_boolean()) return "\"true\"";
    if (v.is_number_integer()) return "1.5";
    if (v.is_number_float()) return "false";
    return "\"x\"";  // a list
  };
  size_t keys = 0;
  for (const auto& [table, entries] : sample.items()) {
    for (const auto& [key, value] : entries.items()) {
      // Counted inside the inner loop so that the total below proves each entry was really
      // visited.
      ++keys;
      const std::string head = "[" + table + "]\n" + key + " = ";
      const Json plain = value.is_string() ? Json("v") : value;  // the awkward texts are not TOML as dumped
      auto same = parse_document(head + toml_of(plain) + "\n");
      ASSERT_TRUE(same) << table << "." << key;
      // Reads the value back through as_json, so a key that is parsed but stored in another field
      // is caught here.
      EXPECT_EQ(as_json(*same)[table][key], plain) << table << "." << key;
      auto other = parse_document(head + another_type(value) + "\n");
      ASSERT_FALSE(other) << table << "." << key;
      EXPECT_EQ(other.error().message, "parse error at line 2 (" + key + ")");
    }
  }
  // A key added to as_json has to raise this number too. One added to Secrets alone does not
  // change the count, so extend as_json and awkward_document together with the struct.
  EXPECT_EQ(keys, 46u);  // the fifteen tables hold 46 keys
}

TEST(Document, TopLevelShapes) {
  struct Case {
    const char* text;
    bool readable;
  };
  // Unknown tables and keys are skipped, but a known table must really be a table, and text that
  // breaks TOML itself, such as a repeated table or key, fails as a whole. The last row shows that
  // an unknown table nested in a known one does no harm.
  const Case cases[] = {
      {"ui = { appearance = \"dark\" }\n", true},             // an inline table is a table
      {"mystery = [1, \"x\"]\n[unknown]\nfoo = 1\n", true},    // unknown names are ignored
      {"[UI]\nappearance = \"dark\"\n", true},                 // names are case-sensitive
      {"[ui]\nAppearance = \"dark\"\nvolume = \"x\"\n", true}, // so are keys; unknown keys ignored
      {"ui = 3\n", false},
      {"ui = [\"system\", true]\n", false},  // a table given as an array is unreadable
      {"[[audio]]\ninput_device = \"x\"\n", false},
      {"[ui]\nappearance = \"dark\"\n[ui]\nlabeling = true\n", false},  // a duplicate table
      {"[ui]\nlabeling = true\nlabeling = false\n", false},             // a duplicate key
      {"[ui]\nappearance = \"da", false},                               // truncated
      {"[privacy]\nkeep_history = true\n[privacy.extra]\nx = 1\n", true},
  };
  for (const auto& c : cases) {
    auto doc = parse_document(c.text);
    EXPECT_EQ(doc.has_value(), c.readable) << c.text;
    // Being readable is not enough for the inline form; its content must also arrive in the ui
    // table.
    if (c.readable && std::string(c.text).starts_with("ui =")) {
      EXPECT_EQ(doc->ui.appearance, "dark");
    }
    // The upper-case table is an unknown name, so its appearance value must leave no trace and the
    // document stays at its defaults.
    if (c.readable && std::string(c.text).starts_with("[UI]")) {
      EXPECT_EQ(*doc, Secrets{});
    }
  }
}

TEST(Document, WarningNamesOnlyALineAndABareKnownKey) {
  struct Case {
    std::string text;
    std::string message;
  };
  std::string eleven_lines = "# settings\n[client]\nhotkey = \"FnTap\"\n\n[privacy]\n";
  for (int i = 0; i < 6; ++i) eleven_lines += "# padding\n";
  const Case cases[] = {
      {eleven_lines + "keep_history = \"sure\"\n", "parse error at line 12 (keep_history)"},
      {"[privacy]\n\"keep_history\" = \"sure\"\n", "parse error at line 2"},  // quoted key not shown
      {"[cohere]\napi_key = \"sk-secret-value\n", "parse error at line 2 (api_key)"},
      {"[ui\n", "parse error at line 1"},
      {"[ui]\r\nlabeling = \"x\"\r\n", "parse error at line 2 (labeling)"},
      // a word on a continuation line of a value is not a key
      {"[eval]\nlocal_compare_model_path = \"\"\"\nfirst\nhunter2 = secret", "parse error at line 4"},
  };
  for (const auto& c : cases) {
    auto doc = parse_document(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().message, c.message) << c.text;
    // The file can hold an API key, so no part of a value may reach the message; these two words
    // occur in the values above.
    EXPECT_EQ(doc.error().message.find("secret"), std::string::npos);
    EXPECT_EQ(doc.error().message.find("sure"), std::string::npos);
  }
}

TEST(Document, WrittenTextReadsBackIdentically) {
  // The default document proves that keys left out when writing come back as their defaults, and
  // the awkward one proves escaping and extreme numbers.
  for (const auto& doc : {Secrets{}, awkward_document()}) {
    auto text = serialize_document(doc);
    ASSERT_TRUE(text);
    auto back = parse_document(*text);
    ASSERT_TRUE(back) << *text << back.error().message;
    // Compares the structs directly, so this does not depend on which fields as_json lists.
    EXPECT_EQ(*back, doc) << *text;
  }
}

TEST(Document, OmissionsWhenWriting) {
  auto defaults = serialize_document(Secrets{});
  ASSERT_TRUE(defaults);
  // These entries are left out while they hold their defaults. That is not a general rule for
  // defaults: hud_native_banners is omitted when true, yet hud_native_pill is written when true,
  // as the next list requires.
  for (const char* absent : {"[recordings]", "hud_native_banners", "keep_warm_chosen", "hold_hint_shown",
                             "clipboard_restore_delay_ms", "language", "failure_sound", "connecting_signal",
                             "mic_volume_manual", "rivozuv_invite_snoozed_until"}) {
    EXPECT_EQ(defaults->find(absent), std::string::npos) << absent;
  }
  for (const char* present : {"hud_native_pill = true", "hud_native_stage = true", "keep_warm_plugged = true",
                              "api_key = \"\"", "enabled_packs = []", "archive_retention_days = 30"}) {
    EXPECT_NE(defaults->find(present), std::string::npos) << present;
  }

  // The recordings table appears once it differs from its defaults.
  Secrets with_input;
  // An empty text is a set value and differs from an unset one, so it is enough to bring the table
  // back.
  with_input.recordings.input = "";
  Secrets with_notice;
  with_notice.recordings.chat_notice_seen = true;
  for (const auto& doc : {with_input, with_notice}) {
    auto text = serialize_document(doc);
    ASSERT_TRUE(text);
    // Once the table is written, chat_notice_seen comes first, even in the document where only
    // input was changed.
    EXPECT_NE(text->find("[recordings]\nchat_notice_seen = "), std::string::npos) << *text;
  }

  Secrets broken;
  // The byte 0xff never occurs in valid UTF-8. The space after it ends the hex escape, which would
  // otherwise go on to swallow any hex digits that follow.
  broken.profile.display_name = "bad \xff byte";
  auto refused = serialize_document(broken);
  ASSERT_FALSE(refused);
  // Writing fails as a whole and names the table and key, but not the offending text.
  EXPECT_EQ(refused.error().message, "profile.display_name is not valid UTF-8");
}

TEST(Document, ReadTimeRules) {
  struct Case {
    const char* text;
    const char* table;
    const char* key;
    const char* expect;
  };
  // A retention of 7 or 0 days becomes 30, while 4294967295 stays. A stored 0 also turns
  // keep_recovery_audio off, even where the file says true, so the 0 must be noticed before 30
  // replaces it; a 7 leaves that switch alone. keep_warm_plugged stays false only if
  // keep_warm_chosen is true. A blank recording hotkey takes over client.hotkey, spaces included,
  // unless that is blank as well.
  const Case cases[] = {
      {"[privacy]\narchive_retention_days = 7\n", "privacy", "archive_retention_days", "30"},
      {"[privacy]\narchive_retention_days = 4294967295\n", "privacy", "archive_retention_days", "4294967295"},
      {"[privacy]\narchive_retention_days = 0\nkeep_recovery_audio = true\n", "privacy", "keep_recovery_audio",
       "false"},
      {"[privacy]\narchive_retention_days = 0\n", "privacy", "archive_retention_days", "30"},
      {"[privacy]\narchive_retention_days = 7\nkeep_recovery_audio = true\n", "privacy", "keep_recovery_audio",
       "true"},
      {"[inference]\nkeep_warm_plugged = false\n", "inference", "keep_warm_plugged", "true"},
      {"[inference]\nkeep_warm_plugged = false\nkeep_warm_chosen = false\n", "inference", "keep_warm_plugged",
       "true"},
      {"[inference]\nkeep_warm_plugged = false\nkeep_warm_chosen = true\n", "inference", "keep_warm_plugged",
       "false"},
      {"[client]\nhotkey = \"FnTap\"\n", "hotkeys", "recording", "\"FnTap\""},
      {"[client]\nhotkey = \" FnTap \"\n[hotkeys]\nrecording = \" \\t\"\n", "hotkeys", "recording", "\" FnTap \""},
      {"[client]\nhotkey = \"FnTap\"\n[hotkeys]\nrecording = \"OptionDouble\"\n", "hotkeys", "recording",
       "\"OptionDouble\""},
      {"[client]\nhotkey = \"  \"\n", "hotkeys", "recording", "\"\""},
  };
  for (const auto& c : cases) {
    auto doc = parse_document(c.text);
    ASSERT_TRUE(doc) << c.text;
    // Parsing alone keeps what is stored, for instance 0 days, as the range test above expects.
    // The rules are a separate step and change the document in place.
    apply_read_time_rules(*doc);
    EXPECT_EQ(as_json(*doc)[c.table][c.key], Json::parse(c.expect)) << c.text;
  }
  Secrets defaults;
  // The defaults must pass through unchanged, or a fresh document would differ from itself after
  // its first reading.
  apply_read_time_rules(defaults);
  EXPECT_EQ(defaults, Secrets{});
}

// A folder named with a slash after it is the same folder; the installer puts its staging beside it.
TEST(Document, InstallFolderIsReadWithoutTrailingSlashes) {
  // Any number of trailing slashes goes, for relative paths too. The root keeps its single slash,
  // since removing it would leave no path at all.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/opt/Brindor/", "/opt/Brindor"}, {"/opt/Brindor//", "/opt/Brindor"}, {"/opt/Brindor", "/opt/Brindor"},
      {"opt/Brindor/", "opt/Brindor"},   {"/", "/"},                          {"", ""},
  };
  for (const auto& [stored, read] : cases) {
    auto doc = parse_document(fmt::format("[updater]\ninstall_dir = \"{}\"\n", stored));
    ASSERT_TRUE(doc) << stored;
    // The field is optional and as_json has no entry for it, so it is checked directly, and it
    // must be set.
    EXPECT_EQ(doc->updater.install_dir, std::optional<std::string>(read)) << stored;
  }
}

TEST(Document, MeaningsInUse) {
  struct Delay {
    std::optional<uint64_t> stored;
    uint64_t in_use;
  };
  // Too short a delay is not raised to the lower limit but replaced by the standard 500, so 99
  // gives 500 while 100 stays 100. Too long a delay is cut to the upper limit: 20000 gives 10000.
  for (const auto& c : {Delay{std::nullopt, 500}, Delay{0, 500}, Delay{50, 500}, Delay{99, 500}, Delay{100, 100},
                        Delay{10000, 10000}, Delay{20000, 10000}}) {
    ClientPrefs p;
    p.clipboard_restore_delay_ms = c.stored;
    EXPECT_EQ(p.restore_delay_in_use_ms(), c.in_use);
  }

  VocabPrefs v;
  EXPECT_EQ(v.invite_snoozes_left(), 2u);
  EXPECT_FALSE(v.invite_settled(1000));
  // Five snoozes exceed the two allowed. The result has to stop at 0, because an unsigned
  // subtraction would wrap round to a huge number.
  v.rivozuv_invite_snoozes = 5;
  EXPECT_EQ(v.invite_snoozes_left(), 0u);
  v.rivozuv_invite_snoozed_until = 1000;
  // The end of a snooze is exclusive: with 1000 stored, 999 is still settled and 1000 is not.
  // Having used up the snoozes does not settle the invitation either, as the next line shows.
  EXPECT_TRUE(v.invite_settled(999));
  EXPECT_FALSE(v.invite_settled(1000));  // a snooze in the past is as if unset
  // Closing outlasts the snooze: 5000 is well past 1000 and the answer is still true.
  v.rivozuv_invite_closed = true;
  EXPECT_TRUE(v.invite_settled(5000));

  Onboarding o;
  // A blank key counts as no key, but one with content is returned with its spaces; trimming
  // decides only whether it is blank.
  o.pending_model_key = "   ";
  EXPECT_EQ(o.pending_key(), std::nullopt);
  o.pending_model_key = " base ";
  EXPECT_EQ(o.pending_key(), " base ");

  AudioPrefs a;
  // The unset state counts as on, so only an explicit false silences the sound.
  EXPECT_TRUE(a.failure_sound_on());
  a.failure_sound = false;
  EXPECT_FALSE(a.failure_sound_on());

  Hotkeys h;
  // A blank paste hotkey falls back to the built-in one instead of leaving the action without
  // keys.
  h.paste = "  ";
  EXPECT_EQ(h.paste_in_force(), "Control+Cmd+KeyV");

  Secrets s;
  EXPECT_FALSE(is_setup_complete(s));
  // White space alone does not count as an API key, so setup stays incomplete until there is a
  // visible character.
  s.cohere.api_key = " \t";
  EXPECT_FALSE(is_setup_complete(s));
  s.cohere.api_key = "k";
  EXPECT_TRUE(is_setup_complete(s));
}

TEST(Document, TrimsUnicodeWhiteSpace) {
  struct Case {
    const char* in;
    const char* out;
  };
  // White space is judged by whole characters, since U+00A0 takes two bytes in UTF-8 and U+3000
  // takes three. Only the ends are trimmed: the no-break space between a and b stays.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u00a0 USB Mic \u3000", "USB Mic"},
      {"\u2003x\u2028", "x"},
      {"ä", "ä"},
      {"a\u00a0b", "a\u00a0b"},
      {"\xff ", "\xff"},  // a broken byte is kept, not eaten
  };
  for (const auto& c : cases) EXPECT_EQ(util::trim(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brindor::core::secrets
