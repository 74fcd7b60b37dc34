#include "geometry/jacobi-dummy.hpp"

#include <cmath>

#include "geometry/little-nr.hpp"

namespace quillax {

namespace {

// |x| of a float, in double (the C library's fabs).
inline double dabs(float x) { return std::fabs(static_cast<double>(x)); }

// One plane rotation of the pair (x, y), all in float:
// x := g - s (h + g tau); y := h + s (g - h tau), g and h the old values.
inline void rotate(float& x, float& y, float s, float tau) {
  const float g = x;
  const float h = y;
  x = g - s * (h + g * tau);
  y = h + s * (g - h * tau);
}

}  // namespace

// Every stored quantity is a float. Formulas that hold a double constant
// (0.2, 0.5, 1.0, 100.0) or a fabs/sqrt are evaluated in double and rounded
// to float when stored; formulas of floats alone are float operations. The
// comments give the precision of each formula.
void jacobi(float** a, int n, float* d, float** v, int* nrot) {
  NRArray<float*> b(1, n);
  NRArray<float*> z(1, n);

  for (int ip = 1; ip <= n; ++ip) {
    for (int iq = 1; iq <= n; ++iq) v[ip][iq] = 0.0f;
    v[ip][ip] = 1.0f;
  }
  for (int ip = 1; ip <= n; ++ip) {
    b[ip] = d[ip] = a[ip][ip];
    z[ip] = 0.0f;
  }
  *nrot = 0;

  for (int i = 1; i <= 50; ++i) {
    float sm = 0.0f;
    for (int ip = 1; ip <= n - 1; ++ip)
      for (int iq = ip + 1; iq <= n; ++iq)
        sm = static_cast<float>(sm + dabs(a[ip][iq]));  // double, stored float
    if (sm == 0.0f) return;

    // double: 0.2 * sm / (n * n), n * n formed in double so it cannot overflow.
    const float tresh =
        i < 4 ? static_cast<float>(0.2 * sm / (static_cast<double>(n) * static_cast<double>(n)))
              : 0.0f;

    for (int ip = 1; ip <= n - 1; ++ip) {
      for (int iq = ip + 1; iq <= n; ++iq) {
        const float g = static_cast<float>(100.0 * dabs(a[ip][iq]));  // double, stored float
        // Skip test: each side is rounded to float before the comparison.
        if (i > 4 && static_cast<float>(dabs(d[ip]) + g) == static_cast<float>(dabs(d[ip])) &&
            static_cast<float>(dabs(d[iq]) + g) == static_cast<float>(dabs(d[iq]))) {
          a[ip][iq] = 0.0f;
        } else if (dabs(a[ip][iq]) > tresh) {
          float h = d[iq] - d[ip];  // float
          float t;
          if (static_cast<float>(dabs(h) + g) == static_cast<float>(dabs(h))) {
            t = a[ip][iq] / h;  // float
          } else {
            // double: 0.5 * h / a, stored float.
            const float theta = static_cast<float>(0.5 * h / a[ip][iq]);
            // theta * theta in float; the rest in double, stored float.
            t = static_cast<float>(
                1.0 / (dabs(theta) + std::sqrt(1.0 + static_cast<float>(theta * theta))));
            if (theta < 0.0f) t = -t;
          }
          // 1 + t * t in float, then sqrt and 1.0 / in double, stored float.
          const float c = static_cast<float>(1.0 / std::sqrt(static_cast<double>(1 + t * t)));
          const float s = t * c;                                        // float
          const float tau = static_cast<float>(s / (1.0 + c));          // double, stored float
          h = t * a[ip][iq];                                            // float
          z[ip] -= h;                                                   // float
          z[iq] += h;
          d[ip] -= h;
          d[iq] += h;
          a[ip][iq] = 0.0f;
          for (int j = 1; j <= ip - 1; ++j) rotate(a[j][ip], a[j][iq], s, tau);
          for (int j = ip + 1; j <= iq - 1; ++j) rotate(a[ip][j], a[j][iq], s, tau);
          for (int j = iq + 1; j <= n; ++j) rotate(a[ip][j], a[iq][j], s, tau);
          for (int j = 1; j <= n; ++j) rotate(v[j][ip], v[j][iq], s, tau);
          ++*nrot;
        }
      }
    }
    for (int ip = 1; ip <= n; ++ip) {
      b[ip] += z[ip];  // float
      d[ip] = b[ip];
      z[ip] = 0.0f;
    }
  }
  nrerror("Too many iterations in routine jacobi");
}

}  // namespace quillax
