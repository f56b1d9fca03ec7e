// The matrix value every routine works on: a two-dimensional, column-major array of
// doubles that is real or complex, with its shape. Positions count from 1, as in the
// routines' descriptions: x(k) is the k-th element in column order, x(r, c) the element
// in row r and column c. A text value is a row of character codes marked as text.
//
// Every index, range and concatenation is checked; a bad position or shape raises the
// library's error (sondrel::Error) with a text naming the operation and the shapes.
// No value may hold more than `max_elements` elements: a request for a larger one is
// refused before anything is allocated.
#pragma once

#include <complex>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sondrel {

using cplx = std::complex<double>;
using index_t = std::ptrdiff_t;

// The largest number of elements one value may hold (2^28, 2 GiB of real doubles).
inline constexpr index_t max_elements = index_t(1) << 28;

template <typename T>
class M;

namespace detail {

// The storage's allocator: growing the storage without a value leaves the new doubles
// unset (for values whose every element is written next); with a value it fills.
template <typename T>
struct UnsetOnGrow : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetOnGrow<U>;
  };
  UnsetOnGrow() noexcept = default;
  template <typename U>
  UnsetOnGrow(const UnsetOnGrow<U>&) noexcept {}  // NOLINT: allocators convert implicitly
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The raisers behind the inline checks of element access (kept out of line).
[[noreturn]] void raise_position(const M<double>& x, index_t k, const char* op);
[[noreturn]] void raise_position(const M<double>& x, index_t r, index_t c, const char* op);
[[noreturn]] void raise_kind(const M<double>& x, const char* what);

}  // namespace detail

// A selection of positions for indexing: a single position, a colon range a:step:b
// (a row, empty when running the wrong way), a list of positions, or the whole range
// (`c_p`, the ":" placeholder).
class Sel {
 public:
  enum class Kind { all, range, list };

  Sel(index_t position);                                      // NOLINT: a plain position selects one element
  Sel(int position) : Sel(static_cast<index_t>(position)) {}  // NOLINT
  // The elements of a value as positions (each must be a positive integer); the result
  // of find or a sort permutation, say. The value's shape is kept for the result's shape.
  Sel(const M<double>& positions);  // NOLINT
  static Sel range(index_t a, index_t step, index_t b);
  static Sel whole() { return Sel(Kind::all); }
  static Sel list(std::vector<index_t> positions);

  Kind kind() const noexcept { return kind_; }
  // Number of positions selected, given the extent of the dimension for the whole range.
  index_t count(index_t extent) const noexcept;
  // The k-th selected position (k from 0), given the extent for the whole range.
  index_t at(index_t k) const noexcept {
    switch (kind_) {
      case Kind::all:
        return k + 1;
      case Kind::range:
        return a_ + k * step_;
      default:
        return list_[static_cast<std::size_t>(k)];
    }
  }
  // Largest selected position (0 when none), given the extent for the whole range.
  index_t largest(index_t extent) const noexcept;
  // Smallest selected position (0 when none).
  index_t smallest(index_t extent) const noexcept;
  // Whether the selection reads as a row (ranges and the whole range do).
  bool is_range_like() const noexcept { return kind_ != Kind::list || list_rows_ == 1; }
  index_t list_rows() const noexcept { return list_rows_; }
  index_t list_cols() const noexcept { return list_cols_; }

 private:
  explicit Sel(Kind k) : kind_(k) {}
  Kind kind_ = Kind::range;
  index_t a_ = 1, step_ = 1, b_ = 0;
  std::vector<index_t> list_;
  index_t list_rows_ = 1, list_cols_ = 0;
};

// The ":" placeholder: the whole range of a dimension.
inline const Sel c_p = Sel::whole();

// a:b and a:step:b as selections (see also colon(), which makes the row value).
inline Sel span(index_t a, index_t b) { return Sel::range(a, 1, b); }
inline Sel span(index_t a, index_t step, index_t b) { return Sel::range(a, step, b); }

template <>
class M<double> {
 public:
  // The empty 0-by-0 real matrix.
  M() = default;
  // A 1-by-1 value; a scalar combines with every element.
  M(double v);                             // NOLINT
  M(int v) : M(static_cast<double>(v)) {}  // NOLINT
  M(cplx v);                               // NOLINT
  // Real zeros of the given shape.
  M(index_t rows, index_t cols);
  // A real matrix from rows of values: M<double>{{1, 2}, {3, 4}}.
  M(std::initializer_list<std::initializer_list<double>> rows);

  static M zeros(index_t rows, index_t cols) { return M(rows, cols); }
  static M ones(index_t rows, index_t cols);
  static M filled(index_t rows, index_t cols, double v);
  static M eye(index_t n);
  static M complex_zeros(index_t rows, index_t cols);
  // Real (or complex) storage of the given shape whose elements are not set: for a
  // routine that writes every element before anything reads one. The shape is checked
  // as zeros() checks it.
  static M uninitialised(index_t rows, index_t cols);
  static M uninitialised_complex(index_t rows, index_t cols);
  static M row(std::initializer_list<double> values);
  static M row(const std::vector<double>& values);
  static M col(std::initializer_list<double> values);
  static M col(const std::vector<double>& values);
  static M col(const std::vector<cplx>& values);
  static M text(std::string_view s);

  // Shape.
  index_t rows() const noexcept { return rows_; }
  index_t cols() const noexcept { return cols_; }
  index_t numel() const noexcept { return rows_ * cols_; }
  // The larger dimension (0 when empty).
  index_t length() const noexcept { return numel() == 0 ? 0 : (rows_ > cols_ ? rows_ : cols_); }
  bool isempty() const noexcept { return numel() == 0; }
  bool is_scalar() const noexcept { return rows_ == 1 && cols_ == 1; }
  bool is_vector() const noexcept { return rows_ == 1 || cols_ == 1; }
  bool is_row() const noexcept { return rows_ == 1; }
  bool is_col() const noexcept { return cols_ == 1; }
  bool is_complex() const noexcept { return complex_; }
  bool is_text() const noexcept { return text_; }
  // "3x4": how error texts name a shape.
  std::string shape() const;

  // Element access by 1-based position (column order) or row and column. The real forms
  // need a real value; z() reads either as complex; zref() needs complex storage.
  double& operator()(index_t k) {
    check_position(k, "element");
    if (complex_) detail::raise_kind(*this, "element: a complex value read as real");
    return data_[static_cast<std::size_t>(k - 1)];
  }
  double operator()(index_t k) const {
    check_position(k, "element");
    if (complex_) detail::raise_kind(*this, "element: a complex value read as real");
    return data_[static_cast<std::size_t>(k - 1)];
  }
  double& operator()(index_t r, index_t c) {
    check_position(r, c, "element");
    if (complex_) detail::raise_kind(*this, "element: a complex value read as real");
    return data_[static_cast<std::size_t>((c - 1) * rows_ + (r - 1))];
  }
  double operator()(index_t r, index_t c) const {
    check_position(r, c, "element");
    if (complex_) detail::raise_kind(*this, "element: a complex value read as real");
    return data_[static_cast<std::size_t>((c - 1) * rows_ + (r - 1))];
  }
  cplx z(index_t k) const {
    check_position(k, "element");
    if (!complex_) return {data_[static_cast<std::size_t>(k - 1)], 0.0};
    return stored_cx()[k - 1];
  }
  cplx z(index_t r, index_t c) const {
    check_position(r, c, "element");
    const index_t k = (c - 1) * rows_ + r;
    if (!complex_) return {data_[static_cast<std::size_t>(k - 1)], 0.0};
    return stored_cx()[k - 1];
  }
  cplx& zref(index_t k) {
    check_position(k, "element");
    if (!complex_) detail::raise_kind(*this, "element: a real value written as complex");
    return stored_cx()[k - 1];
  }
  cplx& zref(index_t r, index_t c) {
    check_position(r, c, "element");
    if (!complex_) detail::raise_kind(*this, "element: a real value written as complex");
    return stored_cx()[(c - 1) * rows_ + (r - 1)];
  }
  // The value of a 1-by-1 real matrix (an error for any other shape).
  double scalar() const;

  // Raw column-major storage, for routines that loop over elements.
  double* re_data() {
    if (complex_) detail::raise_kind(*this, "A complex value was used where a real one is needed");
    return data_.data();
  }
  const double* re_data() const {
    if (complex_) detail::raise_kind(*this, "A complex value was used where a real one is needed");
    return data_.data();
  }
  cplx* cx_data() {
    if (!complex_) detail::raise_kind(*this, "A real value was used where a complex one is needed");
    return stored_cx();
  }
  const cplx* cx_data() const {
    if (!complex_) detail::raise_kind(*this, "A real value was used where a complex one is needed");
    return stored_cx();
  }

  // Selections: x(sel) and x(rows, cols), as new values. x(k) for vectors keeps the
  // vector's orientation; for a matrix the result has the selection's shape; x(c_p) is
  // the column of all elements.
  M operator()(const Sel& k) const;
  M operator()(const Sel& r, const Sel& c) const;
  // Column c and row r (shorthands for x(c_p, c) and x(r, c_p)).
  M col(index_t c) const { return (*this)(c_p, Sel(c)); }
  M row_at(index_t r) const { return (*this)(Sel(r), c_p); }

  // Assignment through an index, growing the matrix where needed (new elements 0). The
  // value is a scalar (given to every selected position) or has as many elements.
  void assign(const Sel& k, const M& value);
  void assign(const Sel& r, const Sel& c, const M& value);

  // Storage changes.
  void make_complex();
  void resize(index_t rows, index_t cols);  // keeps elements by (row, column)
  M reshaped(index_t rows, index_t cols) const;
  void set_text(bool t) noexcept { text_ = t; }

  // The character codes of a text value.
  std::string str() const;

 private:
  // Storage for a checked shape, its doubles not set.
  M(index_t rows, index_t cols, bool complex, const char* op);
  // Element `from` (0-based) of value into element `to` of this matrix, which is complex
  // when value is.
  void put_element(const M& value, index_t from, index_t to);

  void check_position(index_t k, const char* op) const {
    if (k < 1 || k > numel()) detail::raise_position(*this, k, op);
  }
  void check_position(index_t r, index_t c, const char* op) const {
    if (r < 1 || r > rows_ || c < 1 || c > cols_) detail::raise_position(*this, r, c, op);
  }
  cplx* stored_cx() noexcept { return reinterpret_cast<cplx*>(data_.data()); }
  const cplx* stored_cx() const noexcept { return reinterpret_cast<const cplx*>(data_.data()); }

  index_t rows_ = 0, cols_ = 0;
  bool complex_ = false;
  bool text_ = false;
  // Real values, or interleaved real and imaginary parts when complex.
  std::vector<double, detail::UnsetOnGrow<double>> data_;
};

// Refuses (with the library's error) a shape whose element count is negative or above
// `max_elements`, naming the operation.
void check_allocation(index_t rows, index_t cols, const char* op);

}  // namespace sondrel
