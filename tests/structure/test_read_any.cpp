// The format check of the structure reads: a PDB stream that begins like
// mmCIF loses nothing to it, however often it is asked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_any.hpp"
#include "structure/read_mmcif.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"

using namespace quillax;

namespace {

TEST(ReadAny, AFormatCheckLosesNothingOfAPdbStream) {
  if (dumm_residue == nullptr) default_initialization();
  const struct {
    const char* first;  // the lines before the atom
    const char* kept;   // the record they give (lines of 5 characters or fewer give none)
  } cases[] = {
      {"DATABASE entry\n", "DATABASE entry\n"},
      {"\n  # data_ in a comment\n", "  # data_ in a comment\n"},
      {"d\n", nullptr},
  };
  for (const auto& c : cases) {
    const char* first = c.first;
    const std::string text = std::string(first) +
                             "ATOM      1  CA  ALA A   1       1.000   2.000   3.000  1.00  0.00\n";
    FILE* stream = memory_stream(text.c_str());
    EXPECT_FALSE(mmcif_stream(stream)) << first;
    EXPECT_FALSE(mmcif_stream(stream)) << first;
    StructureFile* file = read_pdb_file(stream, READ_KEEP_OTHER_RECORDS);
    std::fclose(stream);
    std::free(file_header);
    file_header = nullptr;
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->atom_count, c.kept != nullptr ? 2 : 1) << first;
    const PdbAtom* atom = file->atoms[file->atom_count - 1];
    EXPECT_EQ(atom->record_type, ATOM_RECORD) << first;
    EXPECT_EQ(atom->serial, 1) << first;
    EXPECT_EQ(atom->z, 3.0) << first;
    if (c.kept != nullptr) {
      EXPECT_STREQ(file->atoms[0]->text, c.kept) << first;
    }
    free_file_records(file);
  }
  forget_mmcif_stream();
}

}  // namespace
