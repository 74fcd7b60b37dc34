// Four floats in one vector register, one lane each: GCC's and Clang's
// vectors, computed lane by lane where the target has no such instructions.
// Each lane gives the bits the same operation on one float gives.
#pragma once

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillax {

using Lanes = float __attribute__((vector_size(16)));
using IntLanes = int __attribute__((vector_size(16)));  // comparisons: -1 true, 0 false

// std::sqrt in each lane.
inline Lanes sqrt_lanes(Lanes v) {
#if defined(__SSE2__)
  return _mm_sqrt_ps(v);
#else
  return Lanes{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

// An estimate of 1 / std::sqrt in each lane, within 1.5 * 2^-12 of it
// relatively (the bound of the SSE instruction on every processor; the
// fallback is closer). For bounds only: its bits vary between processors.
inline Lanes rsqrt_estimate_lanes(Lanes v) {
#if defined(__SSE2__)
  return _mm_rsqrt_ps(v);
#else
  return Lanes{1.0f / std::sqrt(v[0]), 1.0f / std::sqrt(v[1]), 1.0f / std::sqrt(v[2]), 1.0f / std::sqrt(v[3])};
#endif
}

// Bit k set where lane k of a comparison is true.
inline int lane_mask(IntLanes m) {
#if defined(__SSE2__)
  __m128 v;
  std::memcpy(&v, &m, sizeof v);
  return _mm_movemask_ps(v);
#else
  return (m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8);
#endif
}

}  // namespace quillax
