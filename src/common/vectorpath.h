#pragma once

// The instruction sets a hot loop is compiled for. Every such loop exists
// twice in the binary: once for the baseline of x86-64 (128-bit vectors) and
// once for 256-bit AVX2 vectors, and the path is chosen when the program
// runs, so that one binary runs on any x86-64 processor and uses the wide
// vectors where the processor has them.
//
// Both compilations of a loop perform the same floating-point operations in
// the same order on every element: the vectors only run independent
// elements side by side, no sum is reassociated, and no multiply-add is
// fused (the build forbids contraction and the AVX2 path does not enable
// FMA). So both paths give the same bits.
enum class VectorPath { Baseline, Avx2 };

// Whether this processor can run the path (Baseline always).
bool vectorPathSupported(VectorPath path);
// The widest path this processor supports, detected once.
VectorPath detectedVectorPath();
// "baseline" or "avx2".
const char* vectorPathName(VectorPath path);

// The attribute that compiles a function for the 256-bit path. A loop body
// written once as an always-inline template and called from a plain function
// and from one carrying this attribute is compiled for both paths.
#define FPMPC_TARGET_AVX2 __attribute__((target("avx2")))
#define FPMPC_ALWAYS_INLINE inline __attribute__((always_inline))
