#include "structure/fast_fields.hpp"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillax {

namespace {

// ---- plain decimal fields, one character at a time ----

// Outcome of one conversion.
enum class Field {
  Stored,   // value converted, text stepped past it
  Stopped,  // matching failure: nothing stored, the scan ends
  Ended,    // the text ended before the conversion (input failure)
  Unusual,  // not a plain decimal field: let sscanf decide
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the text starts with "nan" or "inf" in any case: the library
// converts those; any other letter cannot start a number.
bool starts_special_name(const char* s) {
  const char a = lower(s[0]);
  if (a != 'n' && a != 'i') return false;
  const char b = lower(s[1]);
  if (b == '\0') return false;
  const char c = lower(s[2]);
  return (a == 'n' && b == 'a' && c == 'n') || (a == 'i' && b == 'n' && c == 'f');
}

// Powers of ten that a double holds exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxFractionDigits = 22;
// Integers up to 2^53 are exact doubles.
constexpr std::uint64_t kMaxExact = std::uint64_t{1} << 53;
// Digits that surely fit in 64 bits before the exactness check.
constexpr int kMaxDigits = 18;

// One "%lf" conversion with the given width (0: none) from *text. A plain
// decimal number m / 10^k with m and 10^k exact doubles is one correctly
// rounded division, the same double as the library's correctly rounded
// conversion of the same characters.
Field scan_double(const char** text, int width, double* value) {
  const char* s = *text;
  while (is_space(*s)) ++s;
  if (*s == '\0') return Field::Ended;
  // Characters the width still allows; no width allows more than any text.
  int left = width > 0 ? width : INT_MAX;
  bool negative = false;
  if (*s == '+' || *s == '-') {
    negative = *s == '-';
    ++s;
    if (--left == 0) return Field::Unusual;
    if (!is_digit(*s) && *s != '.') return Field::Unusual;
  } else if (!is_digit(*s) && *s != '.') {
    return starts_special_name(s) ? Field::Unusual : Field::Stopped;
  }
  std::uint64_t mantissa = 0;
  int n = 0;  // characters taken after the sign
  while (n < left && n <= kMaxDigits && is_digit(s[n])) {
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[n] - '0');
    ++n;
  }
  int digits = n;
  int fraction = 0;
  if (n < left && s[n] == '.') {
    ++n;
    while (n < left && digits <= kMaxDigits && is_digit(s[n])) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[n] - '0');
      ++n;
      ++digits;
      ++fraction;
    }
  }
  if (digits == 0 || digits > kMaxDigits) return Field::Unusual;
  // A letter right after the digits may be an exponent or a hexadecimal
  // number; a second point is left to the library as well.
  if (n < left && (is_digit(s[n]) || is_letter(s[n]) || s[n] == '.')) return Field::Unusual;
  if (mantissa > kMaxExact || fraction > kMaxFractionDigits) return Field::Unusual;
  double v = static_cast<double>(mantissa);
  if (fraction > 0) v /= kPow10[fraction];
  *value = negative ? -v : v;
  *text = s + n;
  return Field::Stored;
}

// ---- numbers in fixed columns, eight bytes at a time ----
//
// A window of W columns holding blanks, an optional minus, digits and (for
// decimal numbers) at most one point, the number ending at the window's last
// column, is what PDB writers produce. sscanf reads such a window as one
// field (it skips the blanks and takes the rest of the window) as long as a
// window with leading blanks is followed by a character that cannot continue
// the number. The bytes are examined together, without branches on the
// characters, which vary from line to line.

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

std::uint64_t load8(const char* s) {
  std::uint64_t w;
  std::memcpy(&w, s, sizeof w);
  return w;
}

// 0x80 in every byte of w that equals c, 0 in the others; no carry crosses
// a byte.
std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) {
  const std::uint64_t y = w ^ (kOnes * c);
  return ~(((y & ~kHighs) + ~kHighs) | y) & kHighs;
}

// 0x80 in every byte of w that is a decimal digit (above 0x2f and below
// 0x3a), 0 in the others.
std::uint64_t digit_bytes(std::uint64_t w) {
  const std::uint64_t low7 = w & ~kHighs;
  return (kOnes * (127 + 0x3a) - low7) & ~w & (low7 + kOnes * (127 - 0x2f)) & kHighs;
}

struct Window {
  std::uint64_t mantissa;  // the digits as one integer
  int fraction;            // digits after the point
  bool negative;
  bool valid;
};

// The number in eight bytes that end where the window ends, the window's
// first column in the lowest byte (the bytes of a narrower window are
// preceded by blanks).
template <bool Point>
[[gnu::always_inline]] inline Window window_number(std::uint64_t w) {
  const std::uint64_t digits = digit_bytes(w);
  const std::uint64_t blanks = bytes_equal(w, ' ');
  const std::uint64_t minus = bytes_equal(w, '-');
  const std::uint64_t points = Point ? bytes_equal(w, '.') : 0;
  const std::uint64_t others = kHighs & ~blanks;
  const std::uint64_t first = others & (0 - others);  // the first non-blank byte
  // Only digits, blanks, a minus and points; blanks only before the first
  // non-blank, a minus only there; at most one point; at least one digit.
  const bool valid = ((digits | blanks | minus | points) == kHighs) & (blanks < first) &
                     ((minus & ~first) == 0) & ((points & (points - 1)) == 0) & (digits != 0);
  // Digit values, 0 in every other byte, so that blanks and the minus count
  // as leading zeros; the point's byte is taken out by moving the bytes
  // before it up by one.
  std::uint64_t v = (w ^ (kOnes * '0')) & ((digits >> 7) * 0xff);
  int fraction = 0;
  if (Point && points != 0) {
    const std::uint64_t before = (points >> 7) - 1;
    v = ((v & before) << 8) | (v & ~before);
    fraction = std::countl_zero(points) >> 3;
  }
  // Eight decimal digits, the most significant in the lowest byte.
  v = (v * 10 + (v >> 8)) & 0x00ff00ff00ff00ffull;
  v = (v * 100 + (v >> 16)) & 0x0000ffff0000ffffull;
  v = (v * 10000 + (v >> 32)) & 0x00000000ffffffffull;
  return {v, fraction, minus != 0, valid};
}

// The W bytes at s as the last W bytes of eight, blanks before them. Eight
// bytes from s must be readable.
template <int W>
std::uint64_t window_bytes(const char* s) {
  static_assert(W >= 1 && W <= 8);
  if constexpr (W == 8) {
    return load8(s);
  } else {
    constexpr int pad = 8 * (8 - W);
    return (load8(s) << pad) | ((kOnes * ' ') >> (64 - pad));
  }
}

// Characters after a window that no decimal conversion takes in.
constexpr std::uint64_t kNumberEnds = (std::uint64_t{1} << 0) | (std::uint64_t{1} << '\t') |
                                      (std::uint64_t{1} << '\n') | (std::uint64_t{1} << '\r') |
                                      (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '+') |
                                      (std::uint64_t{1} << '-');
bool ends_number(char c) {
  const unsigned u = static_cast<unsigned char>(c);
  return u < 64 && ((kNumberEnds >> u) & 1) != 0;
}

double window_value(const Window& w) {
  double v = static_cast<double>(w.mantissa);
  if (w.fraction > 0) v /= kPow10[w.fraction];
  return w.negative ? -v : v;
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// ---- whole stretches of columns, classified together ----
//
// The bytes of several windows are classified at once into bit masks (bit j
// for byte j) and digit values; each window is then checked and converted
// from its slice of the masks.

constexpr int kMaxColumns = 64;
constexpr int kPad = 8;  // values before byte 0, so that a window near it reads eight bytes

struct Columns {
  std::uint64_t digits = 0, blanks = 0, minus = 0, points = 0;
  // Digit values, 0 for every other byte and for the padding; written by
  // the classifiers.
  unsigned char values[kPad + kMaxColumns];
};

// Classifies bytes 0 to n-1, one at a time.
void classify_bytes(const char* s, int n, Columns& c) {
  std::memset(c.values, 0, sizeof c.values);
  for (int j = 0; j < n; ++j) {
    const unsigned char ch = static_cast<unsigned char>(s[j]);
    const unsigned d = ch - unsigned{'0'};
    const std::uint64_t bit = std::uint64_t{1} << j;
    if (d < 10) {
      c.digits |= bit;
      c.values[kPad + j] = static_cast<unsigned char>(d);
    } else if (ch == ' ') {
      c.blanks |= bit;
    } else if (ch == '-') {
      c.minus |= bit;
    } else if (ch == '.') {
      c.points |= bit;
    }
  }
}

#if defined(__SSE2__)
// Classifies bytes 0 to 16 * Vectors - 1, sixteen at a time.
template <int Vectors>
void classify_vectors(const char* s, Columns& c) {
  static_assert(Vectors * 16 <= kMaxColumns);
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i minus = _mm_set1_epi8('-');
  const __m128i point = _mm_set1_epi8('.');
  auto mask = [](__m128i m) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
  };
  // The padding before the bytes and what follows them.
  std::memset(c.values, 0, kPad);
  std::memset(c.values + kPad + 16 * Vectors, 0, kMaxColumns - 16 * Vectors);
  for (int k = 0; k < Vectors; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
    const __m128i d = _mm_sub_epi8(v, zero);
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c.values + kPad + 16 * k),
                    _mm_and_si128(d, is_digit));
    c.digits |= mask(is_digit) << (16 * k);
    c.blanks |= mask(_mm_cmpeq_epi8(v, blank)) << (16 * k);
    c.minus |= mask(_mm_cmpeq_epi8(v, minus)) << (16 * k);
    c.points |= mask(_mm_cmpeq_epi8(v, point)) << (16 * k);
  }
}
#endif

// The window of W bytes at offset o: the same checks as window_number, on
// the window's slice of the masks. An integer window (Point false) holds no
// point.
template <int W, bool Point>
[[gnu::always_inline]] inline Window column_number(const Columns& c, int o) {
  constexpr std::uint64_t all = (std::uint64_t{1} << W) - 1;
  const std::uint64_t digits = (c.digits >> o) & all;
  const std::uint64_t blanks = (c.blanks >> o) & all;
  const std::uint64_t minus = (c.minus >> o) & all;
  const std::uint64_t points = (c.points >> o) & all;
  const std::uint64_t others = all & ~blanks;
  const std::uint64_t first = others & (0 - others);
  const bool valid = ((digits | blanks | minus | (Point ? points : 0)) == all) &
                     (blanks < first) & ((minus & ~first) == 0) &
                     ((points & (points - 1)) == 0) & (digits != 0);
  // The window's digit values as the last W of eight bytes.
  std::uint64_t v = load8(reinterpret_cast<const char*>(c.values) + kPad + o + W - 8);
  if constexpr (W < 8) v &= ~((std::uint64_t{1} << (8 * (8 - W))) - 1);
  int fraction = 0;
  if (Point && points != 0) {
    const int at = std::countr_zero(points) + (8 - W);  // the point's byte among the eight
    const std::uint64_t before = (std::uint64_t{1} << (8 * at)) - 1;
    v = ((v & before) << 8) | (v & ~before);
    fraction = 7 - at;
  }
  v = (v * 10 + (v >> 8)) & 0x00ff00ff00ff00ffull;
  v = (v * 100 + (v >> 16)) & 0x0000ffff0000ffffull;
  v = (v * 10000 + (v >> 32)) & 0x00000000ffffffffull;
  return {v, fraction, minus != 0, valid};
}

bool starts_with_blank(const Columns& c, int o) { return ((c.blanks >> o) & 1) != 0; }

// The five numbers at offsets o to o+35 of the classified bytes (columns 31
// to 66 of an atom line): windows of 8, 8, 8, 6 and 6 bytes. A window that
// starts with a blank must not be continued by the byte after it.
bool five_numbers(const Columns& c, const char* s, int o, double values[5]) {
  const Window w[5] = {column_number<8, true>(c, o), column_number<8, true>(c, o + 8),
                       column_number<8, true>(c, o + 16), column_number<6, true>(c, o + 24),
                       column_number<6, true>(c, o + 30)};
  const bool ok = w[0].valid & w[1].valid & w[2].valid & w[3].valid & w[4].valid &
                  (!starts_with_blank(c, o) | ends_number(s[o + 8])) &
                  (!starts_with_blank(c, o + 8) | ends_number(s[o + 16])) &
                  (!starts_with_blank(c, o + 16) | ends_number(s[o + 24])) &
                  (!starts_with_blank(c, o + 24) | ends_number(s[o + 30])) &
                  (!starts_with_blank(c, o + 30) | ends_number(s[o + 36]));
  if (!ok) return false;
  for (int i = 0; i < 5; ++i) values[i] = window_value(w[i]);
  return true;
}

// The five numbers from column 31 of an atom line in fixed columns 31-38,
// 39-46, 47-54, 55-60 and 61-66; false when the text is not laid out so.
bool fixed_atom_numbers(const char* text, std::size_t size, double values[5]) {
  // The windows are bytes 0 to 35; byte 36 follows the last one.
  if (!kLittleEndian || size < 36) return false;
  Columns c;
#if defined(__SSE2__)
  if (size >= 47)
    classify_vectors<3>(text, c);
  else
    classify_bytes(text, 36, c);
#else
  classify_bytes(text, 36, c);
#endif
  return five_numbers(c, text, 0, values);
}

// An integer in the W fixed columns at text; false when the text is not laid
// out so. After a window with leading blanks only a digit would continue it.
template <int W>
bool fixed_int(const char* text, std::size_t size, int* value) {
  if (!kLittleEndian || size < 8) return false;
  const Window w = window_number<false>(window_bytes<W>(text));
  if (!w.valid || (text[0] == ' ' && is_digit(text[W]))) return false;
  const int v = static_cast<int>(w.mantissa);
  *value = w.negative ? -v : v;
  return true;
}

bool fixed_int(const char* text, std::size_t size, int width, int* value) {
  switch (width) {
    case 1: return fixed_int<1>(text, size, value);
    case 2: return fixed_int<2>(text, size, value);
    case 3: return fixed_int<3>(text, size, value);
    case 4: return fixed_int<4>(text, size, value);
    case 5: return fixed_int<5>(text, size, value);
    case 6: return fixed_int<6>(text, size, value);
    case 7: return fixed_int<7>(text, size, value);
    case 8: return fixed_int<8>(text, size, value);
    default: return false;
  }
}

constexpr const char* kIntFormats[] = {"%d",  "%1d", "%2d", "%3d", "%4d",
                                       "%5d", "%6d", "%7d", "%8d", "%9d"};
constexpr int kMaxIntWidth = 9;

}  // namespace

int scan_int_field(const char* text, int width, int* value) {
  return scan_int_field(text, std::strlen(text), width, value);
}

int scan_int_field(const char* text, std::size_t size, int width, int* value) {
  if (width < 1 || width > kMaxIntWidth) return std::sscanf(text, "%d", value);
  if (fixed_int(text, size, width, value)) return 1;
  const char* s = text;
  while (is_space(*s)) ++s;
  if (*s == '\0') return EOF;
  int left = width;
  bool negative = false;
  if (*s == '+' || *s == '-') {
    negative = *s == '-';
    ++s;
    --left;
    if (left == 0 || !is_digit(*s)) return std::sscanf(text, kIntFormats[width], value);
  } else if (!is_digit(*s)) {
    return 0;
  }
  // At most nine digits: no overflow.
  int v = 0;
  while (left > 0 && is_digit(*s)) {
    v = v * 10 + (*s - '0');
    ++s;
    --left;
  }
  *value = negative ? -v : v;
  return 1;
}

int scan_atom_numbers(const char* text, double* x, double* y, double* z, double* occ,
                      double* b) {
  return scan_atom_numbers(text, std::strlen(text), x, y, z, occ, b);
}

int scan_atom_numbers(const char* text, std::size_t size, double* x, double* y, double* z,
                      double* occ, double* b) {
  static constexpr int kWidths[5] = {8, 8, 8, 6, 6};
  double values[5];
  if (fixed_atom_numbers(text, size, values)) {
    *x = values[0], *y = values[1], *z = values[2], *occ = values[3], *b = values[4];
    return 5;
  }
  const char* s = text;
  int count = 0;
  bool ended = false;
  for (; count < 5; ++count) {
    const Field f = scan_double(&s, kWidths[count], &values[count]);
    if (f == Field::Unusual) return std::sscanf(text, "%8lf%8lf%8lf%6lf%6lf", x, y, z, occ, b);
    if (f == Field::Ended) ended = true;
    if (f != Field::Stored) break;
  }
  double* const out[5] = {x, y, z, occ, b};
  for (int i = 0; i < count; ++i) *out[i] = values[i];
  return count == 0 && ended ? EOF : count;
}

int scan_two_numbers(const char* text, double* first, double* second) {
  return scan_two_numbers(text, std::strlen(text), first, second);
}

int scan_two_numbers(const char* text, std::size_t size, double* first, double* second) {
  // Blanks before the first number are passed over eight at a time, as the
  // conversion itself would pass over them.
  std::size_t start = 0;
  if (kLittleEndian) {
    while (start + 7 <= size) {
      const std::uint64_t blanks = bytes_equal(load8(text + start), ' ');
      if (blanks != kHighs) {
        start += static_cast<std::size_t>(std::countr_zero(~blanks & kHighs) >> 3);
        break;
      }
      start += 8;
    }
  }
  double values[2];
  const char* s = text + start;
  int count = 0;
  bool ended = false;
  for (; count < 2; ++count) {
    const Field f = scan_double(&s, 0, &values[count]);
    if (f == Field::Unusual) return std::sscanf(text, "%lf%lf", first, second);
    if (f == Field::Ended) ended = true;
    if (f != Field::Stored) break;
  }
  if (count > 0) *first = values[0];
  if (count > 1) *second = values[1];
  return count == 0 && ended ? EOF : count;
}

#if defined(__SSE2__)
// Bit masks over the 64 classified bytes of an atom line from its column 7.
constexpr std::uint64_t bit(int j) { return std::uint64_t{1} << j; }
constexpr std::uint64_t bits(int from, int to) { return bit(to) - bit(from); }  // [from, to)

// The layout that writers produce with "%5d" serials, "%4d" residue
// numbers, "%8.3f" coordinates and "%6.2f" factors: every point in its
// place. Offsets count from column 7.
constexpr std::uint64_t kStarts = bit(0) | bit(16) | bit(24) | bit(32) | bit(40) | bit(48) | bit(54);
constexpr std::uint64_t kIntegerParts =
    bits(0, 5) | bits(16, 20) | bits(24, 28) | bits(32, 36) | bits(40, 44) | bits(48, 51) | bits(54, 57);
constexpr std::uint64_t kPoints = bit(28) | bit(36) | bit(44) | bit(51) | bit(57);
constexpr std::uint64_t kFractions = bits(29, 32) | bits(37, 40) | bits(45, 48) | bits(52, 54) | bits(58, 60);
constexpr std::uint64_t kWindows = kIntegerParts | kPoints | kFractions;

// Eight digit values, the most significant in the lowest byte, to binary.
std::uint64_t eight_digits(std::uint64_t v) {
  v = (v * 10 + (v >> 8)) & 0x00ff00ff00ff00ffull;
  v = (v * 100 + (v >> 16)) & 0x0000ffff0000ffffull;
  return (v * 10000 + (v >> 32)) & 0x00000000ffffffffull;
}

// The digit values of the window that ends at byte `end` (exclusive) with
// the point's byte `point` (0 for none) taken out, as eight bytes; `width`
// bytes belong to the window.
std::uint64_t window_digits(const Columns& c, int end, int width, int point) {
  std::uint64_t v = load8(reinterpret_cast<const char*>(c.values) + kPad + end - 8);
  v &= ~((std::uint64_t{1} << (8 * (8 - width))) - 1);
  if (point != 0) {
    const std::uint64_t before = (std::uint64_t{1} << (8 * (point - (end - 8)))) - 1;
    v = ((v & before) << 8) | (v & ~before);
  }
  return v;
}

bool standard_layout(const Columns& c, const char* s, AtomLineNumbers* numbers) {
  const std::uint64_t blanks = c.blanks & kIntegerParts;
  const std::uint64_t minus = c.minus & kWindows;
  // Adding a window's first bit to its run of leading blanks clears the run
  // and marks the first byte after it; no carry leaves a window, whose last
  // integer byte is never a blank here.
  const std::uint64_t first = blanks + kStarts;
  const bool laid_out =
      (c.points & kWindows) == kPoints && (c.digits & kFractions) == kFractions &&
      (first & blanks) == 0 && (minus & ~first) == 0 &&
      (c.digits & kIntegerParts) == (kIntegerParts & ~blanks & ~minus) &&
      (c.digits & (bit(4) | bit(19))) == (bit(4) | bit(19)) &&
      // A window with leading blanks is not continued by the byte after it.
      (!(c.blanks & bit(0)) || !(c.digits & bit(5))) &&
      (!(c.blanks & bit(16)) || !(c.digits & bit(20))) &&
      (!(c.blanks & bit(24)) || ((c.blanks | c.minus) & bit(32))) &&
      (!(c.blanks & bit(32)) || ((c.blanks | c.minus) & bit(40))) &&
      (!(c.blanks & bit(40)) || ((c.blanks | c.minus) & bit(48))) &&
      (!(c.blanks & bit(48)) || ((c.blanks | c.minus) & bit(54))) &&
      (!(c.blanks & bit(54)) || ends_number(s[60]));
  if (!laid_out) return false;
  auto sign = [&](int from, int to) { return (minus & bits(from, to)) != 0 ? -1.0 : 1.0; };
  const int serial = static_cast<int>(eight_digits(window_digits(c, 5, 5, 0)));
  const int residue = static_cast<int>(eight_digits(window_digits(c, 20, 4, 0)));
  numbers->serial = (minus & bits(0, 5)) != 0 ? -serial : serial;
  numbers->residue_number = (minus & bits(16, 20)) != 0 ? -residue : residue;
  numbers->x = sign(24, 32) * (static_cast<double>(eight_digits(window_digits(c, 32, 8, 28))) / 1e3);
  numbers->y = sign(32, 40) * (static_cast<double>(eight_digits(window_digits(c, 40, 8, 36))) / 1e3);
  numbers->z = sign(40, 48) * (static_cast<double>(eight_digits(window_digits(c, 48, 8, 44))) / 1e3);
  numbers->occ = sign(48, 54) * (static_cast<double>(eight_digits(window_digits(c, 54, 6, 51))) / 1e2);
  numbers->b = sign(54, 60) * (static_cast<double>(eight_digits(window_digits(c, 60, 6, 57))) / 1e2);
  return true;
}
#endif

bool scan_atom_line(const char* line, std::size_t size, AtomLineNumbers* numbers) {
#if defined(__SSE2__)
  // Columns 7 to 70 (bytes 6 to 69) are classified together.
  if (!kLittleEndian || size < 69) return false;
  Columns c;
  const char* s = line + 6;
  classify_vectors<4>(s, c);
  AtomLineNumbers found;
  if (!standard_layout(c, s, &found)) {
    // Any other placement of points and signs, window by window.
    const Window serial = column_number<5, false>(c, 0);    // columns 7-11
    const Window residue = column_number<4, false>(c, 16);  // columns 23-26
    // After an integer window with leading blanks only a digit continues it.
    const bool ints = serial.valid & residue.valid &
                      (!starts_with_blank(c, 0) | !is_digit(s[5])) &
                      (!starts_with_blank(c, 16) | !is_digit(s[20]));
    double values[5];
    if (!ints || !five_numbers(c, s, 24, values)) return false;  // columns 31-66
    found.serial = static_cast<int>(serial.mantissa) * (serial.negative ? -1 : 1);
    found.residue_number = static_cast<int>(residue.mantissa) * (residue.negative ? -1 : 1);
    found.x = values[0];
    found.y = values[1];
    found.z = values[2];
    found.occ = values[3];
    found.b = values[4];
  }
  // From column 68: white space, then a character that starts no number.
  std::size_t t = 67;
  while (t + 7 <= size) {
    const std::uint64_t blanks = bytes_equal(load8(line + t), ' ');
    if (blanks != kHighs) {
      t += static_cast<std::size_t>(std::countr_zero(~blanks & kHighs) >> 3);
      break;
    }
    t += 8;
  }
  while (is_space(line[t])) ++t;
  const char first = line[t];
  if (first != '\0' && (is_digit(first) || first == '.' || first == '+' || first == '-' ||
                        starts_special_name(line + t)))
    return false;
  *numbers = found;
  return true;
#else
  (void)line, (void)size, (void)numbers;
  return false;
#endif
}

}  // namespace quillax
