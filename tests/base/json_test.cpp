/*
 * Checks the strict JSON reader, the writer and the typed access to fields. Text goes through
 * parse, which gives a value or an error. The value is then written back with compact or pretty,
 * where key order and escapes show, or taken apart by the read functions and Fields, which decide
 * whether it fits the wanted type.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace dustpail {
namespace {

using json::Json;

// A depth of 2 gives [[]]. The tests use it on both sides of the nesting limit: 127 levels parse
// and 128 don't.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, ParseRefusesWhatTheStrictFormForbids) {
  // Texts with NUL bytes need their length spelled out, 5 for the brackets and three NULs. Built
  // from a plain C string they would end at the first NUL, and the first of them would be a valid
  // empty list.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"duplicate key", R"({"a":1,"a":1})"},
      {"duplicate nested key", R"({"a":[{"b":1,"c":2,"b":3}]})"},
      {"trailing text", "{} x"},
      {"two values", "1 2"},
      {"NUL bytes after the value", std::string("[]\0\0\0", 5)},
      {"a NUL byte between values", std::string("[1,\0 2]", 7)},
      {"empty", ""},
      {"only white space", " \n"},
      {"byte order mark", "\xEF\xBB\xBF{}"},
      {"comment", "{} // no"},
      {"lone surrogate", R"(["\ud800"])"},
      {"invalid UTF-8", "[\"\xC3\x28\"]"},
      {"128 levels", nested_arrays(128)},
      {"128 levels of objects", [] {
         // Wraps 127 objects around an innermost empty one, 128 levels in all, to show that
         // objects count towards the limit as lists do.
         std::string s;
         for (int i = 0; i < 127; ++i) s += R"({"a":)";
         s += "{}";
         for (int i = 0; i < 127; ++i) s += "}";
         return s;
       }()},
      {"number overflow", "1e400"},
  };
  for (const auto& [why, text] : bad) {
    const auto r = json::parse(text);
    EXPECT_FALSE(r) << why;
    // EXPECT_FALSE doesn't stop the test, and error() may only be asked of a result that holds
    // one.
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

TEST(Json, ParseAcceptsOneValueWithWhiteSpace) {
  const auto deep = json::parse(nested_arrays(127));
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_TRUE(deep->is_array());

  const auto v = json::parse(" \t\r\n{\"b\":1,\"a\":[true,null,\"x\"]} \n");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(json::compact(*v), R"({"b":1,"a":[true,null,"x"]})");  // order kept
}

TEST(Json, DuplicateCheckHoldsInLargeObjects) {
  // Holds k0 to k99 and a trailing comma, so each use below adds one last member: end makes 101,
  // and k3 repeats a key that lies far back.
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string ok = text + "\"end\":0}";
  const auto r = json::parse(ok);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 101u);
  EXPECT_FALSE(json::parse(text + "\"k3\":0}"));

  const auto last = json::parse(text + "\"k3\":\"again\"}", {.duplicates = json::Duplicates::KeepLast});
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->size(), 100u);
  EXPECT_EQ((*last)["k3"], "again");
  // The repeated k3 changed its value without disturbing the order of the keys.
  EXPECT_EQ(last->items().begin().key(), "k0");
}

TEST(Json, KeepLastReplacesInPlace) {
  // The second a lands in the first one's place, ahead of b, though its value turns from a number
  // into an object.
  const auto v = json::parse(R"({"a":1,"b":2,"a":{"x":[1]}})", {.duplicates = json::Duplicates::KeepLast});
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(json::compact(*v), R"({"a":{"x":[1]},"b":2})");
}

TEST(Json, IntegersMustFitTheirTypeExactly) {
  struct Case {
    const char* text;
    bool u16, u32, u64, i64, u8;
  };
  // Most rows sit on either side of a type's limit: 65535 fits u16 and 65536 doesn't. 1.0 and 1e2
  // have whole values but are refused by every type, because the written form decides.
  const std::vector<Case> cases = {
      {"0", true, true, true, true, true},
      {"255", true, true, true, true, true},
      {"256", true, true, true, true, false},
      {"65535", true, true, true, true, false},
      {"65536", false, true, true, true, false},
      {"4294967295", false, true, true, true, false},
      {"4294967296", false, false, true, true, false},
      {"9223372036854775807", false, false, true, true, false},
      {"9223372036854775808", false, false, true, false, false},
      {"18446744073709551615", false, false, true, false, false},
      {"18446744073709551616", false, false, false, false, false},
      {"-1", false, false, false, true, false},
      {"-9223372036854775808", false, false, false, true, false},
      {"1.0", false, false, false, false, false},
      {"1e2", false, false, false, false, false},
      {"\"1\"", false, false, false, false, false},
      {"true", false, false, false, false, false},
      {"null", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    // Even 18446744073709551616, one above the largest u64, parses. Refusing it is left to
    // read_integer.
    const auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(json::read_integer<std::uint16_t>(*v).has_value(), c.u16) << c.text;
    EXPECT_EQ(json::read_integer<std::uint32_t>(*v).has_value(), c.u32) << c.text;
    EXPECT_EQ(json::read_integer<std::uint64_t>(*v).has_value(), c.u64) << c.text;
    EXPECT_EQ(json::read_integer<std::int64_t>(*v).has_value(), c.i64) << c.text;
    EXPECT_EQ(json::read_integer<std::uint8_t>(*v).has_value(), c.u8) << c.text;
  }
  // The table only says whether a number was read, so the two extremes are compared by value as
  // well.
  EXPECT_EQ(*json::read_integer<std::int64_t>(*json::parse("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(*json::read_integer<std::uint64_t>(*json::parse("18446744073709551615")), UINT64_MAX);
}

TEST(Json, WriterEscapesOnlyWhatItMust) {
  const Json v = std::string("q\" b\\ /\b\f\n\r\t\x01\x1f\x7f\xC3\xA9");
  EXPECT_EQ(json::compact(v), "\"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\"");
  // Bytes from the system that are not UTF-8 are replaced, never thrown on.
  EXPECT_EQ(json::compact(Json(std::string("a\xFF"))), "\"a\xEF\xBF\xBD\"");
}

TEST(Json, PrettyHasTwoSpacesAndNoFinalLineBreak) {
  const auto v = json::parse(R"({"a":[],"b":["x","y"],"c":{},"d":{"e":1}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::pretty(*v),
            "{\n  \"a\": [],\n  \"b\": [\n    \"x\",\n    \"y\"\n  ],\n  \"c\": {},\n  \"d\": {\n    \"e\": 1\n  }\n}");
}

TEST(Json, FieldsReportTheFirstFault) {
  const auto v = json::parse(R"({"n":1,"t":"x","o":null,"unknown":[1,2]})");
  ASSERT_TRUE(v);
  json::Fields f(*v, "Thing");
  EXPECT_EQ(f.required("n", json::read_integer<std::uint32_t>), 1u);
  EXPECT_EQ(f.required("t", json::read_text), "x");
  // To optional, null and an absent key are the same. or_default gives its default only for an
  // absent key, and a null there is a fault, as the nulls object below shows.
  EXPECT_EQ(f.optional("o", json::read_text), std::nullopt);
  EXPECT_EQ(f.optional("absent", json::read_text), std::nullopt);
  EXPECT_EQ(f.or_default("absent", json::read_flag, true), true);
  EXPECT_TRUE(f.result());
  EXPECT_EQ(f.required("missing", json::read_text), "");
  EXPECT_EQ(f.required("t", json::read_flag), false);  // after a fault, defaults
  ASSERT_FALSE(f.result());
  // Reading t as a flag is wrong too, but the first fault stays, so a caller can read all its
  // fields and ask for the result once at the end.
  EXPECT_EQ(f.result().error(), "Thing.missing: Missing.");

  json::Fields nulls(*v, "Thing");
  nulls.or_default("o", json::read_flag, true);
  EXPECT_FALSE(nulls.result());

  json::Fields not_object(Json::array(), "Thing");
  EXPECT_FALSE(not_object.result());
}

TEST(Json, TimesOutsideTheTimestampRangeAreRefused) {
  // A signed 64-bit count of nanoseconds from 1970 runs from 1677-09-21T00:12:43Z to
  // 2262-04-11T23:47:16Z. Both accepted times lie less than twenty seconds inside it.
  EXPECT_TRUE(json::read_time(Json("2262-04-11T23:47:00Z")));
  EXPECT_TRUE(json::read_time(Json("1677-09-21T00:13:00Z")));
  for (const char* t : {"9999-12-31T23:59:59Z", "2262-04-12T00:00:00Z", "0001-01-01T00:00:00Z"}) {
    EXPECT_FALSE(json::read_time(Json(t))) << t;
  }
}

}  // namespace
}  // namespace dustpail
