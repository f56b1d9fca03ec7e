// The matrix layer's own fast paths against element-by-element readings of the same
// values: whole copies of consecutive selections, storage that grows in place, results
// written without zero-filling first, assignments and concatenations that read their
// operands directly, and the checks that still come first.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sondrel/frame/frame.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;

// A 4x5 value with distinct elements, real or complex.
M<double> sample(bool complex) {
  M<double> x(4, 5);
  // Steps of 1.5 from -5.5 at k = 1 to 23 at k = 20 pass from -1 (k = 4) to 0.5 (k = 5) without
  // touching zero, so later tests can divide by these values and clip them at 0.
  for (index_t k = 1; k <= 20; ++k) x(k) = static_cast<double>(k) * 1.5 - 7;
  if (complex) {
    // The conversion comes before the writes because zref refuses a real value; it keeps the real
    // parts, which the loop reads back through z.
    x.make_complex();
    for (index_t k = 1; k <= 20; ++k) x.zref(k) = cplx(x.z(k).real(), 0.25 * static_cast<double>(k));
  }
  return x;
}

// x(rows, cols) read one element at a time through the checked accessor.
M<double> by_elements(const M<double>& x, const std::vector<index_t>& rows, const std::vector<index_t>& cols) {
  // Complex storage lets one loop serve both kinds, since z also reads real values; the return
  // drops the imaginary parts again for a real x.
  M<double> out = M<double>::complex_zeros(static_cast<index_t>(rows.size()), static_cast<index_t>(cols.size()));
  for (std::size_t j = 0; j < cols.size(); ++j)
    for (std::size_t i = 0; i < rows.size(); ++i)
      out.zref(static_cast<index_t>(i + 1), static_cast<index_t>(j + 1)) = x.z(rows[i], cols[j]);
  return x.is_complex() ? out : real(out);
}

// Sel::at counts from 0 and gives positions from 1: span(3, 9).at(0) is 3. The extent is needed
// because c_p has no length of its own.
std::vector<index_t> positions(const Sel& s, index_t extent) {
  std::vector<index_t> p;
  for (index_t k = 0; k < s.count(extent); ++k) p.push_back(s.at(k));
  return p;
}

TEST(Storage, SelectionsAreTheElementsOneByOne) {
  struct Case {
    const char* what;
    Sel rows, cols;
  };
  // On the 4x5 sample, span(1, 2, 4) is first, step, last and gives rows 1 and 3; span(5, -1, 1)
  // takes the columns backwards; the list repeats row 1; span(3, 2) is empty and yields no rows.
  const Case cases[] = {
      {"whole columns", c_p, span(2, 4)},
      {"a run of rows", span(2, 3), span(1, 5)},
      {"one row", Sel(3), c_p},
      {"strided rows", span(1, 2, 4), span(5, -1, 1)},
      {"listed rows", Sel::list({4, 1, 1}), Sel::list({2})},
      {"nothing", span(3, 2), c_p},
  };
  for (const bool complex : {false, true}) {
    const M<double> x = sample(complex);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (complex ? " complex" : " real"));
      const M<double> got = x(c.rows, c.cols);
      EXPECT_TRUE(identical(got, by_elements(x, positions(c.rows, 4), positions(c.cols, 5))));
    }
    // One index: a run, the whole range, a stride, each against its positions.
    const M<double> all = x(c_p);
    ASSERT_EQ(all.shape(), "20x1");
    for (index_t k = 1; k <= 20; ++k) ASSERT_EQ(all.z(k), x.z(k));
    // The one-index selections run on a 1x20 row whose element k is x.z(k). This relies on
    // transpose not conjugating, or the complex round would compare wrong signs.
    const M<double> row = transpose(all);
    for (const Sel& s : {span(3, 9), span(20, -3, 1), span(1, 20)}) {
      const M<double> got = row(s);
      // The loop below runs to got.numel(), so without this check a result that is too short would
      // pass. span(20, -3, 1) gives 7 positions, from 20 and 17 down to 2.
      ASSERT_EQ(got.numel(), s.count(20));
      for (index_t k = 0; k < got.numel(); ++k) ASSERT_EQ(got.z(k + 1), x.z(s.at(k)));
    }
  }
}

TEST(Storage, GrowingKeepsEveryElementAndFillsWithZeros) {
  for (const bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    // Appending one element at a time, and with a gap, to a row and to a column.
    M<double> row, col = M<double>::col({1, 0});
    if (complex) col.make_complex();
    // row starts empty and becomes a row, while col's two initial elements fix it as a column. The
    // first write to col, at position 2, replaces the 0; the other 299 append, hence 301x1 at the
    // end.
    for (index_t k = 1; k <= 300; ++k) {
      const M<double> v = complex ? M<double>(cplx(static_cast<double>(k), -1)) : M<double>(static_cast<double>(k));
      row.assign(k, v);
      col.assign(k + 1, v);
    }
    // Writing at 305 when 300 elements exist leaves 301 to 304 to be filled with zeros; in the
    // complex round the real 9 also goes into a complex row.
    row.assign(305, 9.0);
    ASSERT_EQ(row.shape(), "1x305");
    ASSERT_EQ(col.shape(), "301x1");
    for (index_t k = 1; k <= 300; ++k) {
      const cplx want = complex ? cplx(static_cast<double>(k), -1) : cplx(static_cast<double>(k), 0);
      ASSERT_EQ(row.z(k), want);
      ASSERT_EQ(col.z(k + 1), want);
    }
    for (index_t k = 301; k <= 304; ++k) EXPECT_EQ(row.z(k), cplx(0, 0));
    EXPECT_EQ(col.z(1), cplx(1, 0));
    // A matrix that gains rows (every column moves) and columns, then shrinks.
    M<double> m = sample(complex);
    // With 6 rows in place of 4, the first element of column 2 moves from position 5 to position
    // 7, so growth must not overwrite elements it has still to move.
    m.resize(6, 7);
    const M<double> x = sample(complex);
    for (index_t c = 1; c <= 7; ++c)
      for (index_t r = 1; r <= 6; ++r) ASSERT_EQ(m.z(r, c), r <= 4 && c <= 5 ? x.z(r, c) : cplx(0, 0));
    m.resize(6, 2);
    m.resize(3, 2);
    EXPECT_TRUE(identical(m, x(span(1, 3), span(1, 2))));
  }
}

TEST(Storage, AssignmentsReadTheirValuesAsTheyWere) {
  // The value is the target itself: it grows first and is then read as it stood.
  M<double> x = M<double>::row({1, 2, 3});
  // Positions 4 to 6 lie past the end, so x grows from 1x3 to 1x6 in the statement that also takes
  // its values from x.
  x.assign(span(4, 6), x(span(1, 3)));
  EXPECT_TRUE(identical(x, M<double>::row({1, 2, 3, 1, 2, 3})));
  M<double> self = M<double>::row({1, 2, 3});
  self.assign(span(1, 3), self);
  EXPECT_TRUE(identical(self, M<double>::row({1, 2, 3})));
  // Real values into complex storage and complex values into real storage.
  M<double> z = M<double>::complex_zeros(2, 2);
  z.assign(c_p, 1, M<double>::col({5, 6}));
  EXPECT_EQ(z.z(1, 1), cplx(5, 0));
  EXPECT_EQ(z.z(2, 1), cplx(6, 0));
  M<double> r = M<double>{{1, 2}, {3, 4}};
  // One complex row turns the whole matrix complex, so row 1 must keep 1 and 2 with zero imaginary
  // parts. The transpose leaves the signs of 0+1i and 7-1i as they are.
  r.assign(2, c_p, transpose(M<double>::col(std::vector<cplx>{{0, 1}, {7, -1}})));
  EXPECT_TRUE(r.is_complex());
  EXPECT_EQ(r.z(1, 1), cplx(1, 0));
  EXPECT_EQ(r.z(2, 1), cplx(0, 1));
  EXPECT_EQ(r.z(2, 2), cplx(7, -1));
  EXPECT_EQ(r.z(1, 2), cplx(2, 0));
}

TEST(Storage, ResultsWrittenWithoutZeroFillingCoverEveryElement) {
  const M<double> re = sample(false), cx = sample(true);
  // Concatenations of real and complex parts, a text kept as text.
  const M<double> both = hcat({re, M<double>(), cx});
  ASSERT_TRUE(both.is_complex());
  // The empty part between the two adds no columns, so cx begins at column 6.
  EXPECT_TRUE(identical(real(both(c_p, span(1, 5))), re));
  EXPECT_TRUE(identical(both(c_p, span(6, 10)), cx));
  const M<double> stacked = vcat({cx, re});
  EXPECT_TRUE(identical(real(stacked(span(5, 8), c_p)), re));
  EXPECT_TRUE(identical(stacked(span(1, 4), c_p), cx));
  EXPECT_EQ(vcat({M<double>::text("ab"), M<double>::text("cd")}).is_text(), true);
  // Element-wise results, transposes and reductions against element readings.
  const M<double> sum_parts = re + cx, t = transpose(cx), ratio = rdivide(cx, re);
  for (index_t r = 1; r <= 4; ++r)
    for (index_t c = 1; c <= 5; ++c) {
      ASSERT_EQ(sum_parts.z(r, c), re.z(r, c) + cx.z(r, c));
      ASSERT_EQ(t.z(c, r), cx.z(r, c));
      ASSERT_EQ(ratio.z(r, c), cx.z(r, c) / re.z(r, c));
    }
  // The complex minimum goes by magnitude: element 2, -4+0.5i, has magnitude 4.03 and gives 4,
  // while element 7, 3.5+1.75i, has 3.91 and stays.
  const M<double> clipped = max(re, 0.0), smaller = min(cx, 4.0);
  for (index_t k = 1; k <= 20; ++k) {
    ASSERT_EQ(clipped(k), re(k) > 0 ? re(k) : 0.0);
    ASSERT_EQ(smaller.z(k), std::abs(cx.z(k)) < 4 ? cx.z(k) : cplx(4, 0));
  }
  // With 210 the sum of 1 to 20, the real part is 1.5 * 210 - 20 * 7 = 175 and the imaginary part
  // 0.25 * 210 = 52.5.
  EXPECT_EQ(sum(cx(c_p)).z(1), cplx(175, 52.5));
}

TEST(Storage, ConditionTestsReadComplexValues) {
  const M<double> cx = M<double>::col(std::vector<cplx>{{0, 0}, {0, 2}, {3, 0}, {0, 0}});
  // An element counts as nonzero if either part is, so 2i at position 2 is found. istrue needs
  // every element nonzero, any just one.
  EXPECT_TRUE(identical(find(cx), M<double>::col({2, 3})));
  EXPECT_FALSE(istrue(cx));
  EXPECT_TRUE(istrue(cx(span(2, 3))));
  EXPECT_EQ(any(cx).scalar(), 1.0);
  EXPECT_TRUE(isequal(cx, cx));
  EXPECT_TRUE(isequal(real(cx(span(3, 3))), M<double>(3.0)));
  EXPECT_FALSE(isequal(cx(span(2, 2)), M<double>(0.0)));
}

TEST(Storage, InterpolationReadsComplexValuesAndQueries) {
  const M<double> x = M<double>::row({0, 1, 3});
  const M<double> y = M<double>::row({0, 2, 6});
  const M<double> yc = M<double>::col(std::vector<cplx>{{0, 0}, {2, -2}, {6, 2}});
  M<double> q = M<double>::row({0.5, 2, -1, 3});
  // 0.5 lies halfway between 0 and 1 and gives 1; 2 lies halfway between 1 and 3 and gives (2 + 6)
  // / 2 = 4; -1 lies outside and gives NaN; 3 is the last sample point and gives 6.
  const M<double> real_result = interp1(x, y, q);
  EXPECT_TRUE(identical(real_result(span(1, 2)), M<double>::row({1, 4})));
  EXPECT_TRUE(std::isnan(real_result(3)));
  EXPECT_EQ(real_result(4), 6);
  const M<double> complex_result = interp1(x, yc, q);
  ASSERT_TRUE(complex_result.is_complex());
  EXPECT_EQ(complex_result.z(1), cplx(1, -1));
  EXPECT_EQ(complex_result.z(2), cplx(4, 0));
  q.make_complex();  // complex queries are read by their real parts
  EXPECT_TRUE(identical(interp1(x, y, q)(span(1, 2)), M<double>::row({1, 4})));
  EXPECT_THROW_MSG(interp1(M<double>::row({0, 2, 1}), y, q), "interp1: the sample points must be strictly increasing.");
}

// The checks come before the unchecked loops, with the same texts.
TEST(Storage, BadShapesAndKindsStillRaiseFirst) {
  const M<double> real_value = M<double>::row({1, 2}), complex_value = M<double>(cplx(1, 2));
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* text;
  };
  // The oversized requests ask for 2^20 by 2^20, which is 2^40 elements against a limit of 2^28
  // (268435456).
  const Case cases[] = {
      {"storage of a negative size", [] { (void)M<double>::uninitialised(-1, 2); },
       "zeros: a matrix cannot have a negative size (-1x2)."},
      {"complex storage over the limit", [] { (void)M<double>::uninitialised_complex(1 << 20, 1 << 20); },
       "Out of memory: zeros of a 1048576x1048576 matrix exceeds the limit of 268435456 elements."},
      {"complex zeros over the limit", [] { (void)M<double>::complex_zeros(1 << 20, 1 << 20); },
       "Out of memory: zeros of a 1048576x1048576 matrix exceeds the limit of 268435456 elements."},
      {"complex element of a real value",
       [&] {
         M<double> y = real_value;
         (void)y.zref(1);
       },
       "element: a real value written as complex (1x2)."},
      {"real storage of a complex value", [&] { (void)complex_value.re_data(); },
       "A complex value was used where a real one is needed (1x1)."},
      {"complex storage of a real value", [&] { (void)real_value.cx_data(); },
       "A real value was used where a complex one is needed (1x2)."},
      {"complex element past the end", [&] { (void)complex_value.z(2); },
       "Index exceeds matrix dimensions: element position 2 of a 1x1 value."},
      {"element of row and column past the end", [&] { (void)real_value.z(1, 3); },
       "Index exceeds matrix dimensions: element position (1,3) of a 1x2 value."},
      {"a run past the end", [&] { (void)real_value(span(2, 3)); },
       "Index exceeds matrix dimensions: index position 3 of a 1x2 value."},
      {"interp1 of unequal lengths",
       [&] {
         (void)interp1(real_value, M<double>::row({1, 2, 3}), real_value);
       },
       "interp1: X and Y must be vectors of the same length (X 1x2, Y 1x3)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW_MSG(c.run(), c.text);
  }
}

}  // namespace
}  // namespace sondrel
