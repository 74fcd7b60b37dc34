// Atom records keep the element columns (77-78) as read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/manipulate.hpp"
#include "structure/readpdb.hpp"

using namespace quillax;

namespace {

// Reads one line through read_record and returns the two element characters of its atom, to show
// that they are kept unchanged, case and blanks included. A record from new_atom_record holds two
// NUL bytes there instead.
std::string element_of(const std::string& line, int options = READ_KEEP_HYDROGENS) {
  default_initialization();
  FILE* stream = stream_from_string(line.c_str());
  // Clears global reading state, so that each call starts alike.
  current_file = nullptr;
  action_flag = 0;
  PdbAtom* atom = read_record(stream, options);
  std::fclose(stream);
  if (atom == nullptr) return "(none)";
  // The length is given because element has no terminator.
  std::string element(atom->element, 2);
  free_atom_record(atom);
  return element;
}

}  // namespace

TEST(RecordElement, ColumnsSeventySevenAndSeventyEightAsRead) {
  // Ends at column 76, so added text starts at column 77.
  const std::string base =
      "HETATM  700 ZN    ZN A 201      20.000 110.000  10.000  1.00 20.00          ";
  EXPECT_EQ(element_of(base + "ZN\n"), "ZN");
  EXPECT_EQ(element_of(base + " N\n"), " N");
  EXPECT_EQ(element_of(base + "Zn\r\n"), "Zn");
  // A line that ends before or within the columns reads blanks there.
  EXPECT_EQ(element_of(base.substr(0, 66) + "\n"), "  ");
  EXPECT_EQ(element_of(base + "C\n"), "C ");
}

TEST(RecordElement, RecordsBuiltInMemoryHaveNone) {
  PdbAtom* atom = new_atom_record();
  EXPECT_EQ(atom->element[0], '\0');
  EXPECT_EQ(atom->element[1], '\0');
  free_atom_record(atom);
}
