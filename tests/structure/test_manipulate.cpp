/*
 * Checks who owns the records of a structure when structures are released or merged, and which
 * records the traversals hand to their callbacks. A plain merge shares the records of its inputs,
 * which stay valid; a purging merge consumes the inputs and passes each record on once. The
 * callbacks append to the globals visited and pairs, so these are cleared before each traversal.
 * They also rely on each record's index matching its position, which link-up or number_records has
 * to set first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/ResidueLinkUp.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_residue.hpp"
#include "structure/residue.hpp"
#include "structure_builder.hpp"

using namespace quillax;
using test::make_atom;
using test::make_text_record;
using test::OwnedFile;

namespace {

// A structure as the reader leaves it: residues built and linked, a name and
// a header of its own.
StructureFile* linked(const std::vector<PdbAtom*>& records) {
  StructureFile* f = test::make_file(records);
  // Heap copies, because release_shared passes both to free, which would be wrong for literals.
  f->file_name = new_string("x.pdb");
  f->header = new_string("HEADER    TEST\n");
  make_residues(f);
  LinkUp_Residues_Atoms(f);
  return f;
}

// Releases a structure but not its records (shared with another one).
void release_shared(StructureFile* f) {
  // The structure itself goes last, since the lines before it still read its fields. Using
  // free_file_records here instead would release records that another structure still uses.
  free_file_residues(f);
  std::free(f->atoms);
  std::free(f->file_name);
  std::free(f->header);
  std::free(f);
}

// Copies the pointers only, so comparing two of these lists tests that the records are the same
// objects in the same order.
std::vector<PdbAtom*> records_of(const StructureFile* f) {
  return std::vector<PdbAtom*>(f->atoms, f->atoms + f->atom_count);
}

std::vector<std::pair<int, int>> pairs;
// The later atom of the pair comes first in the arguments, and the index passed is that of the
// later atom. The stored pair keeps this order, so {3, 1} means atom 3 visited with the earlier
// atom 1.
void record_pair(PdbAtom* second, PdbAtom* first, int index) {
  EXPECT_EQ(second->index, index);
  pairs.emplace_back(index, first->index);
}
int only_index_3(PdbAtom* atom) { return atom->index == 3; }

std::vector<int> visited;
// The tests pass the address of visited as the value, which shows that it reaches the callback
// unchanged. The index is the position among all records, not a count of atoms.
void record_visit(PdbAtom* atom, void* value, int index) {
  EXPECT_EQ(value, &visited);
  EXPECT_EQ(atom->index, index);
  visited.push_back(index);
}
// Gets no index argument and reads the record's own, so the records must be numbered beforehand,
// text lines included.
void record_any(PdbAtom* record, void* value) {
  EXPECT_EQ(value, &visited);
  visited.push_back(record->index);
}

// The dictionaries are read once per process.
void initialize_once() {
  // The comma expression runs default_initialization when the static is first initialized and
  // gives true; later calls skip it.
  static const bool done = (default_initialization(), true);
  (void)done;
}

// Sets every record's index to its position, as link-up would.
void number_records(StructureFile* f) {
  for (int i = 0; i < f->atom_count; ++i) f->atoms[i]->index = i;
}

}  // namespace

TEST(RecordRelease, ReleasesOwnedDefinitionsAndTextsOnly) {
  // Both release functions have to accept null.
  free_atom_record(nullptr);
  free_file_records(nullptr);
  static AtomDef shared_def{};
  PdbAtom* owning = make_atom(" CA ", "ALA", 'A', 1);
  owning->atom_def = static_cast<AtomDef*>(std::calloc(1, sizeof(AtomDef)));
  // A second flag is set along with ownership, so the release must test the one bit and not
  // compare the whole value.
  owning->flags = ATOM_OWNS_DEF | ATOM_IGNORED;
  PdbAtom* borrowing = make_atom(" CB ", "ALA", 'A', 1);
  borrowing->atom_def = &shared_def;  // the dictionary's: never released
  // Leak checking of the sanitized build shows that all of it is released.
  StructureFile* f = linked({owning, borrowing, make_text_record(REMARK_RECORD, "REMARK\n")});
  free_file_records(f);
}

TEST(Merge, SharesTheRecordsOfBothInOrder) {
  OwnedFile first({make_atom(" N  ", "ALA", 'A', 1), make_text_record(REMARK_RECORD, "R\n"),
                   make_atom(" CA ", "ALA", 'A', 1)});
  OwnedFile second({make_atom(" N  ", "GLY", 'A', 2), make_atom(" CA ", "GLY", 'B', 1)});
  make_residues(first);
  LinkUp_Residues_Atoms(first);
  // Saved before the merge, to check afterwards that building residues for the merged structure
  // did not redirect the link of a shared record.
  FileResidue* first_a1 = first->chain_residues['A'][0];

  StructureFile* m = merge_file_records(first, second);
  std::vector<PdbAtom*> expected = records_of(first);
  for (PdbAtom* r : records_of(second)) expected.push_back(r);
  EXPECT_EQ(records_of(m), expected);
  EXPECT_EQ(m->file_name, nullptr);
  EXPECT_EQ(m->header, nullptr);
  EXPECT_EQ(m->residues_made, 0);
  EXPECT_EQ(m->LinkUpResiduesFlag, 0);

  // The merged structure builds residues of its own on first use.
  const FileResidue* a2 = residue_by_number(m, 2, 'A', ' ');
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(a2->file, m);
  // The first structure supplies records 0 to 2, so GLY 2 starts at 3. Chain A then has two
  // residues, ALA 1 and GLY 2, while the last record goes to chain B.
  EXPECT_EQ(a2->first_atom, 3);
  EXPECT_EQ(m->chain_residue_count['A'], 2);
  // first and second still own these records, so only what belongs to the merged structure itself
  // may be released.
  release_shared(m);
  // The first structure's links are its own and survive.
  EXPECT_EQ(first->atoms[2]->residue, first_a1);

  // Two null inputs give an empty structure, not null.
  StructureFile* empty = merge_file_records(nullptr, nullptr);
  EXPECT_EQ(empty->atom_count, 0);
  release_shared(empty);
}

TEST(Merge, PurgeHandsEveryRecordToTheResultOnce) {
  StructureFile* first = linked({make_atom(" N  ", "ALA", 'A', 1), make_atom(" CA ", "ALA", 'A', 1),
                                 make_text_record(REMARK_RECORD, "R\n")});
  StructureFile* second =
      linked({make_atom(" N  ", "GLY", 'A', 2), make_atom(" CA ", "GLY", 'A', 2)});
  // Taken before the purge, because first and second must not be used after it.
  std::vector<PdbAtom*> expected = records_of(first);
  for (PdbAtom* r : records_of(second)) expected.push_back(r);

  StructureFile* m = merge_files_and_purge(first, second);
  EXPECT_EQ(records_of(m), expected);
  // The inputs' residues are gone: no record may still point at them.
  for (int i = 0; i < m->atom_count; ++i) EXPECT_EQ(m->atoms[i]->residue, nullptr) << i;
  EXPECT_EQ(residue_by_number(m, 2, 'A', ' ')->first_atom, 3);

  // One structure given twice, and inputs that share records.
  StructureFile* again = merge_files_and_purge(m, m);
  // The same structure on both sides still gives five records, not ten; a record listed twice
  // would later be released twice.
  EXPECT_EQ(records_of(again), expected);
  StructureFile* extra = linked({make_atom(" CA ", "LYS", 'C', 1)});
  StructureFile* shared = merge_file_records(extra, again);
  // shared holds the record of extra followed by the five of again. Merging it with again adds
  // nothing new, so six records remain, with that of extra in front.
  StructureFile* all = merge_files_and_purge(shared, again);
  expected.insert(expected.begin(), extra->atoms[0]);
  EXPECT_EQ(records_of(all), expected);
  release_shared(extra);  // its record now belongs to the result
  free_file_records(all);
}

TEST(RecordTraversals, VisitRecordsAtomsAndAtomsFromAStart) {
  PdbAtom* flagged = make_atom(" CB ", "ALA", 'A', 1);
  // Neither flag hides an atom from these traversals: index 3 is expected in the results.
  flagged->flags = ATOM_IGNORED | ATOM_UNSELECTED;
  OwnedFile f({make_atom(" N  ", "ALA", 'A', 1), make_text_record(REMARK_RECORD, "R\n"),
               make_atom(HETATM_RECORD, " O  ", "HOH", 'w', 5), flagged,
               make_atom(" N  ", "GLY", 'A', 2)});
  number_records(f);
  struct Case {
    int start;
    std::vector<int> indices;
  };
  // The start is a record position, not an atom count. Starting at 0 skips the text line at 1, a
  // start of 5 is just past the end and visits nothing, and a negative start acts like 0.
  const Case cases[] = {{0, {0, 2, 3, 4}}, {2, {2, 3, 4}}, {4, {4}}, {5, {}}, {-3, {0, 2, 3, 4}}};
  for (const Case& c : cases) {
    visited.clear();
    traverse_part_file_atoms(f, record_visit, &visited, c.start);
    EXPECT_EQ(visited, c.indices) << c.start;
  }
  visited.clear();
  traverse_file_atom_records(f, record_visit, &visited);
  EXPECT_EQ(visited, (std::vector<int>{0, 2, 3, 4}));
  visited.clear();
  traverse_all_file_records(f, record_any, &visited);
  // Only this traversal includes the text line at 1.
  EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(RecordTraversals, PairsTakeTheEarlierAtomFirst) {
  OwnedFile f({make_atom(" N  ", "ALA", 'A', 1), make_atom(" CA ", "ALA", 'A', 1),
               make_text_record(REMARK_RECORD, "R\n"), make_atom(" C  ", "ALA", 'A', 1),
               make_atom(" O  ", "ALA", 'A', 1)});
  number_records(f);
  using P = std::vector<std::pair<int, int>>;
  pairs.clear();
  traverse_all_atom_pairs(f, record_pair);
  // The earlier atom is held while the later ones run past it. Four atoms give six pairs, and the
  // text line at 2 is in none of them.
  EXPECT_EQ(pairs, (P{{1, 0}, {3, 0}, {4, 0}, {3, 1}, {4, 1}, {4, 3}}));
  pairs.clear();
  traverse_atom_pairs(f, record_pair,
                      only_index_3);  // the filter tests the first atom
  // Only atom 4 follows atom 3, which leaves one pair. A filter on the later atom would have given
  // {3, 0} and {3, 1} instead.
  EXPECT_EQ(pairs, (P{{4, 3}}));
}

TEST(RecordTraversals, ProteinAndWaterAtoms) {
  // The dictionary has to be loaded before any find_residue_type call below.
  initialize_once();
  auto type = [](const char* name) { return find_residue_type(name); };
  ASSERT_NE(type("ZN "), nullptr);
  // Makes sure the dictionary still gives zinc the number 20, on which its exclusion from the
  // protein atoms further down rests.
  ASSERT_EQ(type("ZN ")->type_number, 20);
  PdbAtom* odd = make_atom(" N  ", "QQQ", 'A', 9);
  // Both traversals must pass over an atom without a residue type instead of reading through the
  // null pointer.
  odd->residue_type = nullptr;  // not in the dictionary
  OwnedFile f({make_atom(" CA ", "ALA", 'A', 1, ' ', type("ALA")),
               make_atom(" CA ", "LYS", 'A', 2, ' ', type("LYS")),
               make_atom("ZN  ", "ZN ", 'A', 3, ' ', type("ZN ")),
               make_atom(HETATM_RECORD, " O  ", "HOH", 'w', 4, ' ', type("HOH")),
               make_atom(HETATM_RECORD, " O  ", "WAT", 'w', 5, ' ', type("WAT")),
               make_atom(HETATM_RECORD, " O  ", "DOD", 'w', 6, ' ', type("DOD")), odd,
               make_text_record(REMARK_RECORD, "R\n")});
  number_records(f);
  // A kept text line is no atom even when its residue type field is set.
  f->atoms[7]->residue_type = type("ALA");
  visited.clear();
  traverse_file_protein_atoms(f, record_visit, &visited);
  EXPECT_EQ(visited, (std::vector<int>{0, 1}));  // ZN (type 20) is not protein here
  visited.clear();
  traverse_file_water_atoms(f, record_visit, &visited);
  // All three water names count: HOH, WAT and DOD.
  EXPECT_EQ(visited, (std::vector<int>{3, 4, 5}));
}

namespace {

// A callback is not given the structure, so the outer one finds it here; the test must set this
// before it starts the traversal.
StructureFile* nested_file = nullptr;
std::vector<std::pair<int, void*>> nested_calls;
int inner_value = 0;
void inner_visit(PdbAtom*, void* value, int index) { nested_calls.emplace_back(index, value); }
void outer_visit(PdbAtom*, void* value, int index) {
  nested_calls.emplace_back(index, value);
  // The inner traversal starts once, at the first atom, and uses a callback that does not nest
  // further.
  if (index == 0) traverse_file_protein_atoms(nested_file, inner_visit, &inner_value);
}

}  // namespace

TEST(RecordTraversals, NestedProteinTraversalKeepsTheOuterValue) {
  initialize_once();
  ResidueType* ala = find_residue_type("ALA");
  OwnedFile f(
      {make_atom(" N  ", "ALA", 'A', 1, ' ', ala), make_atom(" CA ", "ALA", 'A', 1, ' ', ala)});
  nested_file = f;
  int outer_value = 0;
  nested_calls.clear();
  traverse_file_protein_atoms(f, outer_visit, &outer_value);
  using C = std::vector<std::pair<int, void*>>;
  // The outer visit of atom 0 comes first, then the full inner run over 0 and 1, then the outer
  // visit of atom 1. If the traversal kept its value in shared storage, that last entry would hold
  // the address of inner_value.
  EXPECT_EQ(nested_calls,
            (C{{0, &outer_value}, {0, &inner_value}, {1, &inner_value}, {1, &outer_value}}));
}
