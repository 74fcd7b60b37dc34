// Atom type table: reading, numbering, name rules and the built-in texts.
// The tables are process-wide and fill only once, so every case reads its
// text in a child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/utils.hpp"
#include "structure/atom_types.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

// The text goes in through an in-memory stream, so read_atom_types gets a FILE* just as it does
// for a types file. Call this inside run_in_child: the tables it fills stay filled for the life of
// the process.
void load(const std::string& text) {
  FILE* stream = stream_from_string(text.c_str());
  read_atom_types(stream);
  std::fclose(stream);
}

// Every used slot as "number name vdw covalent charge".
void print_table() {
  // Numbering starts at 1, and the first empty name ends the used slots. Names are printed with a
  // precision of 8 because a full slot has no terminator.
  for (int i = 1; i < ATOM_TYPE_SLOTS && atom_type_names[i][0] != '\0'; ++i)
    std::printf("%d %.8s %.2f %.2f %.2f\n", i, atom_type_name(i), atom_vdw[i], atom_covalent[i],
                atom_charge[i]);
}

// Returns what the child printed, which is the table after reading text. A malformed text shows up
// here as a failed status with the child's error text.
std::string table_after(const std::string& text) {
  auto r = test::run_in_child([&] {
    load(text);
    print_table();
  });
  // EXPECT, not ASSERT: the ASSERT macros return without a value and do not compile in a function
  // that returns a string.
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

// One expected row for both texts. They differ only in the van der Waals radius, so that has two
// columns, while the covalent radius is shared.
struct BuiltInType {
  const char* name;
  double vdw_default;
  double vdw_orvane;
  double covalent;
};

// The order is part of the expectation, since a row's position gives its type number: C4 is 1, C4H
// is 2 and DEFAULT is 27.
const BuiltInType BUILT_IN[] = {
    {"C4", 0.00, 0.00, 0.77},    {"C4H", 1.87, 2.00, 0.77},    {"C4HH", 1.87, 2.00, 0.77},
    {"CPRO", 1.87, 2.00, 0.77},  {"C4HHH", 1.87, 2.00, 0.77},  {"C3", 1.76, 1.70, 0.77},
    {"C3H", 1.76, 1.85, 0.77},   {"C3HH", 0.0, 1.85, 0.77},    {"OWAT", 1.40, 1.40, 0.77},
    {"OW", 1.40, 1.40, 0.77},    {"O1", 1.40, 1.40, 0.66},     {"O2H", 1.40, 1.60, 0.66},
    {"O1O2H", 1.40, 1.50, 0.66}, {"N4", 0.00, 0.00, 0.70},     {"N4H", 1.50, 2.00, 0.70},
    {"N4HH", 1.50, 2.00, 0.70},  {"N4HHH", 1.50, 2.00, 0.70},  {"N3", 1.5, 1.50, 0.70},
    {"N3H", 1.65, 1.70, 0.70},   {"N3HH", 1.65, 1.80, 0.70},   {"S2", 1.85, 1.85, 1.04},
    {"S2H", 1.85, 2.00, 1.04},   {"P4", 0.00, 0.00, 1.10},     {"O1N3HH", 1.60, 1.60, 0.68},
    {"Z2ION", 0.74, 0.74, 0.74}, {"FE", 1.70, 1.70, 0.70},     {"DEFAULT", 1.80, 1.80, 0.77},
};

// Writes the same line format as print_table, so the two strings can be compared whole. The charge
// is a fixed 0.00 for these types.
std::string expected_built_in(bool orvane) {
  std::string out;
  char line[80];
  int number = 1;
  for (const BuiltInType& t : BUILT_IN) {
    // The second row becomes "2 C4H 1.87 0.77 0.00", or "2 C4H 2.00 0.77 0.00" when orvane is
    // true.
    std::snprintf(line, sizeof line, "%d %s %.2f %.2f 0.00\n", number++, t.name,
                  orvane ? t.vdw_orvane : t.vdw_default, t.covalent);
    out += line;
  }
  return out;
}

// Counts newline characters, so a last line without one would not be counted.
int count_lines(const char* text) {
  int n = 0;
  for (const char* p = text; *p != '\0'; ++p) n += *p == '\n';
  return n;
}

}  // namespace

TEST(AtomTypesBuiltIn, BothTextsHoldTheTwentySevenTypesInOrder) {
  // The line count catches what the table cannot show: a repeated name or a blank line takes no
  // new number.
  EXPECT_EQ(count_lines(default_atom_types_text), 27);
  EXPECT_EQ(count_lines(orvane_atom_types_text), 27);
  EXPECT_EQ(table_after(default_atom_types_text), expected_built_in(false));
  EXPECT_EQ(table_after(orvane_atom_types_text), expected_built_in(true));
}

TEST(AtomTypesBuiltIn, LookupsAndEmptyNames) {
  // Each text needs a child of its own, because a second load in one process would add to the
  // table left by the first.
  for (const char* text : {default_atom_types_text, orvane_atom_types_text}) {
    auto r = test::run_in_child([&] {
      load(text);
      // Slot 0 and slot 28, the first after DEFAULT, are unused and give empty names. The numbers
      // -1 and ATOM_TYPE_SLOTS lie outside the table and must give an empty, terminated string, as
      // they are printed with a plain %s.
      std::printf("%d %d [%.8s] [%.8s] [%s] [%s]\n", find_type_definition("DEFAULT"),
                  find_type_definition("C4H"), atom_type_name(0), atom_type_name(28),
                  atom_type_name(-1), atom_type_name(ATOM_TYPE_SLOTS));
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "27 2 [] [] [] []\n");
  }
}

TEST(AtomTypesReading, FieldsNumbersAndNames) {
  // A line of 199 characters is read alone: "LONG" follows as a line of its own.
  std::string filled = "FILL 1 2" + std::string(199 - 8, ' ');
  std::string text =
      "C4 1.00 0.50\n"
      "   \n"
      "\n"
      "C4\t0.00  0.77\n"          // same name again: keeps number 1, new values
      "Q 1.5 0.7 -0.25\n"         // a fourth number is the charge
      "R 1.5 0.7 0.5 9 x\n"       // a fifth field is ignored
      "S 1.5 0.7 abc\n"           // a charge that does not convert is absent
      "ABCDEFGHI 1 2\n"           // names are compared on 8 characters
      "ABCDEFGHJ 3 4\n"
      "\xC3\xA9t\x01 2.0 3.0\n"  // any byte but white space belongs to a name
      "lower 1 1\n"
      "LOWER 2 2\n" +
      filled + "LONG 5 6\n";
  // Twelve definitions give ten types, as C4 comes twice and the two ABCDEFGH names agree on their
  // first 8 characters. In both cases the later values win under the earlier number. Blank lines
  // use up no number, and upper and lower case are different names.
  EXPECT_EQ(table_after(text),
            "1 C4 0.00 0.77 0.00\n"
            "2 Q 1.50 0.70 -0.25\n"
            "3 R 1.50 0.70 0.50\n"
            "4 S 1.50 0.70 0.00\n"
            "5 ABCDEFGH 3.00 4.00 0.00\n"
            "6 \xC3\xA9t\x01 2.00 3.00 0.00\n"
            "7 lower 1.00 1.00 0.00\n"
            "8 LOWER 2.00 2.00 0.00\n"
            "9 FILL 1.00 2.00 0.00\n"
            "10 LONG 5.00 6.00 0.00\n");
}

TEST(AtomTypesReading, NulBytesEndTheReadableLine) {
  const std::string path = test::make_temp_dir() + "/types.txt";
  // Written to a file because load takes a C string and would stop at the first NUL. The size is
  // sizeof minus one, which keeps the inner NULs and drops only the literal's own. The second line
  // starts with a NUL and so reads as blank: "B 7 7" defines nothing, and the name with the 0xff
  // byte becomes type 2.
  static const char text[] = "A 1 2\0 junk\n\0B 7 7\nB\xff 3 4\n";
  test::write_file(path, std::string(text, sizeof text - 1));
  auto r = test::run_in_child([&] {
    FILE* stream = std::fopen(path.c_str(), "r");
    read_atom_types(stream);
    std::fclose(stream);
    print_table();
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 A 1.00 2.00 0.00\n2 B\xff 3.00 4.00 0.00\n");
}

TEST(AtomTypesReading, EightCharacterNamesFillTheirSlot) {
  auto r = test::run_in_child([] {
    load("ABCDEFGH 1 2\nXY 3 4\n");
    // No terminator inside the slot.
    const bool terminated = std::memchr(atom_type_names[1], '\0', 8) != nullptr;
    // The ten-character name finds type 1 because only its first 8 characters count. Allocating XY
    // again returns its existing number, 2.
    std::printf("%.8s %d %d %d\n", atom_type_name(1), terminated,
                find_type_definition("ABCDEFGHZZ"), allocate_atom_type("XY"));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ABCDEFGH 0 1 2\n");
}

TEST(AtomTypesReading, EmptyTextsLeaveTheTableEmpty) {
  for (const char* text : {"", "\n \n\t\n"}) {
    auto r = test::run_in_child([&] {
      load(text);
      print_table();
      // Loading an empty text is no error in itself. The status of 100 comes from this lookup,
      // which ends the process.
      find_type_definition("C4");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "serious error: Unknown atom type [ C4 ]\n");
  }
}

TEST(AtomTypesReading, MalformedLinesAreFatal) {
  struct Case {
    const char* text;
    const char* err;
  };
  // The message quotes the line as read, its newline included, so the closing bracket lands on the
  // next line. The last text has no newline and its bracket stays put. The first case shows that a
  // good line before the bad one does not help, and "!" is read as a name, not as a comment mark.
  const Case cases[] = {
      {"C4 1 2\nC4H\n", "serious error: Something wrong in atom type [ C4H\n ]\n"},
      {"C4H 1.87\n", "serious error: Something wrong in atom type [ C4H 1.87\n ]\n"},
      {"C4H x 0.77\n", "serious error: Something wrong in atom type [ C4H x 0.77\n ]\n"},
      {"! a comment\n", "serious error: Something wrong in atom type [ ! a comment\n ]\n"},
      {"C4H 1.87", "serious error: Something wrong in atom type [ C4H 1.87 ]\n"},
  };
  for (const Case& c : cases) {
    auto r = test::run_in_child([&] { load(c.text); });
    EXPECT_TRUE(r.exited) << c.text;
    EXPECT_EQ(r.status, 100) << c.text;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(AtomTypesReading, UnknownNamesAreFatal) {
  // Names are matched as given: a trailing blank or another case makes a different name, and the
  // empty name does not match an unused slot.
  for (const char* name : {"XYZ", "C4H ", "c4h", ""}) {
    auto r = test::run_in_child([&] {
      load(default_atom_types_text);
      find_type_definition(name);
    });
    EXPECT_EQ(r.status, 100) << name;
    EXPECT_EQ(r.err, std::string("serious error: Unknown atom type [ ") + name + " ]\n");
  }
}

TEST(AtomTypesReading, OneHundredNineteenTypesFitTheTable) {
  std::string text;
  for (int i = 1; i <= 119; ++i) text.append("T").append(std::to_string(i)).append(" 1 2\n");
  auto full = test::run_in_child([&] {
    load(text);
    // Asking for T1 on a full table still works, because a known name is found before a new slot
    // is needed.
    std::printf("%d %d %.8s\n", find_type_definition("T119"), allocate_atom_type("T1"),
                atom_type_name(119));
  });
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(full.out, "119 1 T119\n");

  // One type more than fits ends the process, with nothing between the brackets of the message.
  auto over = test::run_in_child([&] { load(text + "T120 1 2\n"); });
  EXPECT_EQ(over.status, 100);
  EXPECT_EQ(over.err, "serious error: Too many atom types [  ]\n");
}
