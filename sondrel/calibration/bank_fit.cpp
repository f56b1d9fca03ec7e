#include "sondrel/calibration/detail/bank_fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>

namespace sondrel::detail {

namespace {

using cplx = std::complex<double>;
constexpr double db_per_neper = 20 / 2.302585092994046;  // 20 / ln(10)
constexpr double inf = std::numeric_limits<double>::infinity();
// How far inside the stability triangle's edge a starting pole is drawn (in tanh units).
constexpr double edge = 1e-9;
// Bins whose gain lies within this of the allowance are watched by the boost penalty.
constexpr double watch_db = 3.0;

// Which coefficients a fit moves.
enum class Free { all, numerators, direct };

// The unit-circle points of the grid: e^{-jw}, e^{-2jw}.
struct Circle {
  std::vector<cplx> z1, z2;
  explicit Circle(const std::vector<double>& w) : z1(w.size()), z2(w.size()) {
    for (std::size_t k = 0; k < w.size(); ++k) {
      z1[k] = std::polar(1.0, -w[k]);
      z2[k] = std::polar(1.0, -2 * w[k]);
    }
  }
};

// The circle points of the grid `w`, made once per grid on each thread and shared: every
// fit and cost of a design reads the same grid, and the points are the same values
// however often they are made.
std::shared_ptr<const Circle> circle_of(const std::vector<double>& w) {
  thread_local std::vector<double> grid;
  thread_local std::shared_ptr<const Circle> made;
  if (!made || grid != w) {
    made = std::make_shared<const Circle>(w);
    grid = w;
  }
  return made;
}

// n / a by the plain formula (the library's careful complex division costs several times
// more, and the denominators here are bounded away from 0 and infinity).
inline cplx quotient(cplx n, cplx a) {
  const double ar = a.real(), ai = a.imag(), inv = 1 / (ar * ar + ai * ai);
  return {(n.real() * ar + n.imag() * ai) * inv, (n.imag() * ar - n.real() * ai) * inv};
}

cplx section_at(const FitSection& s, const Circle& c, std::size_t k) {
  return quotient(s.b0 + s.b1 * c.z1[k] + s.b2 * c.z2[k], 1.0 + s.a1 * c.z1[k] + s.a2 * c.z2[k]);
}

bool in_range(const FitProblem& p, const FitBank& b) {
  auto ok = [&](double v) { return v >= p.coeff_min && v <= p.coeff_max; };
  if (!(b.direct >= p.direct_min && b.direct <= p.direct_max)) return false;
  for (const FitSection& s : b.sections) {
    if (!ok(s.a1) || !ok(s.a2) || !ok(s.b0) || !ok(s.b1) || !ok(s.b2)) return false;
    if (!(pole_radius(s.a1, s.a2) < p.max_radius)) return false;
  }
  return true;
}

double gain_db(cplx h) { return 10 * std::log10(std::norm(h)); }

// The bins a cost reads: the fit bins, then every bin whose gain comes within watch_db of
// the boost allowance (the only ones where the penalty can act).
std::vector<std::size_t> watched_bins(const FitProblem& p, const std::vector<double>& gain) {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < gain.size(); ++k)
    if (!(gain[k] < p.limit_db[k] + p.boost_allowance_db - watch_db)) out.push_back(k);
  return out;
}

// The bank's gain in dB at every bin of the grid.
std::vector<double> full_gains(const Circle& c, const FitBank& b) {
  std::vector<double> g(c.z1.size());
  for (std::size_t k = 0; k < g.size(); ++k) {
    cplx h = b.direct;
    for (const FitSection& s : b.sections) h += section_at(s, c, k);
    g[k] = gain_db(h);
  }
  return g;
}

// The bins a response is formed at: the fit bins and the watched ones, each once, with
// the position of every grid bin among them (-1 for one not formed).
struct BinSet {
  std::vector<std::size_t> list;
  std::vector<long> pos;
  BinSet(const FitProblem& p, const std::vector<std::size_t>& watched) : pos(p.w.size(), -1) {
    for (const std::vector<std::size_t>* from : {&p.bins, &watched})
      for (std::size_t k : *from)
        if (pos[k] < 0) {
          pos[k] = static_cast<long>(list.size());
          list.push_back(k);
        }
  }
};

// One residual of the cost at bin k of gain e dB: the dB error at a fit bin (penalty 0),
// the excess over the allowance at a watched bin (penalty 1; 0 when within it).
inline double residual_of(const FitProblem& p, std::size_t k, double e, double penalty) {
  if (penalty == 0) return e - p.wanted_db[k];
  return std::max(0.0, e - p.limit_db[k] - p.boost_allowance_db);
}

// Whether two sections have the same coefficients, bit for bit.
bool same_section(const FitSection& a, const FitSection& b) { return std::memcmp(&a, &b, sizeof(FitSection)) == 0; }

// The bank's response at the bins of a set, each section's share kept so that one section
// can be changed cheaply.
class BankResponse {
 public:
  BankResponse(const Circle& c, const FitBank& b, const BinSet& set) : BankResponse(c, b, set, nullptr) {}

  // The same, taking the shares of the sections that `like` (a response on the same set,
  // as it is now) has with the very same coefficients from it instead of forming them
  // again: they are the values section_at would give.
  BankResponse(const Circle& c, const FitBank& b, const BinSet& set, const BankResponse* like)
      : c_(&c), set_(&set), bank_(b), share_(b.sections.size()) {
    const std::size_t n = set.list.size();
    total_.assign(n, cplx(b.direct));
    const bool comparable = like && like->set_ == &set && like->total_.size() == n;
    for (std::size_t i = 0; i < b.sections.size(); ++i) {
      if (comparable && i < like->bank_.sections.size() && same_section(like->bank_.sections[i], b.sections[i]))
        share_[i] = like->share_[i];
      else {
        share_[i].resize(n);
        for (std::size_t q = 0; q < n; ++q) share_[i][q] = section_at(b.sections[i], c, set.list[q]);
      }
      for (std::size_t q = 0; q < n; ++q) total_[q] += share_[i][q];
    }
  }
  // The response at grid bin k (one of the set's).
  cplx at(std::size_t k) const { return total_[static_cast<std::size_t>(set_->pos[k])]; }
  const FitBank& bank() const { return bank_; }

  // The cost with section i replaced by `s` and the direct term by `direct`.
  double cost_with(const FitProblem& p, std::size_t i, const FitSection& s, double direct,
                   const std::vector<std::size_t>& watched) const {
    FitBank trial = bank_;
    trial.sections[i] = s;
    trial.direct = direct;
    if (!in_range(p, trial)) return inf;
    auto h = [&](std::size_t k) {
      const auto q = static_cast<std::size_t>(set_->pos[k]);
      return total_[q] - share_[i][q] + section_at(s, *c_, k) + (direct - bank_.direct);
    };
    return cost_of(p, h, watched);
  }

  // Section i replaced by `s` with its numerator and the direct term fitted again for it
  // (Gauss-Newton steps on those four coefficients over the fit bins and the watched bins
  // beyond the allowance, each step kept only when it lowers the cost). `s` and `direct`
  // come back changed; the result is their cost.
  double refit_with(const FitProblem& p, std::size_t i, FitSection& s, double& direct,
                    const std::vector<std::size_t>& watched, int steps) const {
    double cost = cost_with(p, i, s, direct, watched);
    for (int it = 0; it < steps && std::isfinite(cost); ++it) {
      std::vector<std::array<double, 5>> rows;  // four derivatives and the residual
      auto add = [&](std::size_t k, double scale, double residual) {
        const auto q = static_cast<std::size_t>(set_->pos[k]);
        const cplx a = 1.0 + s.a1 * c_->z1[k] + s.a2 * c_->z2[k];
        const cplx n = s.b0 + s.b1 * c_->z1[k] + s.b2 * c_->z2[k];
        const cplx h = total_[q] - share_[i][q] + quotient(n, a) + (direct - bank_.direct);
        const cplx g = quotient(db_per_neper, h), gb = quotient(g, a);
        const double e = gain_db(h);
        rows.push_back({scale * gb.real(), scale * (gb * c_->z1[k]).real(), scale * (gb * c_->z2[k]).real(),
                        scale * g.real(), scale * residual_of(p, k, e, residual)});
      };
      for (std::size_t j = 0; j < p.bins.size(); ++j) add(p.bins[j], std::sqrt(p.weights[j]), 0);
      for (std::size_t k : watched) add(k, std::sqrt(p.boost_weight), 1);
      Eigen::MatrixXd J(static_cast<Eigen::Index>(rows.size()), 4);
      Eigen::VectorXd r(static_cast<Eigen::Index>(rows.size()));
      for (std::size_t q = 0; q < rows.size(); ++q) {
        for (int j = 0; j < 4; ++j) J(static_cast<Eigen::Index>(q), j) = rows[q][static_cast<std::size_t>(j)];
        r(static_cast<Eigen::Index>(q)) = rows[q][4];
      }
      const Eigen::VectorXd step = J.householderQr().solve(-r);
      FitSection t = s;
      t.b0 = std::clamp(t.b0 + step(0), p.coeff_min, p.coeff_max);
      t.b1 = std::clamp(t.b1 + step(1), p.coeff_min, p.coeff_max);
      t.b2 = std::clamp(t.b2 + step(2), p.coeff_min, p.coeff_max);
      const double dn = std::clamp(direct + step(3), p.direct_min, p.direct_max);
      const double ct = cost_with(p, i, t, dn, watched);
      if (!(ct < cost)) break;
      cost = ct;
      s = t;
      direct = dn;
    }
    return cost;
  }

  // Makes the change for good.
  void replace(std::size_t i, const FitSection& s, double direct) {
    for (std::size_t q = 0; q < total_.size(); ++q) {
      const cplx now = section_at(s, *c_, set_->list[q]);
      total_[q] += now - share_[i][q] + (direct - bank_.direct);
      share_[i][q] = now;
    }
    bank_.sections[i] = s;
    bank_.direct = direct;
  }

  double cost(const FitProblem& p, const std::vector<std::size_t>& watched) const {
    return cost_of(
        p, [&](std::size_t k) { return at(k); }, watched);
  }

  template <typename H>
  static double cost_of(const FitProblem& p, const H& h, const std::vector<std::size_t>& watched) {
    double cost = 0;
    for (std::size_t j = 0; j < p.bins.size(); ++j) {
      const double e = gain_db(h(p.bins[j])) - p.wanted_db[p.bins[j]];
      cost += p.weights[j] * e * e;
    }
    for (std::size_t k : watched) {
      const double over = gain_db(h(k)) - p.limit_db[k] - p.boost_allowance_db;
      if (over > 0) cost += p.boost_weight * over * over;
    }
    return std::isnan(cost) ? inf : cost;
  }

 private:
  const Circle* c_;
  const BinSet* set_;
  FitBank bank_;
  std::vector<std::vector<cplx>> share_;
  std::vector<cplx> total_;
};

// The fit's parameters: per section (u, v, b0, b1, b2) with a2 = R^2 tanh u and
// a1 = R (1 + tanh u) tanh v, which covers exactly the poles of radius below R; then the
// direct term.
class Parameters {
 public:
  Parameters(const FitProblem& p, Free free, std::vector<bool> held = {})
      : radius_(p.max_radius), free_(free), held_(std::move(held)) {}

  Eigen::VectorXd from_bank(const FitBank& b) const {
    Eigen::VectorXd x(5 * static_cast<Eigen::Index>(b.sections.size()) + 1);
    const double r = radius_;
    for (std::size_t i = 0; i < b.sections.size(); ++i) {
      const FitSection& s = b.sections[i];
      const double t = std::clamp(s.a2 / (r * r), -1 + edge, 1 - edge);
      const double v = std::clamp(s.a1 / (r * (1 + t)), -1 + edge, 1 - edge);
      const auto o = static_cast<Eigen::Index>(5 * i);
      x(o) = std::atanh(t);
      x(o + 1) = std::atanh(v);
      x(o + 2) = s.b0;
      x(o + 3) = s.b1;
      x(o + 4) = s.b2;
    }
    x(x.size() - 1) = b.direct;
    return x;
  }

  // The bank of x; the poles of `held` where they are not free.
  FitBank to_bank(const Eigen::VectorXd& x, const FitBank& held) const {
    FitBank b = held;
    const double r = radius_;
    for (std::size_t i = 0; i < b.sections.size(); ++i) {
      const auto o = static_cast<Eigen::Index>(5 * i);
      FitSection& s = b.sections[i];
      if (i < held_.size() && held_[i]) continue;
      if (free_ == Free::all) {
        const double t = std::tanh(x(o));
        s.a2 = r * r * t;
        s.a1 = r * (1 + t) * std::tanh(x(o + 1));
      }
      if (free_ != Free::direct) {
        s.b0 = x(o + 2);
        s.b1 = x(o + 3);
        s.b2 = x(o + 4);
      }
    }
    b.direct = x(x.size() - 1);
    return b;
  }

  // Whether parameter j moves.
  bool moves(Eigen::Index j, Eigen::Index n) const {
    if (j == n - 1) return true;
    const auto section = static_cast<std::size_t>(j / 5);
    if (section < held_.size() && held_[section]) return false;
    const Eigen::Index role = j % 5;
    return free_ == Free::all || (free_ == Free::numerators && role >= 2);
  }

  // Derivatives of (a1, a2) by (u, v) at x for section i.
  void pole_chain(const Eigen::VectorXd& x, std::size_t i, double& a1_u, double& a1_v, double& a2_u) const {
    const auto o = static_cast<Eigen::Index>(5 * i);
    const double r = radius_, t = std::tanh(x(o)), s = std::tanh(x(o + 1));
    a2_u = r * r * (1 - t * t);
    a1_u = r * (1 - t * t) * s;
    a1_v = r * (1 + t) * (1 - s * s);
  }

 private:
  double radius_;
  Free free_;
  std::vector<bool> held_;  // sections whose coefficients all stay as they are
};

// The residuals and their Jacobian at x: one row per fit bin (sqrt(weight) times the dB
// error) and one per watched bin beyond the allowance (sqrt(boost_weight) times the excess).
struct Linearised {
  Eigen::VectorXd r;
  Eigen::MatrixXd J;
};

Linearised linearise(const FitProblem& p, const Circle& c, const Parameters& par, const Eigen::VectorXd& x,
                     const FitBank& bank, const BankResponse& resp, const std::vector<std::size_t>& watched) {
  std::vector<std::size_t> rows;
  std::vector<double> scale, residual;
  auto h = [&](std::size_t k) { return resp.at(k); };
  for (std::size_t j = 0; j < p.bins.size(); ++j) {
    rows.push_back(p.bins[j]);
    scale.push_back(std::sqrt(p.weights[j]));
    residual.push_back(scale.back() * (gain_db(h(p.bins[j])) - p.wanted_db[p.bins[j]]));
  }
  for (std::size_t k : watched) {
    const double over = gain_db(h(k)) - p.limit_db[k] - p.boost_allowance_db;
    if (!(over > 0)) continue;
    rows.push_back(k);
    scale.push_back(std::sqrt(p.boost_weight));
    residual.push_back(scale.back() * over);
  }
  const auto n = x.size();
  Linearised out{Eigen::VectorXd(static_cast<Eigen::Index>(rows.size())),
                 Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(rows.size()), n)};
  std::vector<double> a1_u(bank.sections.size()), a1_v(bank.sections.size()), a2_u(bank.sections.size());
  for (std::size_t i = 0; i < bank.sections.size(); ++i) par.pole_chain(x, i, a1_u[i], a1_v[i], a2_u[i]);
  for (std::size_t q = 0; q < rows.size(); ++q) {
    const std::size_t k = rows[q];
    const auto row = static_cast<Eigen::Index>(q);
    out.r(row) = residual[q];
    // d(gain dB)/dp = Re(g dH/dp), g = (20/ln 10) / H.
    const cplx g = quotient(db_per_neper, h(k));
    for (std::size_t i = 0; i < bank.sections.size(); ++i) {
      const FitSection& s = bank.sections[i];
      const cplx inv_a = quotient(1.0, 1.0 + s.a1 * c.z1[k] + s.a2 * c.z2[k]);
      const cplx num = s.b0 + s.b1 * c.z1[k] + s.b2 * c.z2[k];
      const auto o = static_cast<Eigen::Index>(5 * i);
      const cplx gb = g * inv_a;
      if (par.moves(o + 2, n)) {
        out.J(row, o + 2) = scale[q] * gb.real();
        out.J(row, o + 3) = scale[q] * (gb * c.z1[k]).real();
        out.J(row, o + 4) = scale[q] * (gb * c.z2[k]).real();
      }
      if (par.moves(o, n)) {
        const cplx ga = -g * num * inv_a * inv_a;
        const double d_a1 = (ga * c.z1[k]).real(), d_a2 = (ga * c.z2[k]).real();
        out.J(row, o) = scale[q] * (d_a1 * a1_u[i] + d_a2 * a2_u[i]);
        out.J(row, o + 1) = scale[q] * d_a1 * a1_v[i];
      }
    }
    out.J(row, n - 1) = scale[q] * g.real();
  }
  return out;
}

FitBank levenberg_marquardt(const FitProblem& p, const FitBank& start, Free free, std::vector<bool> held = {},
                            int iterations = -1) {
  const std::shared_ptr<const Circle> circle = circle_of(p.w);
  const Circle& c = *circle;
  const Parameters par(p, free, std::move(held));
  const int max_iterations = iterations < 0 ? p.max_iterations : iterations;
  Eigen::VectorXd x = par.from_bank(start);
  const auto n = x.size();
  // The numerators and the direct term are held to their range by projection: a step that
  // would take one out ends at its bound.
  auto project = [&](Eigen::VectorXd& v) {
    for (Eigen::Index j = 0; j + 1 < n; ++j)
      if (j % 5 >= 2) v(j) = std::clamp(v(j), p.coeff_min, p.coeff_max);
    v(n - 1) = std::clamp(v(n - 1), p.direct_min, p.direct_max);
  };
  project(x);
  FitBank bank = par.to_bank(x, start);
  std::vector<std::size_t> watched = watched_bins(p, full_gains(c, bank));
  BinSet set(p, watched);
  BankResponse resp(c, bank, set);
  double cost = resp.cost(p, watched);
  Eigen::VectorXd d = Eigen::VectorXd::Constant(n, 1e-12);
  std::vector<Eigen::Index> moving;
  for (Eigen::Index j = 0; j < n; ++j)
    if (par.moves(j, n)) moving.push_back(j);
  double lambda = 1e-3;
  for (int it = 0; it < max_iterations && std::isfinite(cost); ++it) {
    const Linearised lin = linearise(p, c, par, x, bank, resp, watched);
    // Only the moving parameters' columns, each scaled by its norm (the largest seen), so
    // that lambda means the same for every parameter.
    Eigen::MatrixXd js(lin.J.rows(), static_cast<Eigen::Index>(moving.size()));
    for (std::size_t q = 0; q < moving.size(); ++q) {
      const Eigen::Index j = moving[q];
      d(j) = std::max(d(j), lin.J.col(j).norm());
      js.col(static_cast<Eigen::Index>(q)) = lin.J.col(j) / (d(j) > 1e-12 ? d(j) : 1.0);
    }
    const Eigen::Index nm = js.cols();
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(js);
    const Eigen::Index m = std::min<Eigen::Index>(js.rows(), nm);
    const Eigen::MatrixXd R = qr.matrixQR().topRows(m).triangularView<Eigen::Upper>();
    const Eigen::VectorXd qtr = (qr.householderQ().transpose() * lin.r).head(m);
    bool accepted = false;
    double next_cost = cost;
    for (int trial = 0; trial < 12 && !accepted; ++trial) {
      // min |R dx + qtr|^2 + lambda |dx|^2 as one least-squares problem, by QR.
      Eigen::MatrixXd aug = Eigen::MatrixXd::Zero(m + nm, nm);
      aug.topRows(m) = R;
      Eigen::VectorXd rhs = Eigen::VectorXd::Zero(m + nm);
      rhs.head(m) = -qtr;
      for (Eigen::Index j = 0; j < nm; ++j) aug(m + j, j) = std::sqrt(lambda);
      const Eigen::VectorXd compact = aug.householderQr().solve(rhs);
      Eigen::VectorXd step = Eigen::VectorXd::Zero(n);
      for (std::size_t q = 0; q < moving.size(); ++q) {
        const Eigen::Index j = moving[q];
        step(j) = d(j) > 1e-12 ? compact(static_cast<Eigen::Index>(q)) / d(j) : 0.0;
      }
      Eigen::VectorXd xn = x + step;
      project(xn);
      const FitBank bn = par.to_bank(xn, bank);
      if (!in_range(p, bn)) {
        lambda *= 4;
        continue;
      }
      BankResponse rn(c, bn, set, &resp);
      const double cn = rn.cost(p, watched);
      if (cn < cost) {
        accepted = true;
        next_cost = cn;
        x = xn;
        bank = bn;
        resp = std::move(rn);
        lambda = std::max(lambda / 3, 1e-12);
      } else {
        lambda *= 4;
      }
    }
    if (!accepted) break;
    const double gained = cost - next_cost;
    cost = next_cost;
    // The watched bins follow the bank, every few steps (the whole grid costs ten times
    // the fit bins) and before the last.
    const bool last = gained < 1e-7 * cost || it + 1 == max_iterations;
    if (last || it % 5 == 4) {
      watched = watched_bins(p, full_gains(c, bank));
      set = BinSet(p, watched);
      resp = BankResponse(c, bank, set);
      cost = resp.cost(p, watched);
    }
    if (gained < 1e-7 * cost) break;
  }
  return bank;
}

// The grid point of `v` below (down) or above.
double on_grid(double v, double step, bool up) { return (up ? std::ceil(v / step) : std::floor(v / step)) * step; }

}  // namespace

void choose_fit_bins(FitProblem& p, const std::vector<double>& f_hz, std::size_t lo, std::size_t hi,
                     std::size_t dense_until, double per_octave) {
  p.bins.clear();
  p.weights.clear();
  const double ratio = std::pow(2.0, 1.0 / per_octave);
  std::size_t k = lo;
  while (k <= hi) {
    std::size_t next = k + 1;
    if (k > dense_until && f_hz[k] > 0)
      while (next <= hi && f_hz[next] < f_hz[k] * ratio) ++next;
    double w = 0;
    for (std::size_t q = k; q < next && q <= hi; ++q) w += 1 / (f_hz[q] + 10);
    p.bins.push_back(k);
    p.weights.push_back(w);
    k = next;
  }
  double total = 0;
  for (double w : p.weights) total += w;
  for (double& w : p.weights) w /= total;
}

FitBank FitBank::from_rows(const M<double>& A, const M<double>& B, double K) {
  FitBank b;
  b.direct = K;
  for (index_t i = 1; i <= A.rows(); ++i) {
    const double a0 = A(i, 1);
    b.sections.push_back({B(i, 1) / a0, B(i, 2) / a0, B(i, 3) / a0, A(i, 2) / a0, A(i, 3) / a0});
  }
  return b;
}

M<double> FitBank::a_rows() const {
  M<double> A = M<double>::zeros(static_cast<index_t>(sections.size()), 3);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto r = static_cast<index_t>(i + 1);
    A(r, 1) = 1;
    A(r, 2) = sections[i].a1;
    A(r, 3) = sections[i].a2;
  }
  return A;
}

M<double> FitBank::b_rows() const {
  M<double> B = M<double>::zeros(static_cast<index_t>(sections.size()), 3);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto r = static_cast<index_t>(i + 1);
    B(r, 1) = sections[i].b0;
    B(r, 2) = sections[i].b1;
    B(r, 3) = sections[i].b2;
  }
  return B;
}

double pole_radius(double a1, double a2) {
  const double disc = a1 * a1 - 4 * a2;
  if (disc < 0) return std::sqrt(a2);
  const double r = std::sqrt(disc);
  return std::max(std::fabs(-a1 + r), std::fabs(-a1 - r)) / 2;
}

double fit_cost(const FitProblem& p, const FitBank& bank) {
  if (!in_range(p, bank)) return inf;
  const std::shared_ptr<const Circle> circle = circle_of(p.w);
  const Circle& c = *circle;
  std::vector<std::size_t> all(p.w.size());
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
  const BinSet set(p, all);
  const BankResponse resp(c, bank, set);
  return resp.cost(p, all);
}

FitBank fit_bank(const FitProblem& p, const FitBank& start) {
  const FitBank fitted = levenberg_marquardt(p, start, Free::all);
  return fit_cost(p, fitted) <= fit_cost(p, start) ? fitted : start;
}

FitBank fit_numerators(const FitProblem& p, const FitBank& start) {
  const FitBank fitted = levenberg_marquardt(p, start, Free::numerators);
  return fit_cost(p, fitted) <= fit_cost(p, start) ? fitted : start;
}

FitBank quantise_bank(const FitProblem& p, const FitBank& bank, double step) {
  const std::shared_ptr<const Circle> circle = circle_of(p.w);
  const Circle& c = *circle;
  FitBank q = bank;
  // 1. The poles, section by section, to the grid point near them (two steps either way
  // in a1 and a2) of lowest cost that keeps them inside, the section's numerator and the
  // direct term fitted again for each candidate.
  {
    const std::vector<std::size_t> watched = watched_bins(p, full_gains(c, q));
    const BinSet set(p, watched);
    BankResponse resp(c, q, set);
    for (std::size_t i = 0; i < q.sections.size(); ++i) {
      const FitSection s = q.sections[i];
      FitSection best = s;
      double best_direct = q.direct, best_cost = inf;
      const double a1_low = on_grid(s.a1, step, false), a2_low = on_grid(s.a2, step, false);
      for (int reach = 1; reach < 64 && !std::isfinite(best_cost); reach *= 2) {
        for (int d1 = -reach; d1 <= reach + 1; ++d1)
          for (int d2 = -reach; d2 <= reach + 1; ++d2) {
            // Farther candidates only when none nearer keeps the poles inside.
            if (reach > 1 && std::abs(d1) < reach / 2 && std::abs(d2) < reach / 2) continue;
            FitSection t = s;
            t.a1 = a1_low + d1 * step;
            t.a2 = a2_low + d2 * step;
            double direct = q.direct;
            const double cost = resp.refit_with(p, i, t, direct, watched, 2);
            if (cost < best_cost) {
              best_cost = cost;
              best = t;
              best_direct = direct;
            }
          }
      }
      if (!std::isfinite(best_cost)) {
        best = {0, 0, 0, 0, 0};  // no grid point keeps this section: it goes
        best_direct = q.direct;
      }
      resp.replace(i, best, best_direct);
      q = resp.bank();
    }
  }
  // 2. The numerators for the held poles, then rounded.
  q = fit_numerators(p, q);
  // The numerators rounded one section at a time, the most sensitive first (the poles
  // nearest the unit circle: their rounding error is amplified most), the numerators not yet
  // rounded and the direct term fitted again after each one so that they take up its error.
  std::vector<std::size_t> order(q.sections.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return pole_radius(q.sections[x].a1, q.sections[x].a2) > pole_radius(q.sections[y].a1, q.sections[y].a2);
  });
  std::vector<bool> held(q.sections.size(), false);
  for (std::size_t i : order) {
    FitSection& s = q.sections[i];
    for (double* v : {&s.b0, &s.b1, &s.b2}) *v = std::clamp(std::round(*v / step) * step, p.coeff_min, p.coeff_max);
    held[i] = true;
    q = levenberg_marquardt(p, q, Free::numerators, held, 3);
  }
  // 3. Single steps on every coefficient while the cost falls, the direct term fitted again
  // after every pass.
  for (int pass = 0; pass < 4; ++pass) {
    q = levenberg_marquardt(p, q, Free::direct);
    const std::vector<std::size_t> watched = watched_bins(p, full_gains(c, q));
    const BinSet set(p, watched);
    BankResponse resp(c, q, set);
    double cost = resp.cost(p, watched);
    bool improved = false;
    for (std::size_t i = 0; i < q.sections.size(); ++i) {
      for (int coef = 0; coef < 5; ++coef) {
        for (double dir : {-1.0, 1.0}) {
          FitSection t = resp.bank().sections[i];
          double* v[] = {&t.a1, &t.a2, &t.b0, &t.b1, &t.b2};
          *v[coef] += dir * step;
          const double ct = resp.cost_with(p, i, t, q.direct, watched);
          if (ct < cost) {
            cost = ct;
            resp.replace(i, t, q.direct);
            improved = true;
          }
        }
      }
    }
    q = resp.bank();
    if (!improved) break;
  }
  return q;
}

}  // namespace sondrel::detail
