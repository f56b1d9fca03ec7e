// The display of large values (shortened) and the library's error texts (one line).
#include <gtest/gtest.h>

#include <string>

#include "sondrel/frame/frame.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

// Pins the text the library makes for people to read, displays first and raised errors after. The
// expected strings for shortened displays are built from display_max_columns and display_max_rows,
// so they follow those limits when they change. Displays are compared whole, which fixes the
// spacing, the line breaks and the totals in the notes.
TEST(DisplayText, ValuesBeyondTheRowAndColumnLimitsAreShortened) {
  EXPECT_EQ(display_text(M<double>{{1, 2}, {3, 4.5}}), "1  2\n3  4.5");  // small values whole
  const M<double> wide = ones(2, display_max_columns + 10);
  const std::string wide_text = display_text(wide);
  std::string row;
  for (index_t c = 0; c < display_max_columns; ++c) row += c ? "  1" : "1";
  const std::string tail = "  ... (" + std::to_string(display_max_columns + 10) + " columns)";
  EXPECT_EQ(wide_text, row + tail + "\n" + row + tail);

  // One row over the limit is enough to shorten, and the note takes a line of its own, unlike the
  // column note, which ends each row.
  const std::string tall = display_text(zeros(display_max_rows + 1, 1));
  std::string expected;
  for (index_t r = 0; r < display_max_rows; ++r) expected += r ? "\n0" : "0";
  EXPECT_EQ(tall, expected + "\n... (" + std::to_string(display_max_rows + 1) + " rows)");
}

TEST(ErrorText, IsOneLineOfPrintableCharactersAndBounded) {
  const struct {
    std::string raised, kept;
  } cases[] = {
      {"unknown key 'a\nb'", "unknown key 'a\\nb'"},
      {"key '\t\x01\x7f'", "key '\\t\\x01\\x7f'"},
      {"plain text", "plain text"},
  };
  for (const auto& c : cases) {
    try {
      raise(c.raised);
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.kept);
      EXPECT_EQ(std::string(e.what()), c.kept);
    }
  }
  // 4 + 5000 + 12 = 5016 characters, so the cut falls inside the run of a's and both ends of the
  // message survive.
  const std::string long_text = "x: '" + std::string(5000, 'a') + "' is unknown";
  try {
    raise(long_text);
  } catch (const Error& e) {
    EXPECT_EQ(e.text().size(), max_error_text - 1);  // two halves of 497 around " ... "
    EXPECT_TRUE(e.text().starts_with("x: 'aaa"));
    EXPECT_TRUE(e.text().ends_with("a' is unknown"));
    EXPECT_NE(e.text().find("a ... a"), std::string::npos);
  }
}

}  // namespace
}  // namespace sondrel
