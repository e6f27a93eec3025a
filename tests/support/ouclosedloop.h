#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "model/planegaussian.h"

namespace fpmpctest {

// The exact closed loop of the plane's Ornstein-Uhlenbeck benchmark with a
// control constant in space: the law stays N(m, P), the covariance follows
// its own equation whatever the control, and the mean moves linearly in it,
// m_{i+1} = E m_i + F u_i with E = e^{-Theta Ts}, F = Theta^{-1} (I - E). At
// every sampling instant the horizon cost
//
//   J(u) = sum_i 1/2 ||N(m_{i+1}, P_{i+1}) - N(m_d, P_d)||^2 + gamma/2 |u_i - u_ref|^2
//
// (the state priced at the end of each interval; with chargeStart at its
// start, so that the instants 1 .. N-1 are priced and N is not: with N = 2
// the last control is the reference) is minimised over the N horizon
// controls by Newton's method on its exact gradient (the Hessian
// from central differences of it), the first control applied, and the
// state and control costs of the applied interval summed over the steps
// (its state cost at its end either way, as the run's files record it).
struct OuClosedLoop {
  PlaneGaussian::Matrix theta;
  PlaneGaussian::Matrix sigmaSquared;
  PlaneGaussian::Vector mean;
  PlaneGaussian::Matrix covariance;
  PlaneGaussian::Vector desiredMean;
  PlaneGaussian::Matrix desiredCovariance;
  PlaneGaussian::Vector reference;
  double gamma;
  double Ts;
  int horizon;
  bool chargeStart = false;

  struct Totals {
    double state = 0.0;
    double control = 0.0;
    std::vector<PlaneGaussian::Vector> controls;
  };

  Totals run(int steps) const {
    using G = PlaneGaussian;
    const G::Matrix E =
        G::exponential({-theta[0] * Ts, -theta[1] * Ts, -theta[2] * Ts, -theta[3] * Ts});
    const G::Matrix F = G::product(G::inverse(theta), {1.0 - E[0], -E[1], -E[2], 1.0 - E[3]});
    Totals totals;
    G::Vector m = mean;
    G::Matrix P = covariance;
    std::vector<double> u(2 * horizon);
    for (int l = 0; l < horizon; ++l) {
      u[2 * l] = reference[0];
      u[2 * l + 1] = reference[1];
    }
    for (int step = 0; step < steps; ++step) {
      // The covariances of the horizon's instants.
      std::vector<G::Matrix> Ps(horizon + 1, P);
      for (int i = 1; i <= horizon; ++i) {
        G::Vector ignored = m;
        Ps[i] = Ps[i - 1];
        G::propagate(theta, sigmaSquared, {0.0, 0.0}, Ts, ignored, Ps[i]);
      }
      minimise(u, m, Ps, E, F);
      const G::Vector u0 = {u[0], u[1]};
      G::propagate(theta, sigmaSquared, u0, Ts, m, P);
      totals.state += 0.5 * G::squaredDistance(m, P, desiredMean, desiredCovariance);
      const double d0 = u0[0] - reference[0];
      const double d1 = u0[1] - reference[1];
      totals.control += 0.5 * gamma * (d0 * d0 + d1 * d1);
      totals.controls.push_back(u0);
      // The warm start: the sequence shifted by one interval.
      for (std::size_t e = 2; e < u.size(); ++e) {
        u[e - 2] = u[e];
      }
    }
    return totals;
  }

  // The gradient of J at u for the start mean m0.
  std::vector<double> gradient(const std::vector<double>& u, const PlaneGaussian::Vector& m0,
                               const std::vector<PlaneGaussian::Matrix>& Ps,
                               const PlaneGaussian::Matrix& E,
                               const PlaneGaussian::Matrix& F) const {
    using G = PlaneGaussian;
    std::vector<G::Vector> ms(horizon + 1, m0);
    for (int i = 0; i < horizon; ++i) {
      const G::Vector a = G::apply(E, ms[i]);
      const G::Vector b = G::apply(F, {u[2 * i], u[2 * i + 1]});
      ms[i + 1] = {a[0] + b[0], a[1] + b[1]};
    }
    std::vector<double> g(u.size());
    // lambda: the derivative of the state costs from instant k on by m_k.
    G::Vector lambda = {0.0, 0.0};
    for (int k = horizon; k >= 1; --k) {
      if (!chargeStart || k < horizon) {
        const G::Vector d = {ms[k][0] - desiredMean[0], ms[k][1] - desiredMean[1]};
        const G::Matrix S = {Ps[k][0] + desiredCovariance[0], Ps[k][1] + desiredCovariance[1],
                             Ps[k][2] + desiredCovariance[2], Ps[k][3] + desiredCovariance[3]};
        const double phi = G::density({0.0, 0.0}, S, d[0], d[1]);
        const G::Vector Sd = G::apply(G::inverse(S), d);
        lambda = {lambda[0] + phi * Sd[0], lambda[1] + phi * Sd[1]};
      }
      const G::Vector Fl = G::apply(G::transpose(F), lambda);
      const int i = k - 1;
      g[2 * i] = gamma * (u[2 * i] - reference[0]) + Fl[0];
      g[2 * i + 1] = gamma * (u[2 * i + 1] - reference[1]) + Fl[1];
      lambda = G::apply(G::transpose(E), lambda);
    }
    return g;
  }

  void minimise(std::vector<double>& u, const PlaneGaussian::Vector& m0,
                const std::vector<PlaneGaussian::Matrix>& Ps, const PlaneGaussian::Matrix& E,
                const PlaneGaussian::Matrix& F) const {
    const std::size_t n = u.size();
    for (int iteration = 0; iteration < 100; ++iteration) {
      const std::vector<double> g = gradient(u, m0, Ps, E, F);
      double norm = 0.0;
      for (double v : g) {
        norm += v * v;
      }
      if (std::sqrt(norm) < 1e-14) {
        return;
      }
      // H by central differences of the gradient, then H d = -g by
      // Gaussian elimination with partial pivoting.
      std::vector<double> H(n * (n + 1));
      for (std::size_t c = 0; c < n; ++c) {
        std::vector<double> up = u, down = u;
        up[c] += 1e-6;
        down[c] -= 1e-6;
        const std::vector<double> gu = gradient(up, m0, Ps, E, F);
        const std::vector<double> gd = gradient(down, m0, Ps, E, F);
        for (std::size_t r = 0; r < n; ++r) {
          H[r * (n + 1) + c] = (gu[r] - gd[r]) / 2e-6;
        }
      }
      for (std::size_t r = 0; r < n; ++r) {
        H[r * (n + 1) + n] = -g[r];
      }
      for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r) {
          if (std::fabs(H[r * (n + 1) + c]) > std::fabs(H[pivot * (n + 1) + c])) {
            pivot = r;
          }
        }
        for (std::size_t k = 0; k <= n; ++k) {
          std::swap(H[c * (n + 1) + k], H[pivot * (n + 1) + k]);
        }
        for (std::size_t r = c + 1; r < n; ++r) {
          const double f = H[r * (n + 1) + c] / H[c * (n + 1) + c];
          for (std::size_t k = c; k <= n; ++k) {
            H[r * (n + 1) + k] -= f * H[c * (n + 1) + k];
          }
        }
      }
      std::vector<double> d(n);
      for (std::size_t r = n; r-- > 0;) {
        double s = H[r * (n + 1) + n];
        for (std::size_t k = r + 1; k < n; ++k) {
          s -= H[r * (n + 1) + k] * d[k];
        }
        d[r] = s / H[r * (n + 1) + r];
      }
      for (std::size_t e = 0; e < n; ++e) {
        u[e] += d[e];
      }
    }
  }
};

}  // namespace fpmpctest
