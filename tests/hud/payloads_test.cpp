/*
 * Checks how bus payloads become the structs the HUD works with, and which refusal comes back when
 * they can't. Text goes through BusPayload::parse, which turns malformed JSON into a null value,
 * and then through a reader that returns either the struct or a PayloadRefusal with a kind and a
 * key. The readers treat missing, mistyped and repeated fields alike but differ by field in
 * whether null is accepted, so many cases probe null. The last test covers a step after reading,
 * which brings two spellings of the retry offer to one.
 */
#include "hud/payloads.h"

#include <gtest/gtest.h>

namespace brindor::hud::copy {
namespace {

using hud::controller::ErrorPayload;
using Kind = PayloadRefusal::Kind;

// The key stays empty for NotObject, where no single field is to blame.
PayloadRefusal refusal(Kind kind, std::string key = "") { return PayloadRefusal{kind, std::move(key)}; }

// The three fields follow three rules: the code is required, the message defaults to empty text
// but refuses null, and the hotkey takes null as if it were absent.
TEST(ErrorPayloadReading, FollowsTheFieldRules) {
  // Exactly one of the two optionals is set in each case. The loop looks at `read` first and
  // dereferences `refused` when it is empty.
  struct Case {
    const char* json;
    std::optional<ErrorPayload> read;
    std::optional<PayloadRefusal> refused;
  };
  // A repeated listed field is refused even when both values are valid, so neither "a" nor "b"
  // wins. Broken text, empty text and valid JSON that isn't an object all end in the same refusal.
  const Case cases[] = {
      {R"({"code":"paste_failed"})", ErrorPayload{"paste_failed", "", std::nullopt}, {}},
      {R"({"code":"paste_failed","message":null})", {}, refusal(Kind::WrongType, "message")},
      {R"({"code":"paste_failed","paste_hotkey":null})", ErrorPayload{"paste_failed", "", std::nullopt}, {}},
      {R"({"code":"x","message":"m","paste_hotkey":"Control+Cmd+KeyV","extra":[1]})",
       ErrorPayload{"x", "m", "Control+Cmd+KeyV"},
       {}},
      {R"({"message":"m"})", {}, refusal(Kind::MissingField, "code")},
      {R"({"code":null})", {}, refusal(Kind::WrongType, "code")},
      {R"({"code":7})", {}, refusal(Kind::WrongType, "code")},
      {R"({"code":"a","code":"b"})", {}, refusal(Kind::RepeatedField, "code")},
      {R"({"code":"a","paste_hotkey":"x","paste_hotkey":"y"})", {}, refusal(Kind::RepeatedField, "paste_hotkey")},
      // Keys match exactly; an unlisted key may repeat.
      {R"({"Code":"a"})", {}, refusal(Kind::MissingField, "code")},
      {R"({"code":"a","other":1,"other":2})", ErrorPayload{"a", "", std::nullopt}, {}},
      {R"(["code"])", {}, refusal(Kind::NotObject)},
      {R"("paste_failed")", {}, refusal(Kind::NotObject)},
      {"not json at all", {}, refusal(Kind::NotObject)},
      {"", {}, refusal(Kind::NotObject)},
  };
  for (const auto& c : cases) {
    const auto got = hud::controller::read_error_payload(BusPayload::parse(c.json));
    if (c.read) {
      // The assertion has to come before the dereference below. Its message, which asks for the
      // error, is evaluated only when the assertion fails.
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message();
      EXPECT_EQ(*got, *c.read) << c.json;
    } else {
      ASSERT_FALSE(got.has_value()) << c.json;
      EXPECT_EQ(got.error(), *c.refused) << c.json << ": " << got.error().message();
    }
  }
}

// An absent flag reads as false, but null and the number 1 are refused; there is no conversion to
// bool.
TEST(CaptureCueReading, FlagsRefuseNullAndDefaultToFalse) {
  auto read = [](const char* json) { return read_capture_cue(BusPayload::parse(json)); };

  EXPECT_EQ(read(R"({"kind":"mic_disconnected","captured":null})").error(), refusal(Kind::WrongType, "captured"));
  EXPECT_EQ(read(R"({"kind":"mic_disconnected","captured":1})").error(), refusal(Kind::WrongType, "captured"));
  EXPECT_FALSE(read(R"({"kind":"mic_disconnected"})")->captured);

  // Null is accepted for the preferred value and reads as unset, in contrast to the captured flag
  // above.
  const auto full = read(R"({"kind":"mic_continuity_note","device_name":"Phone","captured":true,"preferred":null,
      "transport":"continuity","connecting_signal":"dim_bars","continuity_device":"iPad Pro"})");
  ASSERT_TRUE(full.has_value());
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*full, (CaptureCuePayload{"mic_continuity_note", "Phone", true, std::nullopt, "continuity", "dim_bars",
                                      "iPad Pro"}));

  // Any kind word reads; whether it makes a cue is the catalogue's business.
  EXPECT_EQ(read(R"({"kind":"Mic_Silent"})")->kind, "Mic_Silent");
  EXPECT_EQ(read(R"({"kind":"x","transport":5})").error(), refusal(Kind::WrongType, "transport"));
  EXPECT_EQ(read(R"({"device_name":"x"})").error(), refusal(Kind::MissingField, "kind"));
}

// The segment index must be written as an unsigned integer, while the millisecond field for the
// stop may carry a fraction.
TEST(PromptReading, UnsignedAndNumberFieldsKeepTheirKinds) {
  struct Case {
    const char* json;
    bool ok;
  };
  // A whole number written as 1.0 is still refused. 18446744073709551615 is the largest value 64
  // unsigned bits hold, and one more is refused, not wrapped or rounded. Null is refused for both
  // number fields but accepted for the disk flag.
  const Case cases[] = {
      {R"({"recording_id":"r","segment_index":-1})", false},
      {R"({"recording_id":"r","segment_index":1.5})", false},
      {R"({"recording_id":"r","segment_index":1.0})", false},
      {R"({"recording_id":"r","segment_index":"2"})", false},
      {R"({"recording_id":"r","segment_index":null})", false},
      {R"({"recording_id":"r","segment_index":18446744073709551615})", true},
      {R"({"recording_id":"r","segment_index":18446744073709551616})", false},
      {R"({"recording_id":"r","stops_in_ms":"5"})", false},
      {R"({"recording_id":"r","stops_in_ms":null})", false},
      {R"({"recording_id":"r","disk_low":"yes"})", false},
      {R"({"recording_id":"r","disk_low":null})", true},
      {R"({"recording_id":3})", false},
      {R"({"segment_index":2})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_prompt(BusPayload::parse(c.json)).has_value(), c.ok) << c.json;
  }

  const auto p = read_prompt(BusPayload::parse(
      R"({"recording_id":"r1","segment_index":3,"elapsed_ms":61000,"segment_elapsed_ms":1000,"stops_in_ms":12000.5})"));
  ASSERT_TRUE(p.has_value());
  // With the disk flag absent the value is unset, not false, so the field has three states. The
  // half millisecond in 12000.5 survives.
  EXPECT_EQ(*p, (PromptPayload{"r1", 3, 61000, 1000, 12000.5, std::nullopt}));
  EXPECT_EQ(read_prompt(BusPayload::parse(R"({"recording_id":"r","disk_low":null})"))->disk_low, std::nullopt);
  EXPECT_EQ(read_prompt(BusPayload::parse(R"({"recording_id":"r","disk_low":true})"))->disk_low, true);
}

// Only the recording id is required; the numbers default to 0 and the flag to false.
TEST(CancelReplyReading, DefaultsAndRepeats) {
  const auto plain = read_cancel_reply(BusPayload::parse(R"({"recording_id":"r"})"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, (CancelReply{"r", 0, 0, false}));

  // The reader does no range check: -3 hours comes through unchanged.
  const auto full = read_cancel_reply(
      BusPayload::parse(R"({"recording_id":"r","retention_hours":-3,"undo_window_ms":7000,"retained":true})"));
  EXPECT_EQ(*full, (CancelReply{"r", -3, 7000, true}));

  EXPECT_EQ(read_cancel_reply(BusPayload::parse(R"({"recording_id":"a","recording_id":"b"})")).error(),
            refusal(Kind::RepeatedField, "recording_id"));
  EXPECT_EQ(read_cancel_reply(BusPayload::parse(R"({"recording_id":"a","retained":null})")).error(),
            refusal(Kind::WrongType, "retained"));
  // A repeat inside a nested value is not a repeat of a listed field.
  EXPECT_TRUE(read_cancel_reply(BusPayload::parse(R"({"recording_id":"a","x":{"retained":1,"retained":2}})")));
}

// A value that is already JSON skips the parsing step and is read by the same rules.
TEST(BusPayload, ValuesGivenDirectlyReadLikeText) {
  const auto got = read_cancel_reply(BusPayload::from_value(util::Json{{"recording_id", "r"}, {"retained", true}}));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->retained);
  // Malformed text leaves a null value and doesn't throw, which is why the readers can answer it
  // with NotObject.
  EXPECT_TRUE(BusPayload::parse("{oops").value.is_null());
}

// For an offer spelled the other way round, code and message trade places and the hotkey stays:
// "timeout" with message "on_device_failed" becomes "on_device_failed" with message "timeout".
TEST(RetryOffer, BothSpellingsBecomeTheOfferCode) {
  struct Case {
    ErrorPayload in;
    ErrorPayload out;
  };
  // The swap needs both halves to match exactly. "paste_failed" isn't one of the reason words,
  // "Timeout" differs in case, and a longer message is not the offer code, so those three come
  // back as they went in.
  const Case cases[] = {
      // The reason word as code, the offer code as message.
      {{"timeout", "on_device_failed", "Control+Cmd+KeyV"}, {"on_device_failed", "timeout", "Control+Cmd+KeyV"}},
      {{"memory_watchdog", "on_device_failed", std::nullopt}, {"on_device_failed", "memory_watchdog", std::nullopt}},
      {{"not_enough_memory", "on_device_failed", "CmdDouble"}, {"on_device_failed", "not_enough_memory", "CmdDouble"}},
      // Already canonical, or not an offer at all: untouched.
      {{"on_device_failed", "timeout", "X"}, {"on_device_failed", "timeout", "X"}},
      {{"timeout", "on-device transcription was stopped (timeout): slow", {}},
       {"timeout", "on-device transcription was stopped (timeout): slow", {}}},
      {{"paste_failed", "on_device_failed", {}}, {"paste_failed", "on_device_failed", {}}},
      {{"Timeout", "on_device_failed", {}}, {"Timeout", "on_device_failed", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(hud::controller::canonical_retry_offer(c.in), c.out) << c.in.code;
}

}  // namespace
}  // namespace brindor::hud::copy
