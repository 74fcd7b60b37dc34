// The fast number conversions of atom lines against the C library's sscanf:
// each fixed-column field against sscanf of that field's own columns, the
// free-format numbers against sscanf of the text; the same result, the same
// fields assigned, the same bits in every double. CIF numbers against strtod.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "structure/internal/number_scan.hpp"
#include "support/child.hpp"

using namespace quillax;
using namespace std::string_literals;

namespace {

// A quiet NaN with a payload no conversion produces: marks a field that was
// not assigned.
double sentinel_double() {
  const std::uint64_t bits = 0x7ff8dead5eed1234ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
constexpr int SENTINEL_INT = -123456789;

std::uint64_t bits_of(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

std::string shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return "\"" + out + "\"";
}

// The field of `width` bytes at offset `at` of text, cut at the text's end
// and at a NUL: what a conversion from those columns alone sees.
std::string field_of(const std::string& text, std::size_t at, std::size_t width) {
  if (at >= text.size()) return "";
  const std::string field = text.substr(at, width);
  return field.substr(0, field.find('\0'));
}

// The C string of a text: its bytes up to the first NUL.
std::string c_string(const std::string& text) { return text.substr(0, text.find('\0')); }

constexpr std::size_t NUMBER_OFFSETS[5] = {0, 8, 16, 24, 30};
constexpr std::size_t NUMBER_WIDTHS[5] = {8, 8, 8, 6, 6};

// The reference of the fixed columns: each field copied into a string of its
// own and converted there by sscanf, every field whatever the others hold;
// the fields read as bits (1 for x to 16 for b).
int reference_int(const std::string& text, int width, int* value) {
  return std::sscanf(field_of(text, 0, static_cast<std::size_t>(width)).c_str(), "%d", value) == 1
             ? 1
             : 0;
}
int reference_numbers(const std::string& text, double v[5]) {
  int read = 0;
  for (int k = 0; k < 5; ++k)
    if (std::sscanf(field_of(text, NUMBER_OFFSETS[k], NUMBER_WIDTHS[k]).c_str(), "%lf", &v[k]) == 1)
      read |= 1 << k;
  return read;
}

// Every conversion of the reader on one text against the reference, in both
// forms: on the C string, and on the whole buffer with its size (the text
// may hold NUL bytes, which end the field they stand in). The fixed fields
// against sscanf of each field's own copy, the free-format numbers against
// sscanf of the text. Gives the number of mismatches (each one reported).
int mismatches(const std::string& text) {
  const char* s = text.c_str();
  const std::size_t size = text.size();
  int bad = 0;
  for (bool sized : {false, true}) {
    const std::string seen = sized ? text : c_string(text);
    for (int width : {4, 5}) {
      int slow = SENTINEL_INT;
      const int rs = reference_int(seen, width, &slow);
      int fast = SENTINEL_INT;
      const int rf = sized ? scan_int_field(s, size, width, &fast) : scan_int_field(s, width, &fast);
      if (rf != rs || fast != slow) {
        ADD_FAILURE() << "integer of " << width << " columns on " << shown(text)
                      << (sized ? " (sized)" : "") << ": fast " << rf << "/" << fast
                      << ", reference " << rs << "/" << slow;
        ++bad;
      }
    }
    double l[5];
    for (double& v : l) v = sentinel_double();
    const int rs = reference_numbers(seen, l);
    double f[5];
    for (double& v : f) v = sentinel_double();
    const int rf = sized ? scan_atom_numbers(s, size, &f[0], &f[1], &f[2], &f[3], &f[4])
                         : scan_atom_numbers(s, &f[0], &f[1], &f[2], &f[3], &f[4]);
    bool same = rf == rs;
    for (int i = 0; i < 5; ++i) same = same && bits_of(f[i]) == bits_of(l[i]);
    if (!same) {
      ADD_FAILURE() << "atom numbers on " << shown(text) << (sized ? " (sized)" : "") << ": fast "
                    << rf << " (" << f[0] << " " << f[1] << " " << f[2] << " " << f[3] << " "
                    << f[4] << "), reference " << rs << " (" << l[0] << " " << l[1] << " " << l[2]
                    << " " << l[3] << " " << l[4] << ")";
      ++bad;
    }
  }
  {
    double l[2] = {sentinel_double(), sentinel_double()};
    const int rs = std::sscanf(s, "%lf%lf", &l[0], &l[1]);
    for (bool sized : {false, true}) {
      double f[2] = {sentinel_double(), sentinel_double()};
      const int rf = sized ? scan_two_numbers(s, size, &f[0], &f[1]) : scan_two_numbers(s, &f[0], &f[1]);
      if (rf != rs || bits_of(f[0]) != bits_of(l[0]) || bits_of(f[1]) != bits_of(l[1])) {
        ADD_FAILURE() << "two numbers on " << shown(text) << (sized ? " (sized)" : "") << ": fast "
                      << rf << " (" << f[0] << " " << f[1] << "), sscanf " << rs << " (" << l[0]
                      << " " << l[1] << ")";
        ++bad;
      }
    }
  }
  return bad;
}

// Stops a run after a handful of reported mismatches.
constexpr int REPORT_LIMIT = 20;

// A whole line through the combined conversion: where it applies, the same
// as the reference of each field's columns (and nothing from column 68 on);
// where it does not, nothing written. Counts the lines it converted.
int line_mismatches(const std::string& line, int* converted) {
  const char* s = line.c_str();
  AtomLineNumbers n;
  n.serial = n.residue_number = SENTINEL_INT;
  n.x = n.y = n.z = n.occ = n.b = sentinel_double();
  const bool fast = scan_atom_line(s, line.size(), &n);
  if (!fast) {
    const bool untouched = n.serial == SENTINEL_INT && n.residue_number == SENTINEL_INT &&
                           bits_of(n.x) == bits_of(sentinel_double()) &&
                           bits_of(n.b) == bits_of(sentinel_double());
    if (!untouched) ADD_FAILURE() << "refused line written to: " << shown(line);
    return untouched ? 0 : 1;
  }
  ++*converted;
  int serial = SENTINEL_INT, residue = SENTINEL_INT;
  double v[5], tail[2] = {sentinel_double(), sentinel_double()};
  for (double& d : v) d = sentinel_double();
  const bool long_enough = line.size() >= 69;
  const int rs = long_enough ? reference_int(line.substr(6), 5, &serial) : -2;
  const int rr = long_enough ? reference_int(line.substr(22), 4, &residue) : -2;
  const int rn = long_enough ? reference_numbers(line.substr(30), v) : -2;
  const int rt = long_enough ? std::sscanf(s + 67, "%lf%lf", &tail[0], &tail[1]) : -2;
  const double got[5] = {n.x, n.y, n.z, n.occ, n.b};
  bool same = rs == 1 && rr == 1 && rn == ATOM_NUMBERS_ALL && rt <= 0 && serial == n.serial &&
              residue == n.residue_number;
  for (int i = 0; i < 5; ++i) same = same && bits_of(got[i]) == bits_of(v[i]);
  if (!same) {
    ADD_FAILURE() << "atom line " << shown(line) << ": fast " << n.serial << " " << n.residue_number
                  << " " << n.x << " " << n.y << " " << n.z << " " << n.occ << " " << n.b
                  << "; reference " << rs << "/" << serial << " " << rr << "/" << residue << " "
                  << rn << " (" << v[0] << " " << v[1] << " " << v[2] << " " << v[3] << " " << v[4]
                  << ") tail " << rt;
    return 1;
  }
  return 0;
}

// Numbers that fill their columns: each is read from its own columns, and
// the next field keeps its digits (scanf's widths, which leading blanks do
// not count toward, would let the first number borrow them).
TEST(FastFields, NumbersThatFillTheirColumnsKeepTheirNeighboursDigits) {
  struct Case {
    const char* columns;  // from column 31
    double x, y, z, occ, b;
  };
  const Case cases[] = {
      {"  11.556   1.9161234.500  1.00100.00\n", 11.556, 1.916, 1234.5, 1.0, 100.0},
      {"-123.456-234.567-345.678  0.50-10.50\n", -123.456, -234.567, -345.678, 0.5, -10.5},
      {"   1.000   2.000   3.000  1.00999.99\n", 1.0, 2.0, 3.0, 1.0, 999.99},
  };
  for (const Case& c : cases) {
    for (bool sized : {false, true}) {
      double v[5] = {};
      const int n = sized ? scan_atom_numbers(c.columns, std::strlen(c.columns), &v[0], &v[1], &v[2], &v[3], &v[4])
                          : scan_atom_numbers(c.columns, &v[0], &v[1], &v[2], &v[3], &v[4]);
      EXPECT_EQ(n, ATOM_NUMBERS_ALL) << c.columns;
      EXPECT_EQ(v[0], c.x) << c.columns;
      EXPECT_EQ(v[1], c.y) << c.columns;
      EXPECT_EQ(v[2], c.z) << c.columns;
      EXPECT_EQ(v[3], c.occ) << c.columns;
      EXPECT_EQ(v[4], c.b) << c.columns;
    }
  }
  // The whole line in one go gives the same numbers.
  const std::string line =
      "ATOM   1234  CA  LEU A  12      11.556   1.9161234.500  1.00100.00           C\n";
  AtomLineNumbers n{};
  ASSERT_TRUE(scan_atom_line(line.c_str(), line.size(), &n));
  EXPECT_EQ(n.serial, 1234);
  EXPECT_EQ(n.residue_number, 12);
  EXPECT_EQ(n.y, 1.916);
  EXPECT_EQ(n.z, 1234.5);
  EXPECT_EQ(n.occ, 1.0);
  EXPECT_EQ(n.b, 100.0);
  // A residue number with leading blanks followed by a digit insertion code,
  // and a serial followed by a digit in column 12.
  int value = 0;
  EXPECT_EQ(scan_int_field("  123", 4, &value), 1);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(scan_int_field("   456", 5, &value), 1);
  EXPECT_EQ(value, 45);
  EXPECT_EQ(scan_int_field("     7", 5, &value), 0);
  EXPECT_EQ(value, 45);
}

// Atom lines as writers lay them out, then with a few characters changed.
TEST(FastFields, AtomLinesAgreeWithTheReferenceOfEachField) {
  static const char ALPHABET[] = "  \t\n0123456789+-.eEnNaAiIfFxHCO#\x80\0";
  std::mt19937_64 random(4);
  std::uniform_real_distribution<double> coordinate(-999.0, 9999.0);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  static const char* const TAILS[] = {"          C  \n", "          ZN\n", " 12.50  3.25\n",
                                       "           \n", "          N1+\n", "    nan\n", "       "};
  int bad = 0, converted = 0, plain = 0;
  // Lines that sit on the edges of the layout, then generated ones.
  const std::string base = "ATOM   1234  CA  LEU A 567      11.556 100.523  -6.363  1.00 15.00           C\n";
  auto with = [&base](std::size_t column, const std::string& text) {
    std::string line = base;
    line.replace(column - 1, text.size(), text);
    return line;
  };
  const std::vector<std::string> edges = {
      base, with(7, "    -"), with(7, "     "), with(7, "-1234"), with(7, "  - 1"), with(7, "   12"),
      with(23, "   -"), with(23, "    "), with(23, "-999"), with(27, "8"), with(12, "9"),
      with(31, "   -.500"), with(31, "  -0.000"), with(31, "    .123"), with(31, "  12.3456"),
      with(31, "1234.5678"), with(39, "-100.523"), with(47, " -6.3630"), with(55, " 1.000"),
      with(61, "-15.00"), with(55, "  1.0015.00"), with(61, " 15.001"), with(68, "1.5 2.5"),
      with(55, "  1.00100.00"), with(39, "   1.9161234.500"), with(7, "    1"), with(23, "   1"),
      with(23, "  -1"), with(7, "1    "), with(31, "1.5     "),
      with(68, "   nan"), with(68, "  -7"), with(68, "  ."), with(68, "  Inf"), with(68, "     \t"),
      with(31, "  11.556\0"s), with(68, "\0"s), with(9, "\0"s), base.substr(0, 68), base.substr(0, 69),
      base.substr(0, 70),
  };
  for (const std::string& line : edges) bad += line_mismatches(line, &converted);
  for (int round = 0; round < 100000 && bad < REPORT_LIMIT; ++round) {
    char buf[160];
    // Mostly the usual decimals (3 for coordinates, 2 for the factors).
    const int d = pick(4) ? 3 : pick(5);
    const int f = pick(4) ? 2 : pick(4);
    std::snprintf(buf, sizeof buf, "%-6s%5d %-4s%c%3s %c%4d%c   %8.*f%8.*f%8.*f%6.*f%6.*f%s",
                  pick(2) ? "ATOM" : "HETATM", pick(3) ? pick(100000) : -pick(10000),
                  pick(2) ? " CA" : "CG12", pick(4) ? ' ' : 'A', "LEU", 'A' + pick(26),
                  pick(5) ? pick(10000) : -pick(1000), pick(4) ? ' ' : 'B', d, coordinate(random),
                  d, coordinate(random) / 10, d, -coordinate(random) / 100, f, pick(100) / 100.0,
                  f, pick(10000) / 100.0, TAILS[pick(7)]);
    std::string line = buf;
    const bool mutate = round % 2 == 1;
    if (mutate) {
      for (int changes = 1 + pick(2); changes > 0; --changes) {
        const std::size_t at = random() % line.size();
        const char c = ALPHABET[random() % sizeof ALPHABET];
        if (pick(3) == 0)
          line.erase(at, 1);
        else
          line[at] = c;
      }
    }
    const int before = converted;
    bad += line_mismatches(line, &converted);
    if (!mutate && converted > before) ++plain;
  }
  EXPECT_EQ(bad, 0);
  // Most unchanged lines take the combined conversion.
  EXPECT_GT(plain, 25000);
}

TEST(FastFields, AgreeWithTheReferenceOnChosenTexts) {
  const std::vector<std::string> texts = {
      // Plain fields as the columns hold them, glued and cut by the widths.
      "  11.556 100.523   6.363  0.00  0.00", "-123.456-234.567-345.678 1.00 99.99",
      "12345.678", "   1.234", "1.2345678901", "  -0.000  -0.000   0.000", "-0", "+5", "+.5",
      ".5", "5.", "5..", "1.2.3", "007", "00000000000000000000000000001.5",
      "0.00000000000000000000001", "123456789012345678901234567890", "9007199254740993",
      "9007199254740992", "0.1234567890123456789", "1.000000000000000000000000",
      // Not plain: exponents, special names, hexadecimal, signs in odd places.
      "1e5", "1E+5", "1e", "1e-", "100ergs", "1.5e3 2", "nan", "NAN(123)", "-nan", "inf",
      "-Infinity", "+inf 3", "0x1p3", "0X1A", "-0x.8", "--1", "+-1", "- 1", "-", "+", ".", "-.",
      "1-2", "1+2", "3.0-", "5.5x", "5_5",
      // Where the scan ends: empty, white space only, letters that start no
      // number, element columns.
      "", " ", " \t\n\v\f\r", "\n", "C", "N", "n", "na", "nab", "i", "in", "inX", "  N\n",
      "         C\n", "         ZN\n", "  1.50  2.75\n", "  1.50\n", "  1.50 N\n", "12 ", "#1",
      // Bytes above 127 and other odd bytes around numbers.
      "\xa0" "1.5", "1.5\xa0", "\x80\xff", "1.5\x01", ",1", "1,5", "(1)",
      // Columns 31 to 66 of atom lines: numbers filling their columns, and
      // the ways a number can spill over into the next columns.
      "  11.556 100.523   6.363  0.00  0.00\n", "  -1.234  -2.345  -3.456  1.00  0.00\n",
      "+1.23456+2.34567+3.45678+1.000+2.000 ", "12345678123456781234567812345612345612",
      "   1.2345678.000  1.000  1.00  1.00   ", "  1.234  2.345  3.456  1.00  0.001\n",
      "  1.234  2.345  3.456  1.00  0.00", "  1.234  2.345  3.456  1.00  0.00\n",
      " 1 2.345  2.345  3.456  1.00  0.00 \n", "  1.2.34  2.345  3.456  1.00  0.00 \n",
      "   -.500   5.     3.456  1.00  0.00\n", "\t 1.234  2.345  3.456  1.00  0.00 \n",
      "  - 1.23  2.345  3.456  1.00  0.00 \n", "  1.234-  2.345  3.456  1.00  0.00 \n",
      "  1.234  2.345  3.4e6  1.00  0.00 \n", "    5 N", "12345", "-1234", "  -12", "  1 2",
      " +12", "    -", "  12A", "   1234", "  12.5",
      // NUL bytes, after which sscanf sees nothing.
      "  1.234  2.345  3.456  1.00  0.00\0 9.99\n"s, "  1.234  2.3\0" "45  3.456  1.00  0.00 \n"s,
      "\0  1.234  2.345  3.456  1.00  0.00  1.5\n"s, "   12\0" "34"s, "         \0 1.5 2.5"s,
      "          1.5\0 2.5"s,
  };
  int bad = 0;
  for (const std::string& t : texts) bad += mismatches(t);
  EXPECT_EQ(bad, 0);
}

// Fields of the kind writers produce: fixed decimals, any magnitude and sign,
// numbers wider than their columns, blank or missing columns.
TEST(FastFields, AgreeWithTheReferenceOnGeneratedFields) {
  std::mt19937_64 random(20261218);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int bad = 0;
  for (int round = 0; round < 60000 && bad < REPORT_LIMIT; ++round) {
    std::string text(static_cast<std::size_t>(pick(3)), ' ');
    const int fields = 1 + pick(7);
    for (int f = 0; f < fields; ++f) {
      char buf[64];
      const double magnitude = std::ldexp(static_cast<double>(random() >> 11) / 9007199254740992.0,
                                          pick(40) - 10);
      const double value = pick(3) == 0 ? -magnitude : magnitude;
      const int width = pick(12);
      const int decimals = pick(9);
      std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, value);
      text += buf;
      if (pick(4) == 0) text += std::string(static_cast<std::size_t>(pick(3)), ' ');
    }
    static const char* const TAILS[] = {"", "\n", "          C\n", "  12.34 56.78\n", "\r\n",
                                         " N\n"};
    text += TAILS[pick(6)];
    bad += mismatches(text);
  }
  EXPECT_EQ(bad, 0);
}

// Random texts over the characters that matter to a number conversion, and
// atom columns with a few characters changed at random.
TEST(FastFields, AgreeWithTheReferenceOnFuzzedTexts) {
  static const char ALPHABET[] =
      "  \t\n\v\f\r0123456789012345678901234567890123456789++--..eEeExXpPnNaAiIfFtTyY()_,#\x80\xa0\xff\0";
  auto any_char = [](std::uint64_t r) { return ALPHABET[r % (sizeof ALPHABET)]; };
  std::mt19937_64 random(91);
  int bad = 0;
  for (int round = 0; round < 150000 && bad < REPORT_LIMIT; ++round) {
    const std::size_t length = random() % 24;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += any_char(random());
    bad += mismatches(text);
  }
  static const char* const COLUMNS[] = {"  11.556 100.523   6.363  1.00 15.00          N\n",
                                         "-123.456-234.567-345.678 1.00 99.99\n",
                                         "    5   ZN  12.000   1.50  1.00\n"};
  for (int round = 0; round < 150000 && bad < REPORT_LIMIT; ++round) {
    std::string text = COLUMNS[random() % 3];
    for (int changes = 1 + static_cast<int>(random() % 3); changes > 0; --changes) {
      const std::size_t at = random() % text.size();
      switch (random() % 4) {
        case 0: text.erase(at, 1); break;
        case 1: text.insert(at, 1, any_char(random())); break;
        default: text[at] = any_char(random()); break;
      }
    }
    if (random() % 4 == 0) text.resize(random() % (text.size() + 1));
    bad += mismatches(text);
  }
  EXPECT_EQ(bad, 0);
}

// Every atom line of the sample structures, from each column the reader
// converts at.
TEST(FastFields, AgreeWithTheReferenceOnSampleLines) {
  int lines = 0;
  int bad = 0;
  for (const char* file : {"tests/data/bpti.pdb", "tests/data/1a1p.pdb", "tests/data/hivp.pdb",
                           "tests/data/1zaa1.pdb", "tests/data/2drp1.pdb", "examples/helix.pdb"}) {
    const std::string text = test::read_file(test::source_path(file));
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      end = end == std::string::npos ? text.size() : end + 1;
      const std::string line = text.substr(start, end - start);
      start = end;
      if (line.rfind("ATOM  ", 0) != 0 && line.rfind("HETATM", 0) != 0) continue;
      ++lines;
      for (std::size_t column : {7, 23, 31, 68})
        if (column <= line.size()) bad += mismatches(line.substr(column - 1));
    }
  }
  EXPECT_GT(lines, 500);
  EXPECT_EQ(bad, 0);
}

// CIF numbers give strtod's double of the text before any uncertainty, on
// both sides of the exact fast path (mantissas up to 2^53, 22 decimals).
TEST(CifNumbers, AgreeWithStrtod) {
  const char* numbers[] = {"1.5",          "-0.000",       "+7",          "12.",
                           ".5",           "2.5(3)",       "-11.125(12)", "1.0e5",
                           "3E-2",         "9007199254740992", "9007199254740993",
                           "12345678901234567", "1234567890123456.7", "0.1234567890123456789",
                           "0.0000000000000000000001", "0.00000000000000000000001",
                           "123456789012345678901234567890", "-0.1"};
  for (const char* text : numbers) {
    std::string number(text);
    number = number.substr(0, number.find('('));
    double value = 0.0;
    ASSERT_TRUE(parse_cif_number(text, &value)) << text;
    EXPECT_EQ(bits_of(value), bits_of(std::strtod(number.c_str(), nullptr))) << text;
  }
  const char* not_numbers[] = {"", "-", ".", "+.", "1e", "1e+", "1(2", "1(a)", "1()", "abc",
                               "1.2.3", "1 ", "(1)"};
  for (const char* text : not_numbers) {
    double value = 0.0;
    EXPECT_FALSE(parse_cif_number(text, &value)) << '"' << text << '"';
  }
}

TEST(CifNumbers, IntegersInRangeOnly) {
  struct Case {
    const char* text;
    IntegerScan result;
    int value;
  };
  const Case cases[] = {
      {"42", IntegerScan::OK, 42},
      {"-7", IntegerScan::OK, -7},
      {"+3", IntegerScan::OK, 3},
      {"2147483647", IntegerScan::OK, 2147483647},
      {"-2147483648", IntegerScan::OK, -2147483647 - 1},
      {"2147483648", IntegerScan::OUT_OF_RANGE, 0},
      {"99999999999999999999999", IntegerScan::OUT_OF_RANGE, 0},
      {"12a", IntegerScan::NOT_A_NUMBER, 0},
      {"1.0", IntegerScan::NOT_A_NUMBER, 0},
      {"", IntegerScan::NOT_A_NUMBER, 0},
      {"-", IntegerScan::NOT_A_NUMBER, 0},
  };
  for (const Case& c : cases) {
    int value = 0;
    EXPECT_EQ(parse_cif_integer(c.text, &value), c.result) << c.text;
    if (c.result == IntegerScan::OK) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
