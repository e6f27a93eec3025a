#pragma once

#include <cstddef>

// LAPACK's LU factorisation of a band matrix and the solves with its
// factors (Fortran symbols). dgbtrs takes the hidden length of its character
// argument last, as the Fortran calling convention appends it.
extern "C" {
void dgbtrf_(const int* m, const int* n, const int* kl, const int* ku, double* ab, const int* ldab,
             int* ipiv, int* info);
void dgbtrs_(const char* trans, const int* n, const int* kl, const int* ku, const int* nrhs,
             const double* ab, const int* ldab, const int* ipiv, double* b, const int* ldb,
             int* info, std::size_t transLength);
}
