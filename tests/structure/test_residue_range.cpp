/*
 * Checks how residues are ordered, matched against a range and looked up by chain, on records
 * built by hand instead of read from disk. The number decides first and the insertion code breaks
 * ties, while a range also needs the chain byte to match exactly. Chain names go through a table
 * indexed by byte, where a longer name takes over the byte that stands for it.
 */
#include <gtest/gtest.h>

#include <string>

#include "structure/records.hpp"
#include "structure/residue_range.hpp"

using namespace quillax;

// Codes compare as unsigned bytes: 0xe9 counts as 233 and follows z (122), where a signed char
// would make it negative and sort it first.
TEST(ResidueRange, InsertionCodesOrderAfterNoneWithNulAsNone) {
  struct Case {
    int number_a;
    char insertion_a;
    int number_b;
    char insertion_b;
    int sign;
  } cases[] = {
      {47, ' ', 47, 'A', -1}, {47, '\0', 47, 'A', -1}, {47, '\0', 47, ' ', 0},
      {47, 'B', 47, 'A', 1},  {46, 'Z', 47, ' ', -1},  {-3, ' ', -1, ' ', -1},
      {47, 'a', 47, 'Z', 1},  {47, '\xe9', 47, 'z', 1},
  };
  for (const Case& c : cases) {
    const int got = compare_residues(c.number_a, c.insertion_a, c.number_b, c.insertion_b);
    // Only the sign of the result matters, so it is folded to -1, 0 or 1: a difference of 5 gives
    // 1 - 0 = 1.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.number_a << c.insertion_a << " " << c.number_b
                                              << c.insertion_b;
  }
}

TEST(ResidueRange, RecordsInARangeByChainAsReadNumberAndInsertion) {
  PdbAtom atom{};
  atom.record_type = 1000;
  atom.chain = 'a';       // as a lookup makes it of a HETATM chain
  atom.file_chain = 'A';  // as read
  atom.residue_number = 47;
  atom.insertion = '\0';
  const ResidueId first{'A', 47, ' '}, last{'A', 56, ' '};
  EXPECT_TRUE(residue_in_range(&atom, first, last));
  atom.insertion = 'A';
  EXPECT_TRUE(residue_in_range(&atom, first, last));
  // The record is 47A by now, which lies before 47B, so an equal number alone does not put it in
  // the range.
  EXPECT_FALSE(residue_in_range(&atom, ResidueId{'A', 47, 'B'}, last));
  EXPECT_FALSE(residue_in_range(&atom, ResidueId{'a', 47, ' '}, last));
  // A record made without a chain as read goes by its chain.
  atom.file_chain = '\0';
  EXPECT_EQ(chain_as_read(&atom), 'a');
  EXPECT_TRUE(residue_in_range(&atom, ResidueId{'a', 40, ' '}, ResidueId{'a', 50, ' '}));
  // Other records, and atoms left out or unselected.
  EXPECT_TRUE(takes_part(&atom));
  atom.flags = ATOM_IGNORED;
  EXPECT_FALSE(takes_part(&atom));
  atom.flags = 0;
  atom.record_type = 3;
  EXPECT_FALSE(takes_part(&atom));
  // Residue 47A of chain a lies between 40 and 50, so only the record type can refuse it.
  EXPECT_FALSE(residue_in_range(&atom, ResidueId{'a', 40, ' '}, ResidueId{'a', 50, ' '}));
  EXPECT_FALSE(takes_part(nullptr));
}

TEST(ResidueRange, ChainsByFullNameOrByte) {
  StructureFile file{};
  char long_name[] = "AAA";
  char other[] = "XY";
  // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
  file.chain_names[static_cast<unsigned char>('A')] = long_name;  // the byte A stands for AAA
  file.chain_names[static_cast<unsigned char>('X')] = other;
  struct Case {
    const char* name;
    int chain;
  } cases[] = {
      {"AAA", 'A'}, {"XY", 'X'},  {"B", 'B'}, {"", ' '},
      {"A", -1},    // the byte of a longer name is no chain of its own
      {"X", -1},    {"ZZ", -1}, {"\xe9", 0xe9},
  };
  for (const Case& c : cases) EXPECT_EQ(find_chain(&file, c.name), c.chain) << c.name;
  // A chain the file holds atoms of.
  EXPECT_EQ(find_held_chain(&file, "B"), -1);
  PdbAtom atom{};
  atom.record_type = 1001;
  atom.file_chain = 'B';
  PdbAtom* records[] = {&atom};
  file.atoms = records;
  file.atom_count = 1;
  EXPECT_TRUE(has_chain(&file, 'B'));
  EXPECT_EQ(find_held_chain(&file, "B"), 'B');
  // AAA resolves to byte A, but the only atom is in chain B.
  EXPECT_EQ(find_held_chain(&file, "AAA"), -1);
  EXPECT_EQ(chain_name(&file, 'A'), "AAA");
  EXPECT_EQ(chain_name(&file, 'B'), "B");
  EXPECT_EQ(insertion_text(' '), "");
  EXPECT_EQ(insertion_text('\0'), "");
  EXPECT_EQ(insertion_text('A'), "A");
}
