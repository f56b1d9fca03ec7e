/*
 * Implements a column-major numeric array, real or complex, and the position selections used to
 * read and write parts of it. A selection reports its count and its extremes, so an indexing call
 * checks bounds once and then loops over plain offsets. Reads build a new value; indexed
 * assignment checks the selection, grows the storage, makes it complex if the value is, and then
 * writes. Complex parts are interleaved in one array of doubles, element k (from 0) at 2k and
 * 2k+1, so shape, complex flag and storage length must change together.
 */
#include "sondrel/frame/matrix.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "sondrel/frame/error.h"

namespace sondrel {

namespace {

std::string shape_text(index_t r, index_t c) { return std::to_string(r) + "x" + std::to_string(c); }

}  // namespace

namespace detail {

// With op "element", position 7 of a 2-by-3 value reads "Index exceeds matrix dimensions: element
// position 7 of a 2x3 value."
void raise_position(const M<double>& x, index_t k, const char* op) {
  raise(std::string("Index exceeds matrix dimensions: ") + op + " position " + std::to_string(k) + " of a " +
        x.shape() + " value.");
}

void raise_position(const M<double>& x, index_t r, index_t c, const char* op) {
  raise(std::string("Index exceeds matrix dimensions: ") + op + " position (" + std::to_string(r) + "," +
        std::to_string(c) + ") of a " + x.shape() + " value.");
}

void raise_kind(const M<double>& x, const char* what) { raise(std::string(what) + " (" + x.shape() + ")."); }

}  // namespace detail

void check_allocation(index_t rows, index_t cols, const char* op) {
  if (rows < 0 || cols < 0)
    raise(std::string(op) + ": a matrix cannot have a negative size (" + shape_text(rows, cols) + ").");
  // Dividing the limit avoids forming rows * cols, which could overflow for huge requests. With
  // rows = 2^20 the quotient is 2^28 / 2^20 = 256, so 257 columns are refused and 256 accepted.
  // Zero rows skip the division and pass with any column count that is not negative.
  if (rows != 0 && cols > max_elements / rows)
    raise(std::string("Out of memory: ") + op + " of a " + shape_text(rows, cols) + " matrix exceeds the limit of " +
          std::to_string(max_elements) + " elements.");
}

// ---- Sel -------------------------------------------------------------------------------

Sel::Sel(index_t position) : kind_(Kind::list), list_{position}, list_rows_(1), list_cols_(1) {}

Sel Sel::range(index_t a, index_t step, index_t b) {
  Sel s(Kind::range);
  // A zero step must stop here, because count() divides by the step and is noexcept.
  if (step == 0) raise("colon: the step of a range cannot be 0.");
  s.a_ = a;
  s.step_ = step;
  s.b_ = b;
  return s;
}

Sel Sel::list(std::vector<index_t> positions) {
  Sel s(Kind::list);
  // The size is read before the vector is moved from; after the move it could no longer be relied
  // on.
  s.list_cols_ = static_cast<index_t>(positions.size());
  s.list_rows_ = 1;
  s.list_ = std::move(positions);
  return s;
}

Sel::Sel(const M<double>& positions) : kind_(Kind::list) {
  if (positions.is_complex()) raise("Subscript indices must be real positive integers.");
  // The shape is kept beside the flat list because indexing a matrix or a scalar with a list gives
  // a result of the list's own shape.
  list_rows_ = positions.rows();
  list_cols_ = positions.cols();
  list_.resize(static_cast<std::size_t>(positions.numel()));
  const double* p = positions.re_data();
  for (index_t k = 0; k < positions.numel(); ++k) {
    double v = p[k];
    // Written as !(v >= 1) so that NaN, for which every comparison is false, is refused too. The
    // upper bound, 4 * 2^28 = 2^30, also stops infinity and keeps the cast to index_t below within
    // range.
    if (!(v >= 1) || v != std::floor(v) || v > static_cast<double>(max_elements) * 4)
      raise("Subscript indices must be real positive integers: index value " +
            (std::isfinite(v) ? std::to_string(v) : std::string(std::isnan(v) ? "NaN" : "Inf")) + " at position " +
            std::to_string(k + 1) + ".");
    list_[static_cast<std::size_t>(k)] = static_cast<index_t>(v);
  }
}

index_t Sel::count(index_t extent) const noexcept {
  switch (kind_) {
    case Kind::all:
      return extent;
    case Kind::range: {
      // A range running the wrong way is empty, not an error: 5:1:2 selects nothing.
      if ((step_ > 0 && b_ < a_) || (step_ < 0 && b_ > a_)) return 0;
      // Integer division drops an end that the step does not land on: 1:2:6 gives (6 - 1) / 2 + 1
      // = 3 positions, 1, 3 and 5. Falling ranges work alike, since both differences are negative:
      // 5:-2:1 gives -4 / -2 + 1 = 3.
      return (b_ - a_) / step_ + 1;
    }
    default:
      return static_cast<index_t>(list_.size());
  }
}

index_t Sel::largest(index_t extent) const noexcept {
  index_t n = count(extent);
  // Leaving early keeps max_element from being dereferenced on an empty list. The 0 returned is
  // not a valid position, so callers look at the count before they check bounds.
  if (n == 0) return 0;
  switch (kind_) {
    case Kind::all:
      return extent;
    case Kind::range:
      // A range is monotonic, so its extremes are its two ends; which end is larger depends on the
      // sign of the step. For 5:-2:1 the largest is the first position.
      return std::max(at(0), at(n - 1));
    default:
      return *std::max_element(list_.begin(), list_.end());
  }
}

index_t Sel::smallest(index_t extent) const noexcept {
  index_t n = count(extent);
  if (n == 0) return 0;
  switch (kind_) {
    case Kind::all:
      return 1;
    case Kind::range:
      return std::min(at(0), at(n - 1));
    default:
      return *std::min_element(list_.begin(), list_.end());
  }
}

// ---- construction ----------------------------------------------------------------------

M<double>::M(double v) : rows_(1), cols_(1), data_{v} {}

// The value is stored as complex even when its imaginary part is 0.
M<double>::M(cplx v) : rows_(1), cols_(1), complex_(true), data_{v.real(), v.imag()} {}

M<double>::M(index_t rows, index_t cols) {
  // The check comes before rows * cols is computed and before any member changes, so the product
  // below cannot overflow.
  check_allocation(rows, cols, "zeros");
  rows_ = rows;
  cols_ = cols;
  data_.assign(static_cast<std::size_t>(rows * cols), 0.0);
}

M<double>::M(index_t rows, index_t cols, bool complex, const char* op) {
  check_allocation(rows, cols, op);
  rows_ = rows;
  cols_ = cols;
  complex_ = complex;
  // Resizing without a value leaves the doubles unset through the storage's allocator, so each
  // caller has to write every element before one is read.
  data_.resize(static_cast<std::size_t>(rows * cols) * (complex ? 2 : 1));
}

M<double> M<double>::uninitialised(index_t rows, index_t cols) { return M(rows, cols, false, "zeros"); }

M<double> M<double>::uninitialised_complex(index_t rows, index_t cols) { return M(rows, cols, true, "zeros"); }

M<double>::M(std::initializer_list<std::initializer_list<double>> rows) {
  rows_ = static_cast<index_t>(rows.size());
  // The first row fixes the column count, and the loop below holds every later row to it.
  cols_ = rows_ == 0 ? 0 : static_cast<index_t>(rows.begin()->size());
  data_.assign(static_cast<std::size_t>(rows_ * cols_), 0.0);
  index_t r = 0;
  for (const auto& row : rows) {
    if (static_cast<index_t>(row.size()) != cols_)
      raise("Vertical dimensions mismatch: every row of a matrix needs " + std::to_string(cols_) + " values, row " +
            std::to_string(r + 1) + " has " + std::to_string(row.size()) + ".");
    index_t c = 0;
    // Rows arrive one by one but are stored by column: {{1, 2}, {3, 4}} ends up as 1, 3, 2, 4.
    for (double v : row) data_[static_cast<std::size_t>(c++ * rows_ + r)] = v;
    ++r;
  }
}

M<double> M<double>::filled(index_t rows, index_t cols, double v) {
  M out(rows, cols, false, "zeros");
  std::fill(out.data_.begin(), out.data_.end(), v);
  return out;
}

M<double> M<double>::ones(index_t rows, index_t cols) { return filled(rows, cols, 1.0); }

M<double> M<double>::eye(index_t n) {
  M out(n, n);
  for (index_t k = 0; k < n; ++k) out.data_[static_cast<std::size_t>(k * n + k)] = 1.0;
  return out;
}

M<double> M<double>::complex_zeros(index_t rows, index_t cols) {
  M out(rows, cols, true, "zeros");
  // The private constructor leaves its doubles unset, so the zeros have to be written here.
  std::fill(out.data_.begin(), out.data_.end(), 0.0);
  return out;
}

M<double> M<double>::row(std::initializer_list<double> values) {
  M out(1, static_cast<index_t>(values.size()), false, "zeros");
  std::copy(values.begin(), values.end(), out.data_.begin());
  return out;
}

M<double> M<double>::row(const std::vector<double>& values) {
  M out(1, static_cast<index_t>(values.size()), false, "zeros");
  std::copy(values.begin(), values.end(), out.data_.begin());
  return out;
}

M<double> M<double>::col(std::initializer_list<double> values) {
  M out(static_cast<index_t>(values.size()), 1, false, "zeros");
  std::copy(values.begin(), values.end(), out.data_.begin());
  return out;
}

M<double> M<double>::col(const std::vector<double>& values) {
  M out(static_cast<index_t>(values.size()), 1, false, "zeros");
  std::copy(values.begin(), values.end(), out.data_.begin());
  return out;
}

M<double> M<double>::col(const std::vector<cplx>& values) {
  M out(static_cast<index_t>(values.size()), 1, true, "zeros");
  std::copy(values.begin(), values.end(), out.cx_data());
  return out;
}

M<double> M<double>::text(std::string_view s) {
  M out(1, static_cast<index_t>(s.size()));
  // Going through unsigned char keeps codes above 127 positive where plain char is signed: byte
  // 0xE9 becomes 233, not -23.
  for (std::size_t k = 0; k < s.size(); ++k) out.data_[k] = static_cast<double>(static_cast<unsigned char>(s[k]));
  out.text_ = true;
  if (s.empty()) out.rows_ = 0;  // the empty text is 0-by-0
  return out;
}

std::string M<double>::shape() const { return shape_text(rows_, cols_); }

std::string M<double>::str() const {
  std::string s;
  s.reserve(static_cast<std::size_t>(numel()));
  for (index_t k = 0; k < numel(); ++k) {
    // For a complex value the real part is used and the imaginary part ignored.
    double v = complex_ ? data_[static_cast<std::size_t>(2 * k)] : data_[static_cast<std::size_t>(k)];
    s.push_back(static_cast<char>(static_cast<unsigned char>(v)));
  }
  return s;
}

// ---- element access --------------------------------------------------------------------

double M<double>::scalar() const {
  if (!is_scalar()) raise("A scalar was expected, not a " + shape() + " value.");
  if (complex_) return data_[0];
  return data_[0];
}

// Spreads the values into a new buffer of twice the length, so [1 2] becomes 1, 0, 2, 0. The new
// buffer starts unset, which is why the zero imaginary parts are written explicitly. Pointers
// taken into the old storage are no longer valid afterwards.
void M<double>::make_complex() {
  if (complex_) return;
  const std::size_t n = data_.size();
  decltype(data_) d(2 * n);
  for (std::size_t k = 0; k < n; ++k) {
    d[2 * k] = data_[k];
    d[2 * k + 1] = 0.0;
  }
  data_ = std::move(d);
  complex_ = true;
}

// ---- selections ------------------------------------------------------------------------

namespace {

// Copies element `from` (0-based) of src to element `to` of dst; both share complexity.
template <typename Storage>
inline void copy_element(const Storage& src, Storage& dst, index_t from, index_t to, bool complex) {
  if (complex) {
    dst[static_cast<std::size_t>(2 * to)] = src[static_cast<std::size_t>(2 * from)];
    dst[static_cast<std::size_t>(2 * to + 1)] = src[static_cast<std::size_t>(2 * from + 1)];
  } else {
    dst[static_cast<std::size_t>(to)] = src[static_cast<std::size_t>(from)];
  }
}

// Whether the n selected positions follow one another (the whole range, a:b).
inline bool consecutive(const Sel& k, index_t n) {
  // A list is treated as not consecutive even when its positions happen to be, because finding out
  // would mean scanning it.
  return k.kind() == Sel::Kind::all || (k.kind() == Sel::Kind::range && (n < 2 || k.at(1) - k.at(0) == 1));
}

}  // namespace

M<double> M<double>::operator()(const Sel& k) const {
  const index_t n = k.count(numel());
  // An empty selection skips the bounds check, as its extremes are reported as 0 and would be
  // refused.
  if (n > 0) {
    index_t lo = k.smallest(numel()), hi = k.largest(numel());
    if (lo < 1) check_position(lo, "index");
    if (hi > numel()) check_position(hi, "index");
  }
  index_t r, c;
  if (k.kind() == Sel::Kind::all) {
    r = n;
    c = 1;
  } else if ((is_row() || is_col()) && !is_scalar()) {
    r = is_row() ? 1 : n;
    c = is_row() ? n : 1;
  } else if (k.kind() == Sel::Kind::list) {
    r = k.list_rows();
    c = k.list_cols();
  } else {
    r = 1;
    c = n;
  }
  M out(r, c, complex_, "zeros");
  out.text_ = text_;
  const std::size_t w = complex_ ? 2 : 1;
  // Consecutive positions are one block in storage and are copied at once; w is the number of
  // doubles per element.
  if (n > 0 && consecutive(k, n)) {
    const auto first = data_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(k.at(0) - 1) * w);
    std::copy(first, first + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(n) * w), out.data_.begin());
  } else {
    for (index_t j = 0; j < n; ++j) copy_element(data_, out.data_, k.at(j) - 1, j, complex_);
  }
  return out;
}

M<double> M<double>::operator()(const Sel& r, const Sel& c) const {
  const index_t nr = r.count(rows_), nc = c.count(cols_);
  // If either selection is empty the result is too, and the other selection's bounds are not
  // checked.
  if (nr > 0 && nc > 0) {
    index_t rlo = r.smallest(rows_), rhi = r.largest(rows_);
    index_t clo = c.smallest(cols_), chi = c.largest(cols_);
    if (rlo < 1 || rhi > rows_ || clo < 1 || chi > cols_)
      check_position(rlo < 1 ? rlo : rhi, clo < 1 ? clo : chi, "index");
  }
  M out(nr, nc, complex_, "zeros");
  out.text_ = text_;
  const std::size_t w = complex_ ? 2 : 1;
  // The nr > 0 test guards the use of r.at(0) in the block copy. Consecutive rows form one run
  // inside each column: rows 2:3 of column 2 in a 3-row matrix start at offset 1 * 3 + 2 - 1 = 4.
  const bool whole_runs = nr > 0 && consecutive(r, nr);
  for (index_t j = 0; j < nc; ++j) {
    const index_t cc = c.at(j) - 1;
    if (whole_runs) {
      const auto first =
          data_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(cc * rows_ + r.at(0) - 1) * w);
      std::copy(first, first + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(nr) * w),
                out.data_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(j * nr) * w));
    } else {
      for (index_t i = 0; i < nr; ++i) copy_element(data_, out.data_, cc * rows_ + r.at(i) - 1, j * nr + i, complex_);
    }
  }
  return out;
}

void M<double>::resize(index_t rows, index_t cols) {
  if (rows == rows_ && cols == cols_) return;
  // Checked before anything changes, so a refused size leaves the matrix as it was.
  check_allocation(rows, cols, "resize");
  const std::size_t w = complex_ ? 2 : 1;
  // Where every kept element stays at its storage position (more columns of the same
  // rows, or a vector growing or shrinking along its length), the storage itself grows
  // or shrinks, new elements 0: appending to a vector then costs no copy of it.
  const bool same_layout = rows == rows_ || (cols == 1 && cols_ == 1) || numel() == 0;
  if (same_layout) {
    const std::size_t keep = static_cast<std::size_t>(std::min(rows * cols, numel())) * w;
    data_.resize(keep);
    // The explicit 0.0 is needed, since resizing without a value would leave the new elements
    // unset. The shape is updated after this, so it does not change if the allocation throws.
    data_.resize(static_cast<std::size_t>(rows * cols) * w, 0.0);
    rows_ = rows;
    cols_ = cols;
    return;
  }
  // With a new row count each column starts at another offset, so elements are moved one by one.
  // Growing 2-by-2 storage 1, 2, 3, 4 to three rows gives 1, 2, 0, 3, 4, 0.
  decltype(data_) d(static_cast<std::size_t>(rows * cols) * w, 0.0);
  const index_t rr = std::min(rows, rows_), cc = std::min(cols, cols_);
  for (index_t j = 0; j < cc; ++j)
    for (index_t i = 0; i < rr; ++i)
      for (std::size_t p = 0; p < w; ++p)
        d[static_cast<std::size_t>(j * rows + i) * w + p] = data_[static_cast<std::size_t>(j * rows_ + i) * w + p];
  data_ = std::move(d);
  rows_ = rows;
  cols_ = cols;
}

M<double> M<double>::reshaped(index_t rows, index_t cols) const {
  // The sign tests are needed besides the product: -2 by -3 also multiplies to 6.
  if (rows * cols != numel() || rows < 0 || cols < 0)
    raise("reshape: to change the shape, the number of elements must not change (" + shape() + " to " +
          shape_text(rows, cols) + ").");
  // Copying the whole value keeps the element order and the complex and text flags; only the shape
  // differs.
  M out = *this;
  out.rows_ = rows;
  out.cols_ = cols;
  return out;
}

namespace {

void assignment_count_error(index_t positions, const M<double>& value) {
  raise("In an assignment A(I) = B, the number of elements in B and I must be the same: " + std::to_string(positions) +
        " positions, a " + value.shape() + " value.");
}

}  // namespace

void M<double>::assign(const Sel& k, const M& value) {
  const index_t n = k.count(numel());
  if (value.numel() != 1 && value.numel() != n) assignment_count_error(n, value);
  // Nothing selected means nothing written and no growth. The whole range of an empty matrix
  // counts 0 positions, so it ends here as well.
  if (n == 0) return;
  if (k.smallest(numel()) < 1) check_position(k.smallest(numel()), "assignment");
  const index_t hi = k.largest(numel());
  if (hi > numel()) {
    // A scalar grows as a row: 5 with 7 assigned at position 3 becomes [5 0 7]. A 0-by-0 matrix
    // also becomes a row, while a column grows downwards.
    if (numel() == 0 || is_scalar() || is_row()) {
      resize(rows_ == 0 ? 1 : rows_, hi);
      if (rows_ != 1) raise("In an assignment A(I) = B, a matrix A cannot be resized (" + shape() + ").");
    } else if (is_col()) {
      resize(hi, 1);
    } else {
      raise("In an assignment A(I) = B, a matrix A cannot be resized: position " + std::to_string(hi) + " of a " +
            shape() + " value.");
    }
  }
  // Must precede the writes, because put_element takes a real target to mean a real value. A
  // target that is already complex stays complex when given real values.
  if (value.complex_) make_complex();
  if (&value == this) {
    // The value is this matrix itself: read it from a copy taken before the writes.
    const M v = value;
    for (index_t j = 0; j < n; ++j) copy_element(v.data_, data_, v.numel() == 1 ? 0 : j, k.at(j) - 1, complex_);
    return;
  }
  const bool one = value.numel() == 1;
  // Positions are written in order, so with duplicates the last one wins: values [7 8] at
  // positions [2 2] leave 8.
  for (index_t j = 0; j < n; ++j) put_element(value, one ? 0 : j, k.at(j) - 1);
}

void M<double>::assign(const Sel& r, const Sel& c, const M& value) {
  const index_t nr = r.count(rows_), nc = c.count(cols_);
  // Just the element count is compared, not the shape, so a 1-by-4 value can fill a 2-by-2 block,
  // in column order.
  if (value.numel() != 1 && value.numel() != nr * nc) assignment_count_error(nr * nc, value);
  if (nr == 0 || nc == 0) return;
  if (r.smallest(rows_) < 1 || c.smallest(cols_) < 1)
    check_position(r.smallest(rows_), c.smallest(cols_), "assignment");
  // Taking the maximum with the current size means assignment never shrinks the matrix. Writing at
  // (3,4) of a 2-by-2 matrix makes it 3-by-4.
  const index_t newr = std::max(rows_, r.largest(rows_)), newc = std::max(cols_, c.largest(cols_));
  resize(newr, newc);
  if (value.complex_) make_complex();
  if (&value == this) {
    // The value is this matrix itself: read it from a copy taken before the writes.
    const M v = value;
    for (index_t j = 0; j < nc; ++j)
      for (index_t i = 0; i < nr; ++i)
        copy_element(v.data_, data_, v.numel() == 1 ? 0 : j * nr + i, (c.at(j) - 1) * rows_ + r.at(i) - 1, complex_);
    return;
  }
  const bool one = value.numel() == 1;
  // The target offset uses rows_ as it stands after the resize, while the source index j * nr + i
  // walks the value by column of the selected block.
  for (index_t j = 0; j < nc; ++j)
    for (index_t i = 0; i < nr; ++i) put_element(value, one ? 0 : j * nr + i, (c.at(j) - 1) * rows_ + r.at(i) - 1);
}

void M<double>::put_element(const M& value, index_t from, index_t to) {
  const std::size_t f = static_cast<std::size_t>(from), t = static_cast<std::size_t>(to);
  if (!complex_) {
    data_[t] = value.data_[f];
  } else if (value.complex_) {
    data_[2 * t] = value.data_[2 * f];
    data_[2 * t + 1] = value.data_[2 * f + 1];
  } else {
    data_[2 * t] = value.data_[f];
    // The old imaginary part has to be cleared: writing 5 over 1+2i must give 5+0i, not 5+2i.
    data_[2 * t + 1] = 0.0;
  }
}

}  // namespace sondrel
