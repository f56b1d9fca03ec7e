#include "host/formats/json_values.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "sondrel/frame/error.h"

namespace sondrel::host {

namespace {

[[noreturn]] void bad(const std::string& what, const std::string& why) {
  throw std::invalid_argument(what + ": " + why);
}

// A number, or one of the strings that stand for the non-finite numbers.
bool number_of(const nlohmann::json& j, double& v) {
  if (j.is_number()) {
    v = j.get<double>();
    return true;
  }
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "NaN")
      v = std::numeric_limits<double>::quiet_NaN();
    else if (s == "Inf")
      v = std::numeric_limits<double>::infinity();
    else if (s == "-Inf")
      v = -std::numeric_limits<double>::infinity();
    else
      return false;
    return true;
  }
  return false;
}

std::string kind_of(const nlohmann::json& j) {
  if (j.is_null()) return "null";
  if (j.is_boolean()) return "a boolean";
  if (j.is_string()) return "a text";
  if (j.is_object()) return "an object";
  if (j.is_array()) return "an array";
  return "a number";
}

M<double> real_from_json(const nlohmann::json& j, const std::string& what) {
  double v;
  if (number_of(j, v)) return M<double>(v);
  if (!j.is_array()) bad(what, kind_of(j) + " is not a matrix value");
  if (j.empty()) return M<double>();
  if (!j.front().is_array()) {
    // A flat array: a row.
    M<double> row(1, static_cast<index_t>(j.size()));
    for (std::size_t k = 0; k < j.size(); ++k) {
      if (!number_of(j[k], v))
        bad(what, "element " + std::to_string(k + 1) + " of a row is " + kind_of(j[k]) + ", not a number");
      row(static_cast<index_t>(k + 1)) = v;
    }
    return row;
  }
  const std::size_t cols = j.front().size();
  check_allocation(static_cast<index_t>(j.size()), static_cast<index_t>(cols), "JSON input");
  M<double> m(static_cast<index_t>(j.size()), static_cast<index_t>(cols));
  for (std::size_t r = 0; r < j.size(); ++r) {
    const auto& row = j[r];
    if (!row.is_array())
      bad(what, "row " + std::to_string(r + 1) + " is " + kind_of(row) + ", not an array of numbers");
    if (row.size() != cols)
      bad(what, "row " + std::to_string(r + 1) + " has " + std::to_string(row.size()) + " values, row 1 has " +
                    std::to_string(cols));
    for (std::size_t c = 0; c < cols; ++c) {
      if (!number_of(row[c], v))
        bad(what, "element (" + std::to_string(r + 1) + "," + std::to_string(c + 1) + ") is " + kind_of(row[c]) +
                      ", not a number");
      m(static_cast<index_t>(r + 1), static_cast<index_t>(c + 1)) = v;
    }
  }
  return m;
}

nlohmann::ordered_json number_to_json(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  return v;
}

template <typename Part>
nlohmann::ordered_json rows_to_json(const M<double>& x, Part part) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (index_t r = 1; r <= x.rows(); ++r) {
    nlohmann::ordered_json row = nlohmann::ordered_json::array();
    for (index_t c = 1; c <= x.cols(); ++c) row.push_back(number_to_json(part(x.z(r, c))));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

M<double> value_from_json(const nlohmann::json& j, const std::string& what) {
  if (j.is_string()) {
    double v;
    if (number_of(j, v)) return M<double>(v);
    return M<double>::text(j.get_ref<const std::string&>());
  }
  if (j.is_object()) {
    if (j.size() != 2 || !j.contains("re") || !j.contains("im"))
      bad(what, "an object must hold exactly \"re\" and \"im\"");
    M<double> re = real_from_json(j["re"], what + " (re)");
    M<double> im = real_from_json(j["im"], what + " (im)");
    if (re.rows() != im.rows() || re.cols() != im.cols())
      bad(what, "\"re\" is " + re.shape() + " but \"im\" is " + im.shape());
    M<double> z = M<double>::complex_zeros(re.rows(), re.cols());
    for (index_t k = 1; k <= z.numel(); ++k) z.zref(k) = cplx(re(k), im(k));
    return z;
  }
  return real_from_json(j, what);
}

nlohmann::ordered_json value_to_json(const M<double>& x) {
  if (x.is_text()) return x.str();
  if (x.is_complex()) {
    nlohmann::ordered_json o;
    o["re"] = rows_to_json(x, [](cplx v) { return v.real(); });
    o["im"] = rows_to_json(x, [](cplx v) { return v.imag(); });
    return o;
  }
  return rows_to_json(x, [](cplx v) { return v.real(); });
}

}  // namespace sondrel::host
