// The direct JSON writer against the document library's dump of the same document: every
// kind of value, awkward doubles and strings, nesting and empty containers, in the compact
// layout and in result.json's, byte for byte.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "host/formats/json_values.h"
#include "host/formats/json_writer.h"
#include "sondrel/frame/frame.h"

namespace sondrel {
namespace {

using host::JsonWriter;
using Json = nlohmann::ordered_json;

// The library's text of a document, invalid UTF-8 replaced as the writer replaces it.
std::string dumped(const Json& j, int indent) { return j.dump(indent, ' ', false, Json::error_handler_t::replace); }

// A document written both ways: `write` through the writer, `build` as the library's value.
struct Document {
  const char* name;
  std::function<void(JsonWriter&)> write;
  std::function<Json()> build;
};

std::string written(const Document& d, int indent) {
  std::string out;
  JsonWriter w(out, indent);
  d.write(w);
  return out;
}

// Doubles whose text is easy to get wrong: the layout's switches between fixed and
// exponent form, signed zero, the extremes, and ones whose library digits are not the
// shortest (a shortest-digits writer gives ...812 where the library gives ...813).
const double awkward_doubles[] = {0.0,
                                  -0.0,
                                  1.0,
                                  -3.0,
                                  100.0,
                                  0.1,
                                  1.0 / 3,
                                  0.001,
                                  0.0001,
                                  1e-05,
                                  1.5e-07,
                                  123456789012345.0,
                                  123456789012345.6,
                                  999999999999999.0,
                                  1e15,
                                  1e16,
                                  1.5e20,
                                  1e21,
                                  9007199254740993.0,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  1.7976931348623157e308,
                                  -1.7976931348623157e308,
                                  955.31866455078125,
                                  -179.51553344726562,
                                  4.1752050594835004e+78,
                                  48000.0,
                                  -120.00000000000001};

// Strings: escapes the library writes as \" \\ \b \f \n \r \t and \u00XX, the characters it
// leaves as they are (/, DEL, every valid UTF-8 sequence), and byte sequences that are not
// UTF-8: a stray continuation byte, a lead byte cut short (at the end or by an ASCII byte,
// which then stands), overlong forms, a surrogate, beyond U+10FFFF, bytes never in UTF-8.
const char* const strings[] = {"",
                               "plain ascii / slash",
                               "quote \" and backslash \\",
                               "\b\f\n\r\t",
                               "\x01\x02\x1f\x7f end",
                               "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e",
                               "\xef\xbb\xbf BOM, \xef\xbf\xbf, \xf4\x8f\xbf\xbf",
                               "\x80",
                               "a\xc3",
                               "\xc3(",
                               "\xe2\x82",
                               "\xe2\x82(x",
                               "\xf0\x9f\x98",
                               "\xf0\x9f\x98\x80\xf0",
                               "\xc0\xaf \xc1\xbf \xe0\x80\xaf \xf0\x80\x80\xaf",
                               "\xed\xa0\x80 \xed\x9f\xbf",
                               "\xf4\x90\x80\x80 \xf5\x80",
                               "\xfe\xff \xff",
                               "\xe2\x28\xa1",
                               "ok\xc3\xa9\x80\x80ok",
                               "/tmp/\xff\xfe.wav"};

std::vector<Document> documents() {
  std::vector<Document> out;
  out.push_back({"doubles",
                 [](JsonWriter& w) {
                   w.begin_array();
                   for (double v : awkward_doubles) w.value(v);
                   for (double v : awkward_doubles) w.value(-v);
                   w.end_array();
                 },
                 [] {
                   Json j = Json::array();
                   for (double v : awkward_doubles) j.push_back(v);
                   for (double v : awkward_doubles) j.push_back(-v);
                   return j;
                 }});
  out.push_back({"random bits",
                 [](JsonWriter& w) {
                   std::mt19937_64 bits(20261223);
                   w.begin_array();
                   for (int k = 0; k < 20000; ++k) {
                     const std::uint64_t b = bits();
                     double v;
                     std::memcpy(&v, &b, sizeof v);
                     w.value(v);
                   }
                   w.end_array();
                 },
                 [] {
                   std::mt19937_64 bits(20261223);
                   Json j = Json::array();
                   for (int k = 0; k < 20000; ++k) {
                     const std::uint64_t b = bits();
                     double v;
                     std::memcpy(&v, &b, sizeof v);
                     j.push_back(v);
                   }
                   return j;
                 }});
  out.push_back({"non-finite doubles are null",
                 [](JsonWriter& w) {
                   w.begin_array();
                   for (double v : {NAN, INFINITY, -INFINITY}) w.value(v);
                   w.end_array();
                 },
                 [] {
                   return Json{NAN, INFINITY, -INFINITY};
                 }});
  out.push_back({"integers and booleans",
                 [](JsonWriter& w) {
                   w.begin_object();
                   w.member("int", 0);
                   w.member("negative", -1);
                   w.member("int min", INT_MIN);
                   w.member("long", LONG_MIN);
                   w.member("int64 max", std::numeric_limits<std::int64_t>::max());
                   w.member("size", std::size_t{65536});
                   w.member("uint64 max", std::numeric_limits<std::uint64_t>::max());
                   w.member("true", true);
                   w.member("false", false);
                   w.key("null");
                   w.null();
                   w.end_object();
                 },
                 [] {
                   Json j;
                   j["int"] = 0;
                   j["negative"] = -1;
                   j["int min"] = INT_MIN;
                   j["long"] = LONG_MIN;
                   j["int64 max"] = std::numeric_limits<std::int64_t>::max();
                   j["size"] = std::size_t{65536};
                   j["uint64 max"] = std::numeric_limits<std::uint64_t>::max();
                   j["true"] = true;
                   j["false"] = false;
                   j["null"] = nullptr;
                   return j;
                 }});
  out.push_back(
      {"nesting and empty containers",
       [](JsonWriter& w) {
         w.begin_object();
         w.key("empty object");
         w.begin_object();
         w.end_object();
         w.key("empty array");
         w.begin_array();
         w.end_array();
         w.key("arrays of empties");
         w.begin_array();
         w.begin_array();
         w.end_array();
         w.begin_object();
         w.end_object();
         w.begin_array();
         w.begin_array();
         w.value(1);
         w.end_array();
         w.end_array();
         w.end_array();
         w.key("objects in arrays");
         w.begin_array();
         w.begin_object();
         w.member("a", 1.5);
         w.key("b");
         w.begin_object();
         w.member("c", "d");
         w.end_object();
         w.end_object();
         w.end_array();
         w.key("strings");
         w.strings({"x", "y"});
         w.key("no strings");
         w.strings({});
         w.end_object();
       },
       [] {
         Json j;
         j["empty object"] = Json::object();
         j["empty array"] = Json::array();
         j["arrays of empties"] = Json::array({Json::array(), Json::object(), Json::array({Json::array({1})})});
         j["objects in arrays"] = Json::array({Json{{"a", 1.5}, {"b", Json{{"c", "d"}}}}});
         j["strings"] = std::vector<std::string>{"x", "y"};
         j["no strings"] = std::vector<std::string>{};
         return j;
       }});
  return out;
}

TEST(JsonWriter, WritesWhatTheLibraryDumpsOfTheSameDocument) {
  for (const Document& d : documents()) {
    for (int indent : {-1, 1, 2}) {
      SCOPED_TRACE(std::string(d.name) + ", indent " + std::to_string(indent));
      EXPECT_EQ(written(d, indent), dumped(d.build(), indent));
    }
  }
}

// Each string alone, as a value and as a key, against the library's escaping; the library's
// strict dump refuses the same texts that the writer mends.
TEST(JsonWriter, EscapesStringsAsTheLibraryAndReplacesWhatIsNotUtf8) {
  for (const char* s : strings) {
    SCOPED_TRACE(testing::PrintToString(std::string(s)));
    std::string value;
    host::append_json_string(value, s);
    EXPECT_EQ(value, dumped(Json(s), -1));
    std::string object;
    JsonWriter w(object, 1);
    w.begin_object();
    w.member(s, s);
    w.end_object();
    Json j = Json::object();
    j[s] = s;
    EXPECT_EQ(object, dumped(j, 1));
    // Valid UTF-8 is written as the strict dump writes it; where that refuses the text,
    // the writer's has the replacement character instead.
    try {
      EXPECT_EQ(value, Json(s).dump());
    } catch (const Json::type_error&) {
      EXPECT_NE(value.find("\xef\xbf\xbd"), std::string::npos);
    }
  }
}

// Matrix values: the writer's encoding is value_to_json's, in the library's digits, and the
// command's compact writer gives the same text where the digits are the shortest.
TEST(JsonWriter, WritesMatricesAsValueToJson) {
  M<double> z = M<double>::complex_zeros(2, 2);
  z.zref(2) = cplx(0.25, NAN);
  z.zref(3) = cplx(-1e300, 955.31866455078125);
  const M<double> values[] = {M<double>(2.0),
                              M<double>(),
                              M<double>(3, 0),
                              M<double>(0, 2),
                              M<double>::col({1, 2}),
                              M<double>::row({}),
                              M<double>::col(std::vector<double>{}),
                              M<double>{{1, 2, 3}, {4, 5, 6}},
                              M<double>::row({NAN, INFINITY, -INFINITY, -0.0}),
                              M<double>(cplx(1, -2)),
                              z,
                              M<double>::text("L \"quoted\"\n"),
                              M<double>::text("")};
  for (const M<double>& x : values) {
    SCOPED_TRACE(x.shape());
    for (int indent : {-1, 1}) {
      std::string out;
      JsonWriter(out, indent).matrix(x);
      EXPECT_EQ(out, host::value_to_json(x).dump(indent));
    }
  }
  // The vector forms, without a matrix built.
  const std::vector<double> v = {1.5, NAN, -0.0, 1e-05};
  for (int indent : {-1, 1}) {
    std::string column, row;
    JsonWriter(column, indent).column(v);
    JsonWriter(row, indent).row(v);
    EXPECT_EQ(column, host::value_to_json(M<double>::col(v)).dump(indent));
    EXPECT_EQ(row, host::value_to_json(M<double>::row(v)).dump(indent));
  }
}

}  // namespace
}  // namespace sondrel

namespace sondrel {
namespace {

// The compact layout has a path of its own for matrices (element by element, without the
// containers' bookkeeping); the indented layout, its line breaks and spaces taken out, is
// the same text. Random doubles of every magnitude, in both digits, every shape.
TEST(JsonWriter, CompactMatricesAreTheIndentedOnesWithoutTheirSpaces) {
  std::mt19937_64 bits(20261224);
  const auto random_double = [&] {
    double v;
    const std::uint64_t b = bits();
    std::memcpy(&v, &b, sizeof v);
    return v;
  };
  M<double> wide(3, 700), column(900, 1);
  for (index_t k = 1; k <= wide.numel(); ++k) wide(k) = random_double();  // NaN and Inf among them
  for (index_t k = 1; k <= column.numel(); ++k) column(k) = std::ldexp(random_double(), -40) * 1e-3;
  wide(1) = -0.0;
  wide(2) = 5e-324;
  wide(3) = 1e15;
  column(1) = 123456789012345.0;
  M<double> z = M<double>::complex_zeros(2, 3);
  z.zref(2) = cplx(random_double(), NAN);
  z.zref(5) = cplx(-INFINITY, 0.1);
  const M<double> values[] = {wide, column, z, M<double>(), M<double>(0, 4), M<double>(4, 0), M<double>(0.5)};
  for (const JsonWriter::Digits digits : {JsonWriter::Digits::shortest, JsonWriter::Digits::document}) {
    for (const M<double>& x : values) {
      SCOPED_TRACE(x.shape() + (digits == JsonWriter::Digits::shortest ? ", shortest" : ", document"));
      std::string compact, indented;
      JsonWriter(compact, -1, digits).matrix(x);
      JsonWriter(indented, 2, digits).matrix(x);
      std::erase_if(indented, [](char c) { return c == ' ' || c == '\n'; });
      EXPECT_EQ(compact, indented);
    }
  }
}

}  // namespace
}  // namespace sondrel
