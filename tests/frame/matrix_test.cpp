// The matrix value: shapes, 1-based positions, selections, growth, and the errors of
// every bad index or shape.
#include <gtest/gtest.h>

#include <functional>

#include "sondrel/frame/frame.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;

// Exercises the matrix value from reading single elements through selections and growing
// assignments to its error messages and text values. Most index checks start from this 3x3 square,
// whose nine entries all differ, so a mix-up of rows and columns shows in the result. It returns a
// fresh value at each call, so a test may change its own copy.
M<double> magic3() { return M<double>{{8, 1, 6}, {3, 5, 7}, {4, 9, 2}}; }

TEST(Matrix, PositionsCountFromOneInColumnOrder) {
  M<double> x = magic3();
  // One position runs down the columns: the entries count as 8, 3, 4, 1, 5, 9, 6, 7, 2, so
  // position 4 is the top of column 2.
  EXPECT_EQ(x(1), 8);
  EXPECT_EQ(x(2), 3);
  EXPECT_EQ(x(4), 1);
  EXPECT_EQ(x(2, 3), 7);
  EXPECT_EQ(x.length(), 3);
  // The length is the larger of the two sizes, not the number of rows.
  EXPECT_EQ(M<double>(2, 5).length(), 5);
  EXPECT_TRUE(M<double>().isempty());
}

TEST(Matrix, SelectionsKeepVectorOrientationAndTakeTheIndexShapeOfMatrices) {
  const M<double> row = M<double>::row({10, 20, 30, 40});
  const M<double> col = transpose(row);
  EXPECT_TRUE(identical(row(span(2, 3)), M<double>::row({20, 30})));
  EXPECT_TRUE(identical(col(span(2, 3)), M<double>::col({20, 30})));
  // The arguments are start, step and end: 4, then 2, and the next value, 0, would pass the end 1.
  EXPECT_TRUE(identical(row(span(4, -2, 1)), M<double>::row({40, 20})));
  EXPECT_TRUE(identical(row(span(3, 2)), M<double>(1, 0)));  // the wrong way: empty
  // A matrix has no orientation to keep, so the result takes the row shape of the range itself.
  EXPECT_TRUE(identical(magic3()(span(1, 2)), M<double>::row({8, 3})));
  EXPECT_TRUE(identical(magic3()(c_p), M<double>::col({8, 3, 4, 1, 5, 9, 6, 7, 2})));
  EXPECT_TRUE(identical(magic3()(c_p, 2), M<double>::col({1, 5, 9})));
  EXPECT_TRUE(identical(magic3()(M<double>{{1, 2}, {3, 4}}), M<double>{{8, 3}, {4, 1}}));
}

TEST(Matrix, AssignmentGrowsVectorsAndMatrices) {
  M<double> x;
  // An empty value grows into a row, and the positions skipped on the way are filled with zeros.
  x.assign(3, 7.0);
  EXPECT_TRUE(identical(x, M<double>::row({0, 0, 7})));
  M<double> c = M<double>::col({1, 2});
  // Only the element counts must match: a row may be assigned into a column, which stays a column.
  // Position 3 lies in the gap and becomes 0.
  c.assign(span(4, 5), M<double>::row({4, 5}));
  EXPECT_TRUE(identical(c, M<double>::col({1, 2, 0, 4, 5})));
  M<double> m(2, 2);
  // Row 3 does not exist yet, so the matrix gains it, and the one value is spread over both
  // columns.
  m.assign(3, span(1, 2), 9.0);
  EXPECT_TRUE(identical(m, M<double>{{0, 0}, {0, 0}, {9, 9}}));
  M<double> r = M<double>::row({1, 2, 3});
  r.assign(2, cplx(0, 1));  // a complex value makes the whole value complex
  EXPECT_TRUE(r.is_complex());
  EXPECT_EQ(r.z(2), cplx(0, 1));
  EXPECT_EQ(r.z(3), cplx(3, 0));
}

// Every bad position or shape raises the library's error naming the operation and shapes.
TEST(Matrix, BadPositionsAndShapesRaiseClearErrors) {
  const M<double> x = magic3();
  const M<double> r2 = M<double>::row({1, 2});
  const M<double> r3 = M<double>::row({1, 2, 3});
  // The name labels a failure, the function provokes the error and the text is the message
  // expected. The functions capture x, r2 and r3 by reference, so those must outlive the table.
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* text;
  };
  const Case cases[] = {
      {"element past the end", [&] { (void)x(10); },
       "Index exceeds matrix dimensions: element position 10 of a 3x3 value."},
      {"element zero", [&] { (void)x(0); }, "Index exceeds matrix dimensions: element position 0 of a 3x3 value."},
      {"row past the end", [&] { (void)x(4, 1); },
       "Index exceeds matrix dimensions: element position (4,1) of a 3x3 value."},
      {"range past the end", [&] { (void)r3(span(2, 4)); },
       "Index exceeds matrix dimensions: index position 4 of a 1x3 value."},
      {"column range past the end", [&] { (void)x(c_p, span(3, 4)); },
       "Index exceeds matrix dimensions: index position (3,4) of a 3x3 value."},
      {"plus of unequal shapes", [&] { (void)(r2 + r3); }, "Matrix dimensions must agree: plus of 1x2 and 1x3."},
      {"times of row and column", [&] { (void)times(r3, transpose(r3)); },
       "Matrix dimensions must agree: times of 1x3 and 3x1."},
      {"product of unequal inner sizes", [&] { (void)(r3 * r3); },
       "Inner matrix dimensions must agree: product of 1x3 and 1x3."},
      {"vertical concatenation",
       [&] {
         (void)vcat({r2, r3});
       },
       "Dimensions of matrices being concatenated are not consistent: vertical concatenation of 1x2 and 1x3."},
      {"horizontal concatenation",
       [&] {
         (void)hcat({transpose(r2), transpose(r3)});
       },
       "Dimensions of matrices being concatenated are not consistent: horizontal concatenation of 2x1 and 3x1."},
      {"assignment count",
       [&] {
         // The captured values are const, so the assignment needs a copy to work on.
         M<double> y = r3;
         y.assign(span(1, 2), r3);
       },
       "In an assignment A(I) = B, the number of elements in B and I must be the same: 2 positions, a 1x3 value."},
      {"resizing a matrix by one index",
       [&] {
         M<double> y = x;
         // A vector could grow to 12 elements along its length, but for a 3x3 matrix a single
         // position does not say which dimension should grow.
         y.assign(12, 1.0);
       },
       "In an assignment A(I) = B, a matrix A cannot be resized: position 12 of a 3x3 value."},
      {"non-integer position", [&] { (void)x(M<double>(1.5)); },
       "Subscript indices must be real positive integers: index value 1.500000 at position 1."},
      {"real read of complex", [&] { (void)M<double>(cplx(1, 2))(1); }, "element: a complex value read as real (1x1)."},
      {"scalar of a row", [&] { (void)r2.scalar(); }, "A scalar was expected, not a 1x2 value."},
      {"negative size", [&] { (void)zeros(-1, 2); }, "zeros: a matrix cannot have a negative size (-1x2)."},
      {"too many elements", [&] { (void)zeros(1 << 20, 1 << 20); },
       "Out of memory: zeros of a 1048576x1048576 matrix exceeds the limit of 268435456 elements."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW_MSG(c.run(), c.text);
  }
}

// This strcmp returns true for equal texts, the opposite of the C function, whose 0 means equal.
// It is case-sensitive: "High" differs from "high".
TEST(Matrix, TextValuesAreRowsOfCharacterCodes) {
  M<double> t = M<double>::text("high");
  EXPECT_TRUE(t.is_text());
  EXPECT_EQ(t.rows(), 1);
  EXPECT_EQ(t.cols(), 4);
  EXPECT_EQ(t(1), 'h');
  EXPECT_EQ(t.str(), "high");
  EXPECT_TRUE(strcmp(t, M<double>::text("high")));
  EXPECT_FALSE(strcmp(t, M<double>::text("High")));
  EXPECT_EQ(lower("HiGh"), "high");
}

}  // namespace
}  // namespace sondrel
