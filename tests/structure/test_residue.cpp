#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "structure/ResidueLinkUp.hpp"
#include "structure/read_residue.hpp"
#include "structure/residue.hpp"
#include "structure_builder.hpp"

using namespace quillax;
using test::make_atom;
using test::make_text_record;
using test::OwnedFile;

namespace {

ResidueType gly{0, 4, "GLY", nullptr};
ResidueType ala{1, 5, "ALA", nullptr};
ResidueType lys{19, 9, "LYS", nullptr};
ResidueType zn{20, 1, " ZN", nullptr};
ResidueType ace{21, 3, "ACE", nullptr};
ResidueType hoh{25, 1, "HOH", nullptr};

// Index: record
//  0 REMARK, 1 HETATM before every ATOM record: in no residue
//  2..7  A1 ALA (N CA CB C O, and a second CA)   8..10 A2 GLY with a REMARK
//  11..12 B1 LYS   13 A3 nucleotide (O5*)   14 blank-chain 7 (unknown type)
//  15 HOH after the last ATOM record
std::vector<PdbAtom*> mixed_records() {
  return {
      make_text_record(REMARK_RECORD, "REMARK   1 first\n"),
      make_atom(HETATM_RECORD, "ZN  ", " ZN", 'a', 100, ' ', &zn),
      make_atom(" N  ", "ALA", 'A', 1, ' ', &ala),
      make_atom(" CA ", "ALA", 'A', 1, ' ', &ala),
      make_atom(" CB ", "ALA", 'A', 1, ' ', &ala),
      make_atom(" C  ", "ALA", 'A', 1, ' ', &ala),
      make_atom(" O  ", "ALA", 'A', 1, ' ', &ala),
      make_atom(" CA ", "ALA", 'A', 1, ' ', &ala),
      make_atom(" N  ", "GLY", 'A', 2, ' ', &gly),
      make_atom(" CA ", "GLY", 'A', 2, ' ', &gly),
      make_text_record(REMARK_RECORD, "REMARK   2 middle\n"),
      make_atom(" N  ", "LYS", 'B', 1, ' ', &lys),
      make_atom(" CA ", "LYS", 'B', 1, ' ', &lys),
      make_atom(" O5*", " DA", 'A', 3, ' ', nullptr),
      make_atom(" N  ", "UNK", ' ', 7, ' ', nullptr),
      make_atom(HETATM_RECORD, " O  ", "HOH", 'w', 200, ' ', &hoh),
  };
}

struct Shape {
  char chain;
  int number;
  int first_atom;
  int end_atom;
};

std::vector<Shape> shapes(StructureFile* f) {
  std::vector<Shape> all;
  for (int c = 0; c < CHAIN_SLOTS; ++c)
    for (int k = 0; k < f->chain_residue_count[c]; ++k) {
      const FileResidue* r = f->chain_residues[c][k];
      EXPECT_EQ(r->chain_index, k);
      EXPECT_EQ(r->file, f);
      all.push_back({r->chain, r->number, r->first_atom, r->end_atom});
    }
  return all;
}

bool operator==(const Shape& a, const Shape& b) {
  return a.chain == b.chain && a.number == b.number && a.first_atom == b.first_atom &&
         a.end_atom == b.end_atom;
}

std::vector<int> visited_indices;
void record_index(PdbAtom*, void* value, int index) {
  EXPECT_EQ(value, &visited_indices);
  visited_indices.push_back(index);
}

std::vector<std::string> visited_residues;
void record_residue(FileResidue* r, void*) {
  char label[16];
  std::snprintf(label, sizeof label, "%c%d", r->chain, r->number);
  visited_residues.push_back(label);
}

}  // namespace

TEST(MakeResidues, GroupsAtomRecordsByChainInFileOrder) {
  OwnedFile f(mixed_records());
  EXPECT_EQ(make_residues(f), 0);
  EXPECT_EQ(f->residues_made, 1);
  // Chains by code: blank, A (both stretches, file order), B.
  const std::vector<Shape> expected = {
      {' ', 7, 14, 16}, {'A', 1, 2, 8}, {'A', 2, 8, 11}, {'A', 3, 13, 14}, {'B', 1, 11, 13}};
  EXPECT_EQ(shapes(f), expected);
  for (int c = 0; c < CHAIN_SLOTS; ++c)
    EXPECT_EQ(f->chain_residue_count[c] == 0, f->chain_residues[c] == nullptr) << c;
  EXPECT_EQ(f->protein_residue_count, 3);
  EXPECT_EQ(residue_count, 3);

  const FileResidue* a1 = f->chain_residues['A'][0];
  EXPECT_STREQ(a1->name, "ALA");
  EXPECT_EQ(a1->residue_type, &ala);
  EXPECT_EQ(a1->n, f->atoms[2]);
  EXPECT_EQ(a1->ca, f->atoms[7]);  // the later CA replaces the earlier one
  EXPECT_EQ(a1->cb, f->atoms[4]);
  EXPECT_EQ(a1->c, f->atoms[5]);
  EXPECT_EQ(a1->o, f->atoms[6]);
  const FileResidue* a3 = f->chain_residues['A'][2];
  EXPECT_EQ(a3->ca, f->atoms[13]);  // O5* stands in for CA
  EXPECT_EQ(a3->n, nullptr);
  EXPECT_EQ(f->chain_residues['B'][0]->o, nullptr);
  // HETATM chains never start residues.
  EXPECT_EQ(f->chain_residues['a'], nullptr);
  EXPECT_EQ(f->chain_residues['w'], nullptr);
}

TEST(MakeResidues, EmptyAndAtomlessStructuresHaveNoResidues) {
  OwnedFile empty(std::vector<PdbAtom*>{});
  OwnedFile hetero({make_atom(HETATM_RECORD, " O  ", "HOH", 'A', 1, ' ', &hoh),
                    make_text_record(REMARK_RECORD, "REMARK\n")});
  for (StructureFile* f : {empty.file, hetero.file}) {
    EXPECT_EQ(make_residues(f), 0);
    EXPECT_EQ(f->residues_made, 1);
    EXPECT_TRUE(shapes(f).empty());
    EXPECT_EQ(residue_by_number(f, 1, 'A', ' '), nullptr);
  }
}

TEST(MakeResidues, ChainLongerThanTheInitialRoomGrows) {
  std::vector<PdbAtom*> records;
  for (int k = 0; k < 6000; ++k) {
    records.push_back(make_atom(" N  ", "GLY", 'A', k, ' ', &gly));
    records.push_back(make_atom(" CA ", "GLY", 'A', k, ' ', &gly));
  }
  records.push_back(make_atom(" CA ", "LYS", 'B', 1, ' ', &lys));
  OwnedFile f(records);
  make_residues(f);
  ASSERT_EQ(f->chain_residue_count['A'], 6000);
  EXPECT_EQ(f->chain_residue_count['B'], 1);
  EXPECT_EQ(f->protein_residue_count, 6001);
  for (int k = 0; k < 6000; ++k) {
    const FileResidue* r = residue_by_number(f, k, 'A', ' ');
    ASSERT_NE(r, nullptr) << k;
    EXPECT_EQ(r->number, k);
    EXPECT_EQ(r->chain_index, k);
    EXPECT_EQ(r->first_atom, 2 * k);
    EXPECT_EQ(r->ca, f->atoms[2 * k + 1]);
  }
  EXPECT_EQ(f->chain_residues['A'][5999]->end_atom, 12000);
  EXPECT_EQ(next_residue(f->chain_residues['A'][5999]), nullptr);
}

TEST(MakeResidues, ChainBytesAboveAsciiHaveTheirOwnSlots) {
  const char high = static_cast<char>(0xE9);
  OwnedFile f(
      {make_atom(" CA ", "GLY", 'B', 1, ' ', &gly), make_atom(" CA ", "GLY", high, 4, ' ', &gly),
       make_atom(" CA ", "GLY", 'A', 2, ' ', &gly), make_atom(" CA ", "GLY", ' ', 3, ' ', &gly)});
  // Unsigned and signed-char forms of the same byte both find the residue.
  FileResidue* r = residue_by_number(f, 4, 0xE9, ' ');
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r, f->chain_residues[0xE9][0]);
  EXPECT_EQ(residue_by_number(f, 4, -23, ' '), r);
  EXPECT_EQ(find_atom_residue(f, f->atoms[1]), r);
  EXPECT_EQ(next_residue(r), nullptr);
  // The traversal runs by slot: blank, A, B, then the high byte.
  visited_residues.clear();
  EXPECT_EQ(traverse_file_residues(f, record_residue, nullptr), 0);
  EXPECT_EQ(visited_residues,
            (std::vector<std::string>{" 3", "A2", "B1", std::string(1, high) + "4"}));
}

TEST(MakeResidues, RebuildingDropsLinksToTheOldResidues) {
  OwnedFile f(mixed_records());
  make_residues(f);
  LinkUp_Residues_Atoms(f);
  ASSERT_NE(f->atoms[3]->residue, nullptr);
  make_residues(f);  // a second build releases the first one's residues
  EXPECT_EQ(f->LinkUpResiduesFlag, 0);
  EXPECT_EQ(f->first_residue, nullptr);
  for (int i = 0; i < f->atom_count; ++i) EXPECT_EQ(f->atoms[i]->residue, nullptr) << i;
  EXPECT_EQ(shapes(f).size(), 5u);
  LinkUp_Residues_Atoms(f);
  EXPECT_EQ(f->atoms[3]->residue, f->chain_residues['A'][0]);

  // Released residues leave nothing behind; the next lookup builds them again.
  free_file_residues(f);
  EXPECT_EQ(f->residues_made, 0);
  EXPECT_EQ(f->atoms[3]->residue, nullptr);
  EXPECT_TRUE(shapes(f).empty());
  const FileResidue* a2 = residue_by_number(f, 2, 'A', ' ');
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(a2, f->chain_residues['A'][1]);
}

TEST(ResidueByNumber, FindsByNumberChainAndInsertionExactly) {
  // A 5, A 6, A 5 again; blank chain numbered from 0; C numbered from 1
  // with an inserted 2A.
  OwnedFile f({make_atom(" CA ", "GLY", 'A', 5), make_atom(" CA ", "GLY", 'A', 6),
               make_atom(" CA ", "GLY", 'A', 5), make_atom(" CA ", "GLY", ' ', 0),
               make_atom(" CA ", "GLY", ' ', 1), make_atom(" CA ", "GLY", ' ', 2),
               make_atom(" CA ", "GLY", 'C', 1), make_atom(" CA ", "GLY", 'C', 2),
               make_atom(" CA ", "GLY", 'C', 2, 'A'), make_atom(" CA ", "GLY", 'C', 3)});
  struct Case {
    int number, chain, insertion;
    int atom;  // index of the residue's first atom, -1 for none
  };
  const Case cases[] = {
      {5, 'A', ' ', 0},  {6, 'A', ' ', 1},  {0, ' ', ' ', 3},   {1, 0, ' ', 4},
      {2, ' ', ' ', 5},  {1, 'C', ' ', 6},  {2, 'C', ' ', 7},   {2, 'C', 'A', 8},
      {3, 'C', ' ', 9},  {2, 'C', 0, -1},   {2, 'C', 'B', -1},  {5, 'a', ' ', -1},
      {5, 'Z', ' ', -1}, {5, 300, ' ', -1}, {5, -300, ' ', -1}, {-1, 'A', ' ', -1},
      {7, 'A', ' ', -1}, {2, 'C', 999, -1},
  };
  for (const Case& c : cases) {
    const FileResidue* r = residue_by_number(f, c.number, c.chain, c.insertion);
    if (c.atom < 0) {
      EXPECT_EQ(r, nullptr) << c.number << " " << c.chain << " " << c.insertion;
    } else {
      ASSERT_NE(r, nullptr) << c.number << " " << c.chain << " " << c.insertion;
      EXPECT_EQ(r->first_atom, c.atom) << c.number << " " << c.chain << " " << c.insertion;
    }
  }
  EXPECT_EQ(f->chain_residue_count['A'], 3);  // the two 5s are separate residues
}

// The answer the Part's lookup gives: the position shortcut, then the first
// residue of the chain in array order.
const FileResidue* scanned_residue(const StructureFile* f, int number, int chain, int insertion) {
  FileResidue* const* array = f->chain_residues[chain];
  const int count = f->chain_residue_count[chain];
  if (array == nullptr) return nullptr;
  if (number >= 0 && number < count && array[number]->number == number &&
      array[number]->insertion == insertion)
    return array[number];
  for (int k = 0; k < count; ++k)
    if (array[k]->number == number && array[k]->insertion == insertion) return array[k];
  return nullptr;
}

TEST(ResidueByNumber, RecurringChainsGiveTheScansAnswer) {
  // Chain A in four stretches: 1..300, 300..600 (numbers equal to their
  // positions: the shortcut finds them), 1000..1300 with insertion codes,
  // and 1..50 again; chain B between them.
  std::vector<PdbAtom*> records;
  for (int k = 1; k <= 300; ++k) records.push_back(make_atom(" CA ", "GLY", 'A', k));
  records.push_back(make_atom(" CA ", "GLY", 'B', 7));
  for (int k = 300; k <= 600; ++k) records.push_back(make_atom(" CA ", "GLY", 'A', k));
  for (int k = 1000; k <= 1300; ++k)
    records.push_back(make_atom(" CA ", "GLY", 'A', k, k % 3 == 0 ? 'A' : ' '));
  for (int k = 1; k <= 50; ++k) records.push_back(make_atom(" CA ", "GLY", 'A', k));
  OwnedFile f(records);
  auto check_all = [&](const char* when) {
    for (int number = -3; number <= 1305; ++number)
      for (int insertion : {' ', 'A', 'B'})
        for (int chain : {'A', 'B'})
          ASSERT_EQ(residue_by_number(f, number, chain, insertion),
                    scanned_residue(f, number, chain, insertion))
              << when << ": " << number << " " << static_cast<char>(chain) << " "
              << static_cast<char>(insertion);
  };
  check_all("as built");
  EXPECT_EQ(residue_by_number(f, 5, 'A', ' '), f->chain_residues['A'][4]);  // the first 5
  EXPECT_EQ(residue_by_number(f, 300, 'A', ' '), f->chain_residues['A'][300]);  // the shortcut
  EXPECT_EQ(residue_by_number(f, 299, 'A', ' '), f->chain_residues['A'][298]);

  // A caller that shortens a chain or gives it another array is answered
  // from the lists as they are now.
  f->chain_residue_count['A'] = 400;
  check_all("shortened");
  std::vector<FileResidue*> reversed(f->chain_residues['A'], f->chain_residues['A'] + 400);
  std::reverse(reversed.begin(), reversed.end());
  FileResidue** own = f->chain_residues['A'];
  f->chain_residues['A'] = reversed.data();
  check_all("reversed");
  f->chain_residues['A'] = own;
  f->chain_residue_count['A'] = 952;
  check_all("restored");
}

// The batch lookup answers every key as residue_by_number does: repeated
// numbers in a recurring chain, insertion codes, keys of no residue, chain 0,
// bytes above 127 and codes that are no byte.
TEST(ResidueByNumber, BatchGivesTheSameAnswersWithoutTheIndex) {
  std::vector<PdbAtom*> records;
  for (int k = 1; k <= 300; ++k) records.push_back(make_atom(" CA ", "GLY", 'A', k));
  records.push_back(make_atom(" CA ", "GLY", ' ', 3));
  records.push_back(make_atom(" CA ", "GLY", '\xE9', 8));
  for (int k = 300; k <= 400; ++k) records.push_back(make_atom(" CA ", "GLY", 'A', k, k % 3 == 0 ? 'A' : ' '));
  for (int k = 1; k <= 50; ++k) records.push_back(make_atom(" CA ", "GLY", 'A', k));
  OwnedFile f(records);
  std::vector<ResidueKey> keys;
  for (int number = -2; number <= 402; ++number)
    for (int insertion : {' ', 'A'})
      for (int chain : {int{'A'}, int{'B'}, 0, 0xE9, -23, 300}) keys.push_back({number, chain, insertion});
  keys.push_back(keys[10]);  // a key asked twice
  std::vector<FileResidue*> found(keys.size(), nullptr);
  residues_by_number(f, keys.data(), static_cast<int>(keys.size()), found.data());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    SCOPED_TRACE(std::to_string(keys[k].number) + " " + std::to_string(keys[k].chain));
    EXPECT_EQ(found[k], residue_by_number(f, keys[k].number, keys[k].chain, keys[k].insertion));
  }
}

TEST(FindAtom, ComparesFourCharacterKeys) {
  OwnedFile f({make_atom(" N  ", "CYS", 'A', 1), make_atom(" SG ", "CYS", 'A', 1),
               make_atom("CA  ", "CYS", 'A', 1), make_atom("CEH2", "CYS", 'A', 1),
               make_text_record(REMARK_RECORD, "REMARK\n"),
               make_atom(HETATM_RECORD, " O  ", "HOH", 'w', 9)});
  FileResidue* r = residue_by_number(f, 1, 'A', ' ');
  ASSERT_NE(r, nullptr);
  struct Case {
    const char* name;
    int index;  // -1 for none
  };
  const Case cases[] = {
      {"SG", 1},   {"N", 0},     {"N  ", 0}, {"CA", -1}, {"CA  ", 2},
      {"CEH2", 3}, {"CEH2X", 3}, {"O", 5},   {"", -1},   {"SGX", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_atom_in_residue(r, c.name), c.index < 0 ? nullptr : f->atoms[c.index])
        << "[" << c.name << "]";

  // An atom of another structure, its 4-character name unterminated.
  OwnedFile other({make_atom("CEH2", "CYS", 'A', 1), make_atom("CEH2", "CYS", 'B', 1),
                   make_atom(" SG ", "CYS", 'A', 1, 'X')});
  EXPECT_EQ(find_atom(f, other->atoms[0]), f->atoms[3]);
  EXPECT_EQ(find_atom_residue(f, other->atoms[0]), r);
  EXPECT_EQ(find_atom(f, other->atoms[1]), nullptr);
  EXPECT_EQ(find_atom(f, other->atoms[2]), nullptr);
  EXPECT_EQ(find_atom_residue(f, other->atoms[2]), nullptr);
}

TEST(ResidueTraversals, AtomRangeNextResidueAndProteinFilter) {
  OwnedFile f(mixed_records());
  // Unbuilt residues are built by the traversal itself.
  visited_residues.clear();
  EXPECT_EQ(traverse_file_protein_residues(f, record_residue, nullptr), 0);
  EXPECT_EQ(f->residues_made, 1);
  EXPECT_EQ(visited_residues, (std::vector<std::string>{"A1", "A2", "B1"}));

  FileResidue* a1 = f->chain_residues['A'][0];
  EXPECT_EQ(next_residue(a1), f->chain_residues['A'][1]);
  EXPECT_EQ(next_residue(f->chain_residues['A'][1]), f->chain_residues['A'][2]);
  EXPECT_EQ(next_residue(f->chain_residues['A'][2]),
            nullptr);  // B is another chain

  // Every record of the range is visited, kept text included; flag 1 skips.
  FileResidue* a2 = f->chain_residues['A'][1];
  f->atoms[9]->flags |= ATOM_IGNORED;
  visited_indices.clear();
  traverse_residue_atoms(a2, record_index, &visited_indices);
  EXPECT_EQ(visited_indices, (std::vector<int>{8, 10}));
  // The water after the last ATOM record belongs to the last residue.
  FileResidue* last = f->chain_residues[' '][0];
  visited_indices.clear();
  traverse_residue_atoms(last, record_index, &visited_indices);
  EXPECT_EQ(visited_indices, (std::vector<int>{14, 15}));
  EXPECT_EQ(find_atom_in_residue(last, "O"), f->atoms[15]);
}

TEST(ResidueTraversals, ProteinResiduesTakeTypesUpToTwenty) {
  ResidueType odd{-1, 1, "ODD", nullptr};
  OwnedFile f(
      {make_atom(" CA ", "GLY", 'A', 1, ' ', &gly), make_atom(" CA ", "LYS", 'A', 2, ' ', &lys),
       make_atom("ZN  ", " ZN", 'A', 3, ' ', &zn), make_atom(" C  ", "ACE", 'A', 4, ' ', &ace),
       make_atom(" O  ", "HOH", 'A', 5, ' ', &hoh), make_atom(" X  ", "ODD", 'A', 6, ' ', &odd),
       make_atom(" X  ", "UNK", 'A', 7, ' ', nullptr)});
  visited_residues.clear();
  traverse_file_protein_residues(f, record_residue, nullptr);
  EXPECT_EQ(visited_residues, (std::vector<std::string>{"A1", "A2", "A3"}));
  EXPECT_EQ(f->protein_residue_count, 2);  // the count stops at 19
}
