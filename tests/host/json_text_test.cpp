// The command's own JSON reader and writer: the same values as the document reader and
// writer, doubles that read back bit for bit, and error texts that name the input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

#include "host/formats/json_values.h"
#include "sondrel/frame/frame.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using host::append_json_number;
using host::append_value_json;
using host::inputs_from_json_text;
using test::identical;

// The position in this list ties an input to its name in messages: the second value is reported as
// "input 2 (b)". Its three entries are also the limit in "r takes at most 3 inputs", so adding a
// name changes the expected texts below.
const std::vector<std::string> names = {"a", "b", "c"};

// The writer appends to its argument, so each call starts from an empty string and the result
// holds this one value alone.
std::string written(const M<double>& x) {
  std::string out;
  append_value_json(out, x);
  return out;
}

// Every encoding, read by both readers from the same text: the same shapes, kinds and bits.
TEST(JsonText, ReadsEveryEncodingAsTheDocumentReaderDoes) {
  const char* cases[] = {
      "3.5",
      "-0",
      "[1, 2, 3]",
      "[[1, 2, 3]]",
      "[[1], [2]]",
      "[]",
      "[[]]",
      "[[1, \"NaN\"], [\"Inf\", \"-Inf\"]]",
      R"({"re": [[1, 2]], "im": [[0, -1]]})",
      R"({"im": [[3], [4]], "re": [[1], [2]]})",
      "\"high\"",
      "\"caf\\u00e9\"",
      "18446744073709551615",
      "-9223372036854775808",
      "123456789012345678901234567890",  // beyond 64 bits: the nearest double
      "1e-400",                          // below the smallest double: 0
      "4.9406564584124654e-324",
      "[0.1, 0.30000000000000004, 1.7976931348623157e308]",
  };
  for (const char* value : cases) {
    SCOPED_TRACE(value);
    // The trailing 7 checks where reading of the first value stops: for "3.5" the text is "[3.5,
    // 7]", and a reader that took too much or too little of it would lose or spoil the second
    // input.
    const std::string text = std::string("[") + value + ", 7]";
    const std::vector<M<double>> in = inputs_from_json_text(text, names, "r");
    // A fatal check, because both elements are indexed right after it.
    ASSERT_EQ(in.size(), 2u);
    const nlohmann::json doc = nlohmann::json::parse(text);
    EXPECT_TRUE(identical(in[0], host::value_from_json(doc[0], "input 1")));
    EXPECT_TRUE(identical(in[1], M<double>(7.0)));
  }
}

TEST(JsonText, ErrorsNameTheInputAndWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"[1, 1e400]", "malformed JSON on standard input: input 2 (b): the number 1e400 is out of range"},
      {"[[1, -2e999]]", "malformed JSON on standard input: input 1 (a): the number -2e999 is out of range"},
      {"[1, tru]",
       "malformed JSON on standard input: input 2 (b): line 1, column 8: syntax error while parsing value - invalid "
       "literal; last read: ' tru'"},
      {"[1,\n [2,, 3]]",
       "malformed JSON on standard input: input 2 (b): line 2, column 5: syntax error while parsing value - "
       "unexpected ','; expected '[', '{', or a literal"},
      {"[1",
       "malformed JSON on standard input: line 1, column 3: syntax error while parsing array - unexpected end "
       "of input; expected ']'"},
      {"{\"a\": 1}", "standard input must hold a JSON array of the routine's inputs"},
      {"7", "standard input must hold a JSON array of the routine's inputs"},
      {"[1, 2, 3, 4]", "r takes at most 3 inputs, 4 were given"},
      {"[1, [true]]", "input 2 (b): element 1 of a row is a boolean, not a number"},
      {"[[[1, 2], [3]]]", "input 1 (a): row 2 has 1 values, row 1 has 2"},
      {"[[[1], 2]]", "input 1 (a): row 2 is a number, not an array of numbers"},
      {"[[[1, {}]]]", "input 1 (a): element (1,2) is an object, not a number"},
      {"[null]", "input 1 (a): null is not a matrix value"},
      {R"([{"re": [1], "x": [1]}])", "input 1 (a): an object must hold exactly \"re\" and \"im\""},
      {R"([{"re": [1, 2], "im": [1]}])", "input 1 (a): \"re\" is 1x2 but \"im\" is 1x1"},
      {R"([{"re": [true], "im": [1]}])", "input 1 (a) (re): element 1 of a row is a boolean, not a number"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    try {
      (void)inputs_from_json_text(text, names, "r");
      // Reached only if the reader throws nothing. The failure is not fatal, so the remaining
      // texts are still tried; an exception of another type is not caught here and ends the test
      // as failed.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

// The layout of the document writer, digit for digit where its digits are the shortest.
TEST(JsonText, WritesTheDocumentWritersLayout) {
  // The pairs straddle both switches of layout: 0.0001 and 1e14 stay fixed, 1e-05 and 1e15 take an
  // exponent, which has a sign and at least two digits.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {-3.0, "-3.0"},
      {0.5, "0.5"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {123.456, "123.456"},
      {1e14, "100000000000000.0"},
      {1e15, "1e+15"},
      {1e16, "1e+16"},
      {1.5e20, "1.5e+20"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789012345.6, "123456789012345.6"},
  };
  for (const auto& [v, text] : cases) {
    SCOPED_TRACE(text);
    std::string out;
    append_json_number(out, v);
    EXPECT_EQ(out, text);
    // The literal pins the layout itself, and the dump pins the agreement with the library, so a
    // change in either one shows up.
    EXPECT_EQ(out, nlohmann::json(v).dump());
  }
  const M<double> values[] = {M<double>(2.0),
                              M<double>(),
                              M<double>::col({1, 2}),
                              M<double>{{1, 2, 3}, {4, 5, 6}},
                              M<double>::row({NAN, INFINITY, -INFINITY}),
                              M<double>(cplx(1, -2)),
                              M<double>::text("L \"quoted\"\n")};
  for (const M<double>& x : values) EXPECT_EQ(written(x), host::value_to_json(x).dump());
  M<double> z = M<double>::complex_zeros(2, 2);
  // Only one part is NaN here, so the finite part beside it must still come out as a number.
  z.zref(2) = cplx(0.25, NAN);
  z.zref(3) = cplx(-1e300, 3);
  EXPECT_EQ(written(z), host::value_to_json(z).dump());
}

// Doubles of every magnitude and random bits read back exactly, through both readers.
TEST(JsonText, EveryDoubleReadsBackBitForBit) {
  // The fixed seed gives the same sequence in every run, so a failure can be repeated.
  std::mt19937_64 bits(20261223);
  M<double> x(1, 4000);
  for (index_t k = 1; k <= x.numel(); ++k) {
    double v;
    // Bit patterns with all eleven exponent bits set, about one in 2048, are infinities or NaN,
    // which have no JSON number form; they are drawn again.
    do {
      const std::uint64_t b = bits();
      std::memcpy(&v, &b, sizeof v);
    } while (!std::isfinite(v));
    x(k) = v;
  }
  // These overwrite the first three random values, so they must follow the loop: the smallest
  // subnormal, the smallest normal negated, and 2^53 + 1, which the compiler already rounds to
  // 9007199254740992.
  x(1) = 5e-324;
  x(2) = -2.2250738585072014e-308;
  x(3) = 9007199254740993.0;
  // The reader expects an array of inputs, so the one matrix is wrapped in an outer pair of
  // brackets.
  const std::string text = "[" + written(x) + "]";
  const std::vector<M<double>> back = inputs_from_json_text(text, names, "r");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(identical(back[0], x));
  // The second reader gets the same text: if both checks fail, suspect the writer; if one does,
  // that reader.
  EXPECT_TRUE(identical(host::value_from_json(nlohmann::json::parse(text)[0], "x"), x));
}

}  // namespace
}  // namespace sondrel
