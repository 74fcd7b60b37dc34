// Conversion of the numbers of structure files: the fixed columns of PDB
// atom lines, a byte at a time, eight bytes at a time and a whole line at a
// time, and the values of CIF items.
#include "structure/internal/number_scan.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/utils.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillax {

namespace {

// ---- plain decimal fields, one character at a time ----

// Outcome of one conversion.
enum class Field {
  STORED,   // value converted, text stepped past it
  STOPPED,  // matching failure: nothing stored, the scan ends
  ENDED,    // the text ended before the conversion (input failure)
  UNUSUAL,  // not a plain decimal field: let sscanf decide
};

// True when the text starts with "nan" or "inf" in any case: the library
// converts those; any other letter cannot start a number.
bool starts_special_name(const char* s) {
  const char a = lower_case(s[0]);
  if (a != 'n' && a != 'i') return false;
  const char b = lower_case(s[1]);
  if (b == '\0') return false;
  const char c = lower_case(s[2]);
  return (a == 'n' && b == 'a' && c == 'n') || (a == 'i' && b == 'n' && c == 'f');
}

// Powers of ten that a double holds exactly.
constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int MAX_FRACTION_DIGITS = 22;
// Integers up to 2^53 are exact doubles.
constexpr std::uint64_t MAX_EXACT = std::uint64_t{1} << 53;
// Digits that surely fit in 64 bits before the exactness check.
constexpr int MAX_DIGITS = 18;

// The decimal number digits / 10^fraction, negated when negative, for
// digits up to 2^53 and fraction up to 22: both operands are exact doubles,
// so one correctly rounded division gives the same double as a correctly
// rounded conversion of the digits (strtod, sscanf).
[[gnu::always_inline]] inline double decimal_value(std::int64_t digits, int fraction,
                                                   bool negative) {
  double v = static_cast<double>(digits);
  if (fraction > 0) v /= POW10[fraction];
  return negative ? -v : v;
}

// decimal_value when the operands are exact; false, with nothing stored,
// when they are not.
[[gnu::always_inline]] inline bool exact_decimal(std::uint64_t mantissa, int fraction,
                                                 bool negative, double* value) {
  if (mantissa > MAX_EXACT || fraction > MAX_FRACTION_DIGITS) return false;
  *value = decimal_value(static_cast<std::int64_t>(mantissa), fraction, negative);
  return true;
}

// One "%lf" conversion with the given width (0: none) from *text. A plain
// decimal number m / 10^k with m and 10^k exact doubles is one correctly
// rounded division, the same double as the library's correctly rounded
// conversion of the same characters.
Field scan_double(const char** text, int width, double* value) {
  const char* s = *text;
  while (is_white_space(*s)) ++s;
  if (*s == '\0') return Field::ENDED;
  // Characters the width still allows; no width allows more than any text.
  int left = width > 0 ? width : INT_MAX;
  bool negative = false;
  if (*s == '+' || *s == '-') {
    negative = *s == '-';
    ++s;
    if (--left == 0) return Field::UNUSUAL;
    if (!is_digit(*s) && *s != '.') return Field::UNUSUAL;
  } else if (!is_digit(*s) && *s != '.') {
    return starts_special_name(s) ? Field::UNUSUAL : Field::STOPPED;
  }
  std::uint64_t mantissa = 0;
  int n = 0;  // characters taken after the sign
  while (n < left && n <= MAX_DIGITS && is_digit(s[n])) {
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[n] - '0');
    ++n;
  }
  int digits = n;
  int fraction = 0;
  if (n < left && s[n] == '.') {
    ++n;
    while (n < left && digits <= MAX_DIGITS && is_digit(s[n])) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[n] - '0');
      ++n;
      ++digits;
      ++fraction;
    }
  }
  if (digits == 0 || digits > MAX_DIGITS) return Field::UNUSUAL;
  // A letter right after the digits may be an exponent or a hexadecimal
  // number; a second point is left to the library as well.
  if (n < left && (is_digit(s[n]) || is_letter(s[n]) || s[n] == '.')) return Field::UNUSUAL;
  if (!exact_decimal(mantissa, fraction, negative, value)) return Field::UNUSUAL;
  *text = s + n;
  return Field::STORED;
}

// ---- numbers in fixed columns, eight bytes at a time ----
//
// A window of W columns holding blanks, an optional minus, digits and (for
// decimal numbers) at most one point, the number ending at the window's last
// column, is what PDB writers produce; "%lf" or "%d" on the window's own
// copy reads it whole. The bytes are examined together, without branches on
// the characters, which vary from line to line.

constexpr std::uint64_t ONES = 0x0101010101010101ull;
constexpr std::uint64_t HIGHS = 0x8080808080808080ull;

std::uint64_t load8(const char* s) {
  std::uint64_t w;
  std::memcpy(&w, s, sizeof w);
  return w;
}

// 0x80 in every byte of w that equals c, 0 in the others; no carry crosses
// a byte.
std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) {
  const std::uint64_t y = w ^ (ONES * c);
  return ~(((y & ~HIGHS) + ~HIGHS) | y) & HIGHS;
}

// 0x80 in every byte of w that is a decimal digit (above 0x2f and below
// 0x3a), 0 in the others.
std::uint64_t digit_bytes(std::uint64_t w) {
  const std::uint64_t low7 = w & ~HIGHS;
  return (ONES * (127 + 0x3a) - low7) & ~w & (low7 + ONES * (127 - 0x2f)) & HIGHS;
}

// The first position from `from` on that is not a blank, looked for eight
// bytes at a time while eight lie before `size` (little-endian only); a
// position short of the end may still be a blank.
std::size_t past_blanks(const char* s, std::size_t from, std::size_t size) {
  while (from + 7 <= size) {
    const std::uint64_t blanks = bytes_equal(load8(s + from), ' ');
    if (blanks != HIGHS) return from + static_cast<std::size_t>(std::countr_zero(~blanks & HIGHS) >> 3);
    from += 8;
  }
  return from;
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
  const std::uint64_t others = HIGHS & ~blanks;
  const std::uint64_t first = others & (0 - others);  // the first non-blank byte
  // Only digits, blanks, a minus and points; blanks only before the first
  // non-blank, a minus only there; at most one point; at least one digit.
  const bool valid = ((digits | blanks | minus | points) == HIGHS) & (blanks < first) &
                     ((minus & ~first) == 0) & ((points & (points - 1)) == 0) & (digits != 0);
  // Digit values, 0 in every other byte, so that blanks and the minus count
  // as leading zeros; the point's byte is taken out by moving the bytes
  // before it up by one.
  std::uint64_t v = (w ^ (ONES * '0')) & ((digits >> 7) * 0xff);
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
    return (load8(s) << pad) | ((ONES * ' ') >> (64 - pad));
  }
}

// A window holds at most eight digits: always exact.
double window_value(const Window& w) {
  return decimal_value(static_cast<std::int64_t>(w.mantissa), w.fraction, w.negative);
}

constexpr bool LITTLE_ENDIAN_BYTES = std::endian::native == std::endian::little;

// ---- whole stretches of columns, classified together ----
//
// The bytes of several windows are classified at once into bit masks (bit j
// for byte j) and digit values; each window is then checked and converted
// from its slice of the masks.

constexpr int MAX_COLUMNS = 64;
constexpr int PAD = 8;  // values before byte 0, so that a window near it reads eight bytes

struct Columns {
  std::uint64_t digits = 0, blanks = 0, minus = 0, points = 0;
  // Digit values, 0 for every other byte and for the padding; written by
  // the classifiers.
  unsigned char values[PAD + MAX_COLUMNS];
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
      c.values[PAD + j] = static_cast<unsigned char>(d);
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
  static_assert(Vectors * 16 <= MAX_COLUMNS);
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i minus = _mm_set1_epi8('-');
  const __m128i point = _mm_set1_epi8('.');
  auto mask = [](__m128i m) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
  };
  // The padding before the bytes and what follows them.
  std::memset(c.values, 0, PAD);
  std::memset(c.values + PAD + 16 * Vectors, 0, MAX_COLUMNS - 16 * Vectors);
  for (int k = 0; k < Vectors; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
    const __m128i d = _mm_sub_epi8(v, zero);
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c.values + PAD + 16 * k),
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
  std::uint64_t v = load8(reinterpret_cast<const char*>(c.values) + PAD + o + W - 8);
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

// The five numbers at offsets o to o+35 of the classified bytes (columns 31
// to 66 of an atom line): windows of 8, 8, 8, 6 and 6 bytes, each a field of
// its own.
bool five_numbers(const Columns& c, int o, double values[5]) {
  const Window w[5] = {column_number<8, true>(c, o), column_number<8, true>(c, o + 8),
                       column_number<8, true>(c, o + 16), column_number<6, true>(c, o + 24),
                       column_number<6, true>(c, o + 30)};
  const bool ok = w[0].valid & w[1].valid & w[2].valid & w[3].valid & w[4].valid;
  if (!ok) return false;
  for (int i = 0; i < 5; ++i) values[i] = window_value(w[i]);
  return true;
}

// The five numbers from column 31 of an atom line in fixed columns 31-38,
// 39-46, 47-54, 55-60 and 61-66; false when the text is not laid out so.
bool fixed_atom_numbers(const char* text, std::size_t size, double values[5]) {
  // The windows are bytes 0 to 35; byte 36 follows the last one.
  if (!LITTLE_ENDIAN_BYTES || size < 36) return false;
  Columns c;
#if defined(__SSE2__)
  if (size >= 47)
    classify_vectors<3>(text, c);
  else
    classify_bytes(text, 36, c);
#else
  classify_bytes(text, 36, c);
#endif
  return five_numbers(c, 0, values);
}

// An integer that ends at the last of the W columns at text; false when the
// columns hold anything else.
template <int W>
bool fixed_int(const char* text, std::size_t size, int* value) {
  if (!LITTLE_ENDIAN_BYTES || size < 8) return false;
  const Window w = window_number<false>(window_bytes<W>(text));
  if (!w.valid) return false;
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

constexpr int MAX_INT_WIDTH = 9;
constexpr int MAX_FIELD_WIDTH = 9;

// The first `width` bytes of text, cut at size and at a NUL, as a string of
// their own in out (room for width + 1 characters).
void copy_field(const char* text, std::size_t size, int width, char* out) {
  const std::size_t limit = std::min(static_cast<std::size_t>(width), size);
  std::size_t n = 0;
  for (; n < limit && text[n] != '\0'; ++n) out[n] = text[n];
  out[n] = '\0';
}

// "%lf" on one field's own copy; true when it holds a number.
bool field_double(const char* field, double* value) {
  const char* s = field;
  double v;
  switch (scan_double(&s, 0, &v)) {
    case Field::STORED: *value = v; return true;
    case Field::UNUSUAL: return std::sscanf(field, "%lf", value) == 1;
    default: return false;
  }
}

}  // namespace

int scan_int_field(const char* text, int width, int* value) {
  return scan_int_field(text, std::strlen(text), width, value);
}

int scan_int_field(const char* text, std::size_t size, int width, int* value) {
  if (width < 1 || width > MAX_INT_WIDTH) return 0;
  if (fixed_int(text, size, width, value)) return 1;
  char field[MAX_INT_WIDTH + 1];
  copy_field(text, size, width, field);
  // What "%d" takes: white space, a sign, digits (at most nine: no overflow).
  const char* s = field;
  while (is_white_space(*s)) ++s;
  const bool negative = *s == '-';
  if (*s == '+' || *s == '-') ++s;
  if (!is_digit(*s)) return 0;
  int v = 0;
  for (; is_digit(*s); ++s) v = v * 10 + (*s - '0');
  *value = negative ? -v : v;
  return 1;
}

int scan_atom_numbers(const char* text, double* x, double* y, double* z, double* occ,
                      double* b) {
  return scan_atom_numbers(text, std::strlen(text), x, y, z, occ, b);
}

int scan_atom_numbers(const char* text, std::size_t size, double* x, double* y, double* z,
                      double* occ, double* b) {
  static constexpr std::size_t OFFSETS[5] = {0, 8, 16, 24, 30};
  static constexpr int WIDTHS[5] = {8, 8, 8, 6, 6};
  double values[5];
  if (fixed_atom_numbers(text, size, values)) {
    *x = values[0], *y = values[1], *z = values[2], *occ = values[3], *b = values[4];
    return ATOM_NUMBERS_ALL;
  }
  double* const out[5] = {x, y, z, occ, b};
  int read = 0;
  for (int k = 0; k < 5 && OFFSETS[k] < size; ++k) {
    char field[MAX_FIELD_WIDTH];
    copy_field(text + OFFSETS[k], size - OFFSETS[k], WIDTHS[k], field);
    if (field_double(field, out[k])) read |= 1 << k;
  }
  return read;
}

int scan_two_numbers(const char* text, double* first, double* second) {
  return scan_two_numbers(text, std::strlen(text), first, second);
}

int scan_two_numbers(const char* text, std::size_t size, double* first, double* second) {
  // Blanks before the first number are passed over eight at a time, as the
  // conversion itself would pass over them.
  const std::size_t start = LITTLE_ENDIAN_BYTES ? past_blanks(text, 0, size) : 0;
  double values[2];
  const char* s = text + start;
  int count = 0;
  bool ended = false;
  for (; count < 2; ++count) {
    const Field f = scan_double(&s, 0, &values[count]);
    if (f == Field::UNUSUAL) return std::sscanf(text, "%lf%lf", first, second);
    if (f == Field::ENDED) ended = true;
    if (f != Field::STORED) break;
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
constexpr std::uint64_t STARTS = bit(0) | bit(16) | bit(24) | bit(32) | bit(40) | bit(48) | bit(54);
constexpr std::uint64_t INTEGER_PARTS =
    bits(0, 5) | bits(16, 20) | bits(24, 28) | bits(32, 36) | bits(40, 44) | bits(48, 51) | bits(54, 57);
constexpr std::uint64_t POINTS = bit(28) | bit(36) | bit(44) | bit(51) | bit(57);
constexpr std::uint64_t FRACTIONS = bits(29, 32) | bits(37, 40) | bits(45, 48) | bits(52, 54) | bits(58, 60);
constexpr std::uint64_t WINDOWS = INTEGER_PARTS | POINTS | FRACTIONS;

// Weights of the digit bytes of the standard layout, one 16-bit weight per
// byte from column 7, so that multiplying and adding neighbouring bytes
// (pmaddwd) gives two-byte values from which each field is put together:
// "10, 1" for two digits of one field, "1, 0" or "0, 1" where a point or the
// end of a field stands next to a digit, 0 for bytes of no number.
alignas(16) constexpr std::int16_t LAYOUT_WEIGHTS[64] = {
    10, 1, 10, 1, 1,  0, 0, 0,  0, 0,  0, 0,  0, 0, 0, 0,   // serial: bytes 0-4
    10, 1, 10, 1, 0,  0, 0, 0,                                // residue: 16-19
    10, 1, 10, 1, 0,  1, 10, 1,                               // x: 24-31, point 28
    10, 1, 10, 1, 0,  1, 10, 1,                               // y: 32-39, point 36
    10, 1, 10, 1, 0,  1, 10, 1,                               // z: 40-47, point 44
    10, 1, 1, 0, 10, 1,                                       // occ: 48-53, point 51
    10, 1, 1, 0, 10, 1, 0, 0, 0, 0};                          // b: 54-59, point 57

// The numbers of a line whose columns 7 to 70 (the 64 bytes at s) are in
// the standard layout; false, with nothing written, when they are not.
bool standard_layout(const char* s, AtomLineNumbers* numbers) {
  const __m128i zero_char = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  __m128i digit_values[4];
  std::uint64_t digits = 0, blanks_all = 0, minus_all = 0, points = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
    const __m128i d = _mm_sub_epi8(v, zero_char);
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
    digit_values[k] = _mm_and_si128(d, is_digit);
    auto mask = [](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
    };
    digits |= mask(is_digit) << (16 * k);
    blanks_all |= mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))) << (16 * k);
    minus_all |= mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('-'))) << (16 * k);
    points |= mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))) << (16 * k);
  }
  const std::uint64_t blanks = blanks_all & INTEGER_PARTS;
  const std::uint64_t minus = minus_all & WINDOWS;
  // Adding a window's first bit to its run of leading blanks clears the run
  // and marks the first byte after it; no carry leaves a window, whose last
  // integer byte is never a blank here.
  const std::uint64_t first = blanks + STARTS;
  const bool laid_out =
      (points & WINDOWS) == POINTS && (digits & FRACTIONS) == FRACTIONS &&
      (first & blanks) == 0 && (minus & ~first) == 0 &&
      (digits & INTEGER_PARTS) == (INTEGER_PARTS & ~blanks & ~minus) &&
      (digits & (bit(4) | bit(19))) == (bit(4) | bit(19));
  if (!laid_out) return false;
  // Two-byte values: pair[j] = weight * digit of bytes 2j and 2j + 1.
  alignas(16) std::int32_t pair[32];
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const __m128i* w = reinterpret_cast<const __m128i*>(LAYOUT_WEIGHTS + 16 * k);
    _mm_store_si128(reinterpret_cast<__m128i*>(pair + 8 * k),
                    _mm_madd_epi16(_mm_unpacklo_epi8(digit_values[k], zero), _mm_load_si128(w)));
    _mm_store_si128(reinterpret_cast<__m128i*>(pair + 8 * k + 4),
                    _mm_madd_epi16(_mm_unpackhi_epi8(digit_values[k], zero), _mm_load_si128(w + 1)));
  }
  auto negative = [minus](int from, int to) { return (minus & bits(from, to)) != 0; };
  // At most seven digits each: always exact.
  auto coordinate = [&](int j, int from) {
    const int digits = pair[j] * 100000 + pair[j + 1] * 1000 + pair[j + 2] * 100 + pair[j + 3];
    return decimal_value(digits, 3, negative(from, from + 8));
  };
  auto factor = [&](int j, int from) {
    const int digits = pair[j] * 1000 + pair[j + 1] * 100 + pair[j + 2];
    return decimal_value(digits, 2, negative(from, from + 6));
  };
  const int serial = pair[0] * 1000 + pair[1] * 10 + pair[2];
  const int residue = pair[8] * 100 + pair[9];
  numbers->serial = negative(0, 5) ? -serial : serial;
  numbers->residue_number = negative(16, 20) ? -residue : residue;
  numbers->x = coordinate(12, 24);
  numbers->y = coordinate(16, 32);
  numbers->z = coordinate(20, 40);
  numbers->occ = factor(24, 48);
  numbers->b = factor(27, 54);
  return true;
}
#endif

bool scan_atom_line(const char* line, std::size_t size, AtomLineNumbers* numbers) {
#if defined(__SSE2__)
  // Columns 7 to 70 (bytes 6 to 69) are classified together.
  if (!LITTLE_ENDIAN_BYTES || size < 69) return false;
  const char* s = line + 6;
  AtomLineNumbers found;
  if (!standard_layout(s, &found)) {
    // Any other placement of points and signs, window by window.
    Columns c;
    classify_vectors<4>(s, c);
    const Window serial = column_number<5, false>(c, 0);    // columns 7-11
    const Window residue = column_number<4, false>(c, 16);  // columns 23-26
    double values[5];
    if (!(serial.valid & residue.valid) || !five_numbers(c, 24, values))
      return false;  // columns 31-66
    found.serial = static_cast<int>(serial.mantissa) * (serial.negative ? -1 : 1);
    found.residue_number = static_cast<int>(residue.mantissa) * (residue.negative ? -1 : 1);
    found.x = values[0];
    found.y = values[1];
    found.z = values[2];
    found.occ = values[3];
    found.b = values[4];
  }
  // From column 68: white space, then a character that starts no number.
  std::size_t t = past_blanks(line, 67, size);
  while (is_white_space(line[t])) ++t;
  const char first = line[t];
  const char lowered = lower_case(first);
  if (first != '\0' && (is_digit(first) || first == '.' || first == '+' || first == '-' ||
                        ((lowered == 'n' || lowered == 'i') && starts_special_name(line + t))))
    return false;
  *numbers = found;
  return true;
#else
  (void)line, (void)size, (void)numbers;
  return false;
#endif
}

bool parse_cif_number(std::string_view s, double* value) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction = 0;
  // Digits beyond the nineteenth are counted, not taken: 19 always fit.
  while (i < n && is_digit(s[i])) {
    if (digits < 19) mantissa = mantissa * 10 + static_cast<unsigned>(s[i] - '0');
    ++digits;
    ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) {
      if (digits < 19) mantissa = mantissa * 10 + static_cast<unsigned>(s[i] - '0');
      ++digits;
      ++fraction;
      ++i;
    }
  }
  if (digits == 0) return false;
  bool exponent = false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    if (j == n || !is_digit(s[j])) return false;
    while (j < n && is_digit(s[j])) ++j;
    i = j;
    exponent = true;
  }
  const std::size_t number_end = i;
  if (i < n && s[i] == '(') {
    std::size_t j = i + 1;
    if (j == n || !is_digit(s[j])) return false;
    while (j < n && is_digit(s[j])) ++j;
    if (j == n || s[j] != ')') return false;
    i = j + 1;
  }
  if (i != n) return false;
  if (!exponent && digits <= 19 && exact_decimal(mantissa, fraction, negative, value)) return true;
  const std::string text(s.substr(0, number_end));
  const int saved = errno;
  *value = std::strtod(text.c_str(), nullptr);
  errno = saved;
  return true;
}

IntegerScan parse_cif_integer(std::string_view s, int* value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return IntegerScan::NOT_A_NUMBER;
  std::int64_t v = 0;
  bool big = false;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return IntegerScan::NOT_A_NUMBER;
    if (v < (std::int64_t{1} << 40)) v = v * 10 + (s[i] - '0');
    else big = true;
  }
  if (negative) v = -v;
  if (big || v < INT_MIN || v > INT_MAX) return IntegerScan::OUT_OF_RANGE;
  *value = static_cast<int>(v);
  return IntegerScan::OK;
}

}  // namespace quillax
