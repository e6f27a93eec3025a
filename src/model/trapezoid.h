#pragma once

// Trapezoidal sum 1/2 v_0 + v_1 + ... + v_{n-2} + 1/2 v_{n-1} of the values
// f(i), accumulated in index order (n >= 2).
template <class F>
double trapezoid(int n, F f) {
  double s = 0.0;
  s += 0.5 * f(0);
  for (int i = 1; i < n - 1; ++i) {
    s += f(i);
  }
  s += 0.5 * f(n - 1);
  return s;
}
