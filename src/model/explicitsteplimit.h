#pragma once

#include <span>

// The largest step for which explicit Euler, x_{k+1} = (I + dt A) x_k, keeps
// the discretisation of UpwindScheme stable, estimated by a von Neumann
// analysis with coefficients frozen at each grid point.
//
// Row j of A holds, for the operator (1/2) (D p)'' - (b p)' on a grid of
// spacing h with a = max_i |b_i| (the Lax-Friedrichs speed), the central
// second difference of D p / 2 and the third-order upwind-biased difference
// of the split fluxes (b + a) p / 2 and (b - a) p / 2. Frozen at point i, a
// Fourier mode e^{i j theta} is an eigenvector with eigenvalue
//
//   lambda(theta) = -(D_i / h^2) w - (a / (3 h)) w^2 - i (b_i / h) sin(theta) (3 + w) / 3,
//
// w = 1 - cos(theta) in [0, 2]. Explicit Euler multiplies the mode by
// 1 + dt lambda, which has modulus at most 1 exactly when
// dt <= -2 Re(lambda) / |lambda|^2. With P = D_i / h^2, Q = a / (3 h) and
// R = b_i / h that bound reads
//
//   f(w) = 2 (P + Q w) / (w (P + Q w)^2 + R^2 (2 - w) (3 + w)^2 / 9),
//
// and the estimate is the least f over the grid points and w in (0, 2]. Its
// two ends are the familiar conditions: w -> 0 gives dt <= D_i / b_i^2 (the
// slow modes, where the diffusion must outweigh the drift), w = 2 gives
// dt <= 1 / (D_i / h^2 + 2 a / (3 h)) (the fastest mode; h^2 / D without
// drift). On example 1 (399 and 799 points, no control or a constant one)
// the estimate and the step at which the spectral radius of I + dt A reaches
// 1 agree to three digits or better; for examples 2 and 3 at 399 points the
// estimate lies 6 % and 5 % below it, on the safe side. On coarse grids,
// whose slowest modes average the drift over the interval, it is more
// cautious still (example 1 on 19 points: 0.032 against 0.117).
//
// Returns +infinity when no grid point limits the step (D = 0 and b = 0),
// and 0 (no step is stable) when a coefficient is too large for a double:
// P, Q or R infinite or not a number.
double explicitStepLimit(std::span<const double> drift, std::span<const double> diffusion,
                         double maxAbsDrift, double h);
