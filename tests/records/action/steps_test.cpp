// The step records, read from text, from a parsed value and from held content.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "../support/three_sources.hpp"
#include "fixture.hpp"
#include "vortiq/records/action/steps.hpp"

namespace json = vortiq::json;
using namespace vortiq::records::action;
using vortiq::test::fails;
using vortiq::test::same;
using vortiq::test::shown_by;
using vortiq::test::with_hashes;

namespace {

// Adds nothing to the shared fixture; it only gives these tests their own suite name.
class Steps : public vortiq::test::WithAssets {};

TEST_F(Steps, CommandAndWebhook) {
  // A row with three outcomes lists them for text, parsed value and held content, in that order.
  // The sources differ for a list that is too long: in `["a","b"]` the text reader stops at column
  // 6, where the second element starts, while the other two know the whole length and report 2. A
  // missing member is noticed at the closing brace, hence column 15 for the 15 characters of
  // `{"Command":"x"}`. Member names are case-sensitive, and unknown ones are skipped.
  vortiq::test::check_rows(
      {
          {R"({"command":"x","other":[1,{"a":2}]})", same(R"({"command":"x"})")},
          {R"(["say \"hi\""])", same(R"({"command":"say \"hi\""})")},
          {R"({"command":5})", fails("invalid type: integer `5`, expected a string", "line 1 column 12")},
          {R"({"Command":"x"})", fails("missing field `command`", "line 1 column 15")},
          {R"("x")", fails("invalid type: string \"x\", expected struct CommandAction", "line 1 column 3")},
          {R"([])",
           fails("invalid length 0, expected struct CommandAction with 1 element", "line 1 column 2")},
          {R"(["a","b"])",
           {"trailing characters at line 1 column 6", "invalid length 2, expected fewer elements in array",
            "invalid length 2, expected 1 element in sequence"}},
      },
      KindForm<CommandAction>::read, shown_by(KindForm<CommandAction>::text));
  // A repeated key separates the sources. Text fails at column 16, the end of the second `"url"`,
  // and held content fails too, but a parsed value has already merged the two and reads as "b".
  // The URL is an ordinary string here, so the braces of `{user}` come back unchanged.
  vortiq::test::check_rows(
      {
          {R"({"url":"http://h/{user}"})", same(R"({"url":"http://h/{user}"})")},
          {R"({"url":"a","url":"b"})",
           {"duplicate field `url` at line 1 column 16", R"({"url":"b"})", "duplicate field `url`"}},
          {R"({"url":null})", fails("invalid type: null, expected a string", "line 1 column 11")},
          {R"([])",
           fails("invalid length 0, expected struct WebhookAction with 1 element", "line 1 column 2")},
      },
      KindForm<WebhookAction>::read, shown_by(KindForm<WebhookAction>::text));
}

TEST_F(Steps, Widget) {
  // The event must be present, yet null counts as present; the target may be null. A target is
  // rewritten in lower case with hyphens, whether it came with braces and capitals or as 32 bare
  // digits. Strings inside the event are left alone, so "urn:uuid:x" is not treated as a UUID.
  vortiq::test::check_rows(
      {
          {R"({"event":null})", same(R"({"event":null,"target":null})")},
          {R"({"event":{"b":1,"a":[1,-1,1.5,"s"]},"target":"{67E55044-10B1-426F-9247-BB680E5FE0C8}"})",
           same(R"({"event":{"a":[1,-1,1.5,"s"],"b":1},"target":"67e55044-10b1-426f-9247-bb680e5fe0c8"})")},
          {R"({"target":null,"event":"urn:uuid:x"})", same(R"({"event":"urn:uuid:x","target":null})")},
          // The event is a free value: a repeated key inside it keeps the last, from every source.
          {R"({"event":{"a":1,"a":2}})", same(R"({"event":{"a":2},"target":null})")},
          {R"([1,null])", same(R"({"event":1,"target":null})")},
          {R"([1,"67e5504410b1426f9247bb680e5fe0c8"])",
           same(R"({"event":1,"target":"67e55044-10b1-426f-9247-bb680e5fe0c8"})")},
          {R"({"target":null})", fails("missing field `event`", "line 1 column 15")},
          // The target may be left out of an object, not out of an array.
          {R"([1])",
           fails("invalid length 1, expected struct WidgetAction with 2 elements", "line 1 column 3")},
          {R"({"event":1,"target":5})",
           fails("invalid type: integer `5`, expected a UUID string", "line 1 column 21")},
      },
      KindForm<WidgetAction>::read, shown_by(KindForm<WidgetAction>::text));
}

TEST_F(Steps, WidgetTargetThatIsNoUuid) {
  for (const char* text : {R"({"event":1,"target":"nope"})", R"([1,"67e55044-10b1-426f-9247"])"}) {
    // Only the start of the message is fixed, since what follows depends on the bad input. One
    // text uses the object form, the other the array form with a UUID cut short after its third
    // group.
    auto r = json::from_text(text, KindForm<WidgetAction>::read);
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.error().message().rfind("UUID parsing failed: ", 0), 0u) << r.error().message();
  }
}

TEST_F(Steps, Keyboard) {
  // A key without a payload may be a bare name or an object holding null, and both are written as
  // the bare name. "Unknown" carries a number, so the bare name fails at column 18, where its
  // string ends. Order and repeats of keys are kept, a negative duration is accepted, and a whole
  // number such as 1 is written as 1.0.
  vortiq::test::check_rows(
      {
          {R"({"keys":["KeyA",{"Unknown":13},{"ShiftLeft":null}],"duration":1})",
           same(R"({"keys":["KeyA",{"Unknown":13},"ShiftLeft"],"duration":1.0})")},
          {R"({"duration":0.1,"keys":[]})", same(R"({"keys":[],"duration":0.1})")},
          {R"([["Num0","Num0"],-2])", same(R"({"keys":["Num0","Num0"],"duration":-2.0})")},
          {R"({"keys":["KeyA"],"duration":"1"})",
           fails("invalid type: string \"1\", expected f64", "line 1 column 31")},
          {R"({"keys":"KeyA","duration":1})",
           fails("invalid type: string \"KeyA\", expected a sequence", "line 1 column 14")},
          {R"({"keys":["Unknown"],"duration":1})",
           fails("invalid type: unit variant, expected newtype variant", "line 1 column 18")},
          {R"({"duration":1})", fails("missing field `keys`", "line 1 column 14")},
          {R"({"keys":[]})", fails("missing field `duration`", "line 1 column 11")},
          {R"([[]])",
           fails("invalid length 1, expected struct KeyboardAction with 2 elements", "line 1 column 4")},
      },
      KindForm<KeyboardAction>::read, shown_by(KindForm<KeyboardAction>::text));
}

TEST_F(Steps, Sound) {
  // Members may arrive in any order but are written as audio, volume, cut. Reading applies no
  // range to the numbers: a volume of 250 and a cut starting at -1 both pass. The cut needs
  // exactly two numbers; with `[1,2,3]` the text reader stops at column 58, the third number. An
  // asset that does not resolve becomes null and is not an error.
  vortiq::test::check_rows(
      {
          {with_hashes(R"({"audio":{"name":"a.mp3","asset":"%S"},"volume":0.7,"cut":[0,12.5]})"),
           same(with_hashes(R"({"audio":{"name":"a.mp3","asset":"%S"},"volume":0.7,"cut":[0.0,12.5]})"))},
          {R"({"cut":[-1,1e3],"volume":50,"audio":["b",null]})",
           same(R"({"audio":{"name":"b","asset":null},"volume":50.0,"cut":[-1.0,1000.0]})")},
          {R"([{"name":"c","asset":"unknown"},250,[0,0]])",
           same(R"({"audio":{"name":"c","asset":null},"volume":250.0,"cut":[0.0,0.0]})")},
          {R"({"audio":{"name":"a","asset":null},"volume":"50","cut":[1,2]})",
           fails("invalid type: string \"50\", expected f32", "line 1 column 48")},
          {R"({"audio":{"name":"a","asset":null},"volume":1,"cut":[0.5]})",
           fails("invalid length 1, expected a tuple of size 2", "line 1 column 57")},
          {R"({"audio":{"name":"a","asset":null},"volume":1,"cut":{}})",
           fails("invalid type: map, expected a tuple of size 2", "line 1 column 52")},
          {R"({"audio":{"name":"a","asset":null},"volume":1,"cut":[1,2,3]})",
           {"trailing characters at line 1 column 58", "invalid length 3, expected fewer elements in array",
            "invalid length 3, expected 2 elements in sequence"}},
          {R"({"audio":{"name":"a","asset":null},"volume":1,"cut":[1,"2"]})",
           fails("invalid type: string \"2\", expected f32", "line 1 column 58")},
          {R"({"audio":5,"volume":1,"cut":[1,2]})",
           fails("invalid type: integer `5`, expected struct AssetRef", "line 1 column 10")},
          // Missing members are reported in declaration order.
          {R"({"cut":[1,2],"volume":1})", fails("missing field `audio`", "line 1 column 24")},
          {R"({"cut":[1,2],"audio":["a",null]})", fails("missing field `volume`", "line 1 column 32")},
          {R"({"volume":1,"audio":["a",null]})", fails("missing field `cut`", "line 1 column 31")},
          {R"({"audio":["a",null],"volume":1,"volume":2,"cut":[1,2]})",
           {"duplicate field `volume` at line 1 column 39",
            R"({"audio":{"name":"a","asset":null},"volume":2.0,"cut":[1.0,2.0]})",
            "duplicate field `volume`"}},
          {R"([["a",null],1])",
           fails("invalid length 2, expected struct SoundAction with 3 elements", "line 1 column 14")},
      },
      KindForm<SoundAction>::read, shown_by(KindForm<SoundAction>::text));
  // The records made by the rows are gone by now, so a count above zero would mean that a read,
  // whether it succeeded or failed, kept a reference.
  EXPECT_EQ(sound_refs(), 0u);
}

TEST_F(Steps, SoundThatFailsAfterItsAudioGivesTheReferenceBack) {
  // The audio has to come before the faulty volume, so that the reference is already taken when
  // the read fails. A parsed value sorts its keys, which still puts audio first.
  const auto text = with_hashes(R"({"audio":{"name":"a","asset":"%S"},"volume":"loud","cut":[0,1]})");
  EXPECT_FALSE(json::from_text(text, KindForm<SoundAction>::read));
  EXPECT_FALSE(json::from_value(*json::parse_value(text), KindForm<SoundAction>::read));
  EXPECT_EQ(sound_refs(), 0u);
  // The same audio with a valid volume proves that the hash does resolve; otherwise the zero above
  // would show nothing.
  auto kept = json::from_text(with_hashes(R"({"audio":{"name":"a","asset":"%S"},"volume":1,"cut":[0,1]})"),
                              KindForm<SoundAction>::read);
  ASSERT_TRUE(kept);
  EXPECT_EQ(sound_refs(), 1u);
  // A copy of the whole action takes a reference of its own, so the count goes from 1 to 2.
  SoundAction copy = *kept;
  EXPECT_EQ(sound_refs(), 2u);
}

TEST_F(Steps, ValueFormsAreSortedAndWidened) {
  auto sound =
      *json::from_text(with_hashes(R"({"audio":{"name":"a","asset":"%S"},"volume":0.7,"cut":[0.3,2]})"),
                       KindForm<SoundAction>::read);
  // A parsed value stores doubles, so the floats show their exact widened values: 0.7 becomes
  // 0.699999988079071, while the direct text form above prints 0.7. Keys are sorted at both
  // levels, which puts asset before name.
  EXPECT_EQ(
      json::dump(*KindForm<SoundAction>::value(sound)),
      with_hashes(
          R"({"audio":{"asset":"%S","name":"a"},"cut":[0.30000001192092896,2.0],"volume":0.699999988079071})"));
  // Stored and read back, the widened value narrows to the same float.
  auto back = json::from_value(*KindForm<SoundAction>::value(sound), KindForm<SoundAction>::read);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sound);

  // The duration is given as 2 but held as a floating-point number, so it is dumped as 2.0.
  KeyboardAction keys{{vortiq::keys::keyname::Key::KeyA, KeyName::unknown(13)}, 2};
  EXPECT_EQ(json::dump(*KindForm<KeyboardAction>::value(keys)),
            R"({"duration":2.0,"keys":["KeyA",{"Unknown":13}]})");
  // An absent target is written as null and not left out, as in the text form.
  EXPECT_EQ(json::dump(*KindForm<WidgetAction>::value({nullptr, std::nullopt})),
            R"({"event":null,"target":null})");
  EXPECT_EQ(json::dump(*KindForm<CommandAction>::value({"c"})), R"({"command":"c"})");
  EXPECT_EQ(json::dump(*KindForm<WebhookAction>::value({"u"})), R"({"url":"u"})");
}

TEST_F(Steps, NumbersThatAreNotFinite) {
  // Text writes null; a stored value refuses them, since null would never read back.
  SoundAction sound{
      {"a", {}}, std::numeric_limits<float>::quiet_NaN(), {std::numeric_limits<float>::infinity(), 1}};
  // Only the offending numbers turn into null; the finite second half of the cut is still written
  // as 1.0.
  EXPECT_EQ(shown_by(KindForm<SoundAction>::text)(sound),
            R"({"audio":{"name":"a","asset":null},"volume":null,"cut":[null,1.0]})");
  EXPECT_FALSE(KindForm<SoundAction>::value(sound));
  // The key list is empty, so the NaN duration alone causes the refusal.
  EXPECT_FALSE(KindForm<KeyboardAction>::value({{}, std::nan("")}));
}

}  // namespace
