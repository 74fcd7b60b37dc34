// The records a range index gives equal those of a pass over every record.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "analysis/helix_axis.hpp"
#include "analysis/helix_geometry.hpp"
#include "analysis/range_index.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"
#include "support/structures.hpp"

using namespace quillax;

namespace {

using test::read_path;

// The reference answer: one linear pass that tests every record with residue_in_range. Hits come
// out in file order, and a range that matches nothing gives an empty vector.
std::vector<PdbAtom*> scanned(const StructureFile* file, ResidueId first, ResidueId last) {
  std::vector<PdbAtom*> out;
  for (int i = 0; i < file->atom_count; ++i)
    if (residue_in_range(file->atoms[i], first, last)) out.push_back(file->atoms[i]);
  return out;
}

TEST(RangeIndex, RecordsOfARangeAreThoseOfAPassOverAllRecords) {
  // Insertion codes, a residue out of order, a HETATM of the chain (its
  // lookup chain in lower case), two chains with the same numbers.
  std::string text;
  int serial = 1;
  // Appends one fixed-column PDB record to text. The serial number doubles as the x coordinate, so
  // the third record lies at x = 3.000 and no two records share a position.
  auto line = [&](const char* record, char chain, int number, char insertion) {
    char buffer[100];
    std::snprintf(buffer, sizeof buffer, "%-6s%5d  CA  ALA %c%4d%c   %8.3f%8.3f%8.3f  1.00 20.00\n",
                  record, serial, chain, number, insertion, 1.0 * serial, 2.0, 3.0);
    ++serial;
    text += buffer;
  };
  // Residue 50 is written before 48, so a range from 47 to 48 has to take records from both sides
  // of one whose number lies outside it.
  for (char chain : {'A', 'B'}) {
    line("ATOM", chain, 46, ' ');
    line("ATOM", chain, 47, ' ');
    line("ATOM", chain, 47, 'A');
    line("ATOM", chain, 47, 'B');
    line("ATOM", chain, 50, ' ');
    line("ATOM", chain, 48, ' ');
    line("HETATM", chain, 49, ' ');
    line("ATOM", chain, 56, 'A');
  }
  // Repeats number 47 with insertion A after all of chain B, so the records naming chain A are not
  // one unbroken run.
  line("HETATM", 'A', 47, 'A');
  const std::string dir = test::make_temp_dir();
  const std::string path = dir + "/ranges.pdb";
  test::write_file(path, text);
  StructureFile* fixture = read_path(path);
  // The file goes first, because a directory can only be removed once it is empty.
  std::remove(path.c_str());
  std::remove(dir.c_str());
  ASSERT_NE(fixture, nullptr);
  StructureFile* lysozyme = read_path(test::source_path("tests/data/1hel.pdb"));
  ASSERT_NE(lysozyme, nullptr);

  // Besides ordinary ranges these include ends in reverse order (50 to 47), a chain that was never
  // written (C), numbers past the last residue, and 56 with a blank insertion where only 56A was
  // written.
  const struct {
    ResidueId first, last;
  } ranges[] = {
      {{'A', 47, ' '}, {'A', 47, 'B'}}, {{'A', 47, 'A'}, {'A', 48, ' '}}, {{'B', 46, ' '}, {'B', 56, 'A'}},
      {{'A', 49, ' '}, {'A', 49, ' '}}, {{'A', 50, ' '}, {'A', 47, ' '}}, {{'C', 1, ' '}, {'C', 99, ' '}},
      {{'A', -5, ' '}, {'A', 46, ' '}}, {{'A', 56, ' '}, {'A', 56, ' '}}, {{'B', 57, ' '}, {'B', 99, ' '}},
  };
  const RangeIndex index(fixture);
  // The vectors hold pointers, so equality demands the very same records in the same order, not
  // just equal contents.
  for (const auto& r : ranges)
    EXPECT_EQ(index.records(r.first, r.last), scanned(fixture, r.first, r.last))
        << r.first.chain << r.first.number << r.first.insertion << "-" << r.last.number << r.last.insertion;

  // Every helix and stretches of a real entry: the records, the axes and
  // the alpha carbons.
  const RangeIndex lysozyme_index(lysozyme);
  std::vector<std::pair<ResidueId, ResidueId>> stretches;
  for (int h = 0; h < lysozyme->helix_count; ++h) {
    const HelixRecord& r = lysozyme->helices[h];
    stretches.push_back({{r.first_chain, r.first_number, r.first_insertion}, {r.last_chain, r.last_number, r.last_insertion}});
  }
  // Starts run 1, 17, 33 up to 129 and each stretch spans 21 numbers, so neighbours overlap by
  // five: 1-21, then 17-37.
  for (int n = 1; n < 130; n += 16) stretches.push_back({{'A', n, ' '}, {'A', n + 20, ' '}});
  for (const auto& [first, last] : stretches) {
    EXPECT_EQ(lysozyme_index.records(first, last), scanned(lysozyme, first, last)) << first.number;
    HelixAxis with, without;
    test::capture_stderr([&] {
      EXPECT_TRUE(helix_axis(lysozyme, first, last, &with, AxisAtoms::CA, &lysozyme_index));
      EXPECT_TRUE(helix_axis(lysozyme, first, last, &without, AxisAtoms::CA));
    });
    EXPECT_EQ(with.atoms, without.atoms);
    // Compared exactly, without a tolerance: the index may change how atoms are found, but not the
    // resulting axis.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(with.n_tip[k], without.n_tip[k]);
    EXPECT_EQ(helix_carbons(lysozyme, first, last, &lysozyme_index).size(),
              helix_carbons(lysozyme, first, last).size());
  }
  free_file_records(fixture);
  free_file_records(lysozyme);
}

}  // namespace
