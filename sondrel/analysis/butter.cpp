#include "sondrel/analysis/butter.h"

#include <cmath>

#include "sondrel/frame/frame.h"

namespace sondrel {

namespace {

std::string option_text(const M<double>& v) { return v.is_text() ? lower(v.str()) : std::string(); }

bool is_band_type(const std::string& t) { return t == "high" || t == "stop" || t == "low" || t == "bandpass"; }

// prod(c - r) over the roots r.
cplx prod_from(cplx c, const std::vector<cplx>& roots) {
  cplx out = 1.0;
  for (const cplx& r : roots) out *= c - r;
  return out;
}

// The coefficient row of prod(1 - r x^-1) (the same as prod(x - r), highest power first);
// real, the imaginary residue of the conjugate pairs dropped.
M<double> expand(const std::vector<cplx>& roots) {
  if (roots.empty()) return M<double>(1.0);
  return real(poly(M<double>::col(roots)));
}

}  // namespace

IirchkResult iirchk(const M<double>& Wn, const std::vector<M<double>>& options) {
  Routine r("toolbox/signal/private/iirchk", 1 + static_cast<int>(options.size()), 3);
  IirchkResult out;
  r.step(1);
  // The length of Wn gives the default band type.
  if (Wn.numel() == 1)
    out.btype = "low";
  else if (Wn.numel() == 2)
    out.btype = "bandpass";
  else {
    out.errStr = "Wn must be a one or two element vector.";
    return out;
  }
  r.step(2);
  if (options.size() > 2) {
    out.errStr = "Too many input arguments.";
    return out;
  }
  r.step(3);
  // A last option "s" or "z" is the analog flag; it is taken off the list.
  std::vector<std::string> rest;
  for (const M<double>& o : options) rest.push_back(option_text(o));
  if (!rest.empty() && (rest.back() == "s" || rest.back() == "z")) {
    out.analog = rest.back() == "s";
    rest.pop_back();
  } else if (options.size() == 2) {
    out.errStr = "Analog flag must be either 'z' or 's'.";
    return out;
  }
  r.step(4);
  if (!rest.empty()) {
    if (!is_band_type(rest.front())) {
      out.errStr = options.size() == 2 ? "Filter type must be one of 'high', 'stop', 'low', or 'bandpass'."
                                       : "Option string must be one of 'high', 'stop', 'low', 'bandpass', 'z' or 's'.";
      return out;
    }
    out.btype = rest.front();
  }
  r.step(5);
  // Each band type's length rule.
  const bool one = Wn.numel() == 1;
  if (out.btype == "low" && !one)
    out.errStr = "For the 'low' filter option, Wn must have 1 element.";
  else if (out.btype == "bandpass" && one)
    out.errStr = "For the 'bandpass' filter option, Wn must have 2 elements.";
  else if (out.btype == "high" && !one)
    out.errStr = "For the 'high' filter option, Wn must have 1 element.";
  else if (out.btype == "stop" && one)
    out.errStr = "For the 'stop' filter option, Wn must have 2 elements.";
  return out;
}

ZeroPoleGain buttap(int n) {
  Routine r("toolbox/signal/buttap", 1, 3);
  r.step(1);
  ZeroPoleGain out;
  for (int m = 1; m <= n - 1; m += 2) {
    const cplx p = std::exp(i_unit * (pi * m / (2.0 * n) + pi / 2));
    out.p.push_back(p);
    out.p.push_back(std::conj(p));
  }
  if (n % 2 == 1) out.p.push_back(-1.0);
  r.step(2);
  out.k = prod_from(0.0, out.p).real();
  return out;
}

ZeroPoleGain lp2lp(const ZeroPoleGain& lp, double Wo) {
  Routine r("toolbox/signal/lp2lp", 2, 3);
  r.step(1);
  ZeroPoleGain out;
  for (const cplx& z : lp.z) out.z.push_back(Wo * z);
  for (const cplx& p : lp.p) out.p.push_back(Wo * p);
  out.k = lp.k * std::pow(Wo, static_cast<double>(lp.p.size()) - static_cast<double>(lp.z.size()));
  return out;
}

ZeroPoleGain lp2hp(const ZeroPoleGain& lp, double Wo) {
  Routine r("toolbox/signal/lp2hp", 2, 3);
  r.step(1);
  ZeroPoleGain out;
  for (const cplx& z : lp.z) out.z.push_back(Wo / z);
  for (const cplx& p : lp.p) out.p.push_back(Wo / p);
  // The zeros at infinity of the low-pass come to s = 0.
  for (std::size_t m = lp.z.size(); m < lp.p.size(); ++m) out.z.push_back(0.0);
  r.step(2);
  out.k = lp.k * (prod_from(0.0, lp.z) / prod_from(0.0, lp.p)).real();
  return out;
}

ZeroPoleGain lp2bp(const ZeroPoleGain& lp, double Wo, double Bw) {
  Routine r("toolbox/signal/lp2bp", 3, 3);
  r.step(1);
  // Each root r gives the two roots of s^2 - r*Bw*s + Wo^2 = 0.
  auto split = [&](const std::vector<cplx>& roots, std::vector<cplx>& to) {
    for (const cplx& x : roots) {
      const cplx h = x * Bw / 2.0;
      const cplx d = std::sqrt(h * h - Wo * Wo);
      to.push_back(h + d);
      to.push_back(h - d);
    }
  };
  ZeroPoleGain out;
  split(lp.z, out.z);
  split(lp.p, out.p);
  for (std::size_t m = lp.z.size(); m < lp.p.size(); ++m) out.z.push_back(0.0);
  r.step(2);
  out.k = lp.k * std::pow(Bw, static_cast<double>(lp.p.size()) - static_cast<double>(lp.z.size()));
  return out;
}

ZeroPoleGain lp2bs(const ZeroPoleGain& lp, double Wo, double Bw) {
  Routine r("toolbox/signal/lp2bs", 3, 3);
  r.step(1);
  // Each root r gives the two roots of r*s^2 - Bw*s + r*Wo^2 = 0.
  auto split = [&](const std::vector<cplx>& roots, std::vector<cplx>& to) {
    for (const cplx& x : roots) {
      const cplx h = Bw / (2.0 * x);
      const cplx d = std::sqrt(h * h - Wo * Wo);
      to.push_back(h + d);
      to.push_back(h - d);
    }
  };
  ZeroPoleGain out;
  split(lp.z, out.z);
  split(lp.p, out.p);
  // The zeros at infinity of the low-pass come to the pair +-j*Wo.
  for (std::size_t m = lp.z.size(); m < lp.p.size(); ++m) {
    out.z.push_back(cplx(0.0, Wo));
    out.z.push_back(cplx(0.0, -Wo));
  }
  r.step(2);
  out.k = lp.k * (prod_from(0.0, lp.z) / prod_from(0.0, lp.p)).real();
  return out;
}

ZeroPoleGain bilinear(const ZeroPoleGain& analog, double fs) {
  Routine r("toolbox/signal/bilinear", 2, 3);
  r.step(1);
  const double c = 2 * fs;
  ZeroPoleGain out;
  for (const cplx& z : analog.z) out.z.push_back((c + z) / (c - z));
  for (const cplx& p : analog.p) out.p.push_back((c + p) / (c - p));
  // The zeros at infinity come to z = -1.
  for (std::size_t m = analog.z.size(); m < analog.p.size(); ++m) out.z.push_back(-1.0);
  r.step(2);
  out.k = analog.k * (prod_from(c, analog.z) / prod_from(c, analog.p)).real();
  return out;
}

ButterResult butter(const M<double>& n, const M<double>& Wn, const std::vector<M<double>>& options) {
  Routine r("toolbox/signal/butter", 2 + static_cast<int>(options.size()), 2);
  r.step(1);
  const IirchkResult check = iirchk(Wn, options);
  error(check.errStr);
  r.step(2);
  const double order = n.scalar();
  if (order > 500) raise("Filter order too large.");
  if (!(order >= 1) || order != std::floor(order)) raise("Filter order must be a positive integer.");
  const int N = static_cast<int>(order);

  r.step(3);
  // Prewarp the edges with the design rate fs = 2; analog edges are taken as they are.
  const double fs = 2;
  std::vector<double> u;
  for (index_t k = 1; k <= Wn.numel(); ++k) u.push_back(check.analog ? Wn(k) : 2 * fs * std::tan(pi * Wn(k) / fs));

  r.step(4);
  const ZeroPoleGain prototype = buttap(N);

  r.step(5);
  ZeroPoleGain design;
  double Wo = u[0];
  if (check.btype == "low")
    design = lp2lp(prototype, u[0]);
  else if (check.btype == "high")
    design = lp2hp(prototype, u[0]);
  else {
    const double Bw = u[1] - u[0];
    Wo = std::sqrt(u[0] * u[1]);
    design = check.btype == "bandpass" ? lp2bp(prototype, Wo, Bw) : lp2bs(prototype, Wo, Bw);
  }

  r.step(6);
  if (!check.analog) design = bilinear(design, fs);

  r.step(7);
  ButterResult out;
  out.den = expand(design.p);

  r.step(8);
  const M<double> b = expand(design.z);
  if (check.analog) {
    out.num = hcat({zeros(1, out.den.numel() - b.numel()), design.k * b});
  } else {
    // Gain 1 at the middle of the pass band: num = real(b*A(e^jw)/B(e^jw)), which for the
    // high-pass is b*A(-1)/2^n. A and B are evaluated as products over the poles and
    // zeros: the same as the sums of kern.*den and kern.*b to rounding where those are
    // well conditioned (the high-pass below half the Nyquist frequency, every design the
    // system makes), and still to rounding where the poles crowd the reference point,
    // where the sums lose every digit (the low-pass at Wn = 0.01, order 10: num 35
    // times too large).
    double w = 0;
    if (check.btype == "high")
      w = pi;
    else if (check.btype == "bandpass")
      w = 2 * std::atan2(Wo, 2 * fs);
    // z^-1 at w: exactly 1 or -1 at w = 0 and w = pi.
    const cplx zinv = w == 0 ? cplx(1.0) : w == pi ? cplx(-1.0) : std::polar(1.0, -w);
    auto at_w = [zinv](const std::vector<cplx>& roots) {
      cplx v = 1.0;
      for (const cplx& q : roots) v *= 1.0 - q * zinv;
      return v;
    };
    out.num = real(b * M<double>(at_w(design.p) / at_w(design.z)));
  }
  r.step(9);
  return out;
}

ButterResult butter(const M<double>& n, const M<double>& Wn, std::string_view option) {
  return butter(n, Wn, std::vector<M<double>>{M<double>::text(option)});
}

}  // namespace sondrel
