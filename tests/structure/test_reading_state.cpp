// Reading state between reads: put back after a fatal report, and carried
// from model to model by ModelReader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/fatal_report.hpp"
#include "common/message_capture.hpp"
#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_residue.hpp"
#include "structure/reading_state.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

class ReadingState : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dumm_residue == nullptr) default_initialization();
  }
};

std::string atom_line(int serial, int residue) {
  char line[96];
  std::snprintf(line, sizeof line, "ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00 20.00\n",
                serial, residue, serial * 1.0, 2.0, 3.0);
  return line;
}

struct Model {
  int label;
  int atoms;
};

// Every model of a text as ModelReader gives it, and the helix records.
std::vector<Model> models_of(const std::string& text, std::size_t* helix_count = nullptr) {
  std::vector<Model> out;
  FILE* stream = memory_stream(text.c_str());
  const MessageCapture quiet;
  {
    ModelReader models(stream, 0);
    while (StructureFile* file = models.next()) {
      out.push_back({models.label(), file->atom_count});
      free_file_records(file);
    }
    if (helix_count != nullptr) *helix_count = models.helices().size();
  }
  std::fclose(stream);
  return out;
}

}  // namespace

TEST_F(ReadingState, AModelIsAReadWithAtoms) {
  const std::string helix = "HELIX    1   1 ALA A    1  ALA A    2  1\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<int, int>> models;  // label, atoms
  } cases[] = {
      {"no MODEL records", helix + atom_line(1, 1) + atom_line(2, 2), {{1, 2}}},
      {"numbered models, the rest after ENDMDL",
       helix + "MODEL        3\n" + atom_line(1, 1) + "ENDMDL\nMODEL        7\n" + atom_line(2, 1) +
           atom_line(3, 2) + "ENDMDL\nEND\n",
       {{3, 1}, {7, 2}}},
      {"ENDMDL without MODEL: places", atom_line(1, 1) + "ENDMDL\n" + atom_line(2, 1) + "ENDMDL\n",
       {{1, 1}, {2, 1}}},
      {"an empty model is skipped", "MODEL        1\nENDMDL\nMODEL        2\n" + atom_line(1, 1) + "ENDMDL\n",
       {{2, 1}}},
      // The only read of a file without models, even without atoms.
      {"empty text", "", {{1, 0}}},
  };
  for (const Case& c : cases) {
    std::size_t helices = 0;
    const std::vector<Model> got = models_of(c.text, &helices);
    ASSERT_EQ(got.size(), c.models.size()) << c.name;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].label, c.models[k].first) << c.name;
      EXPECT_EQ(got[k].atoms, c.models[k].second) << c.name;
    }
    EXPECT_EQ(helices, c.text.rfind("HELIX", 0) == 0 ? 1u : 0u) << c.name;
  }
}

TEST_F(ReadingState, ModelsOfTwoStreamsReadOneAfterTheOther) {
  const std::string path = test::source_path("tests/data/helix-models.pdb");
  for (int round = 0; round < 2; ++round) {
    const std::vector<Model> got = models_of(test::read_file(path));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].label, 1);
    EXPECT_EQ(got[1].label, 2);
  }
}

TEST_F(ReadingState, ResetAfterAFatalReportLetsTheNextReadStartClean) {
  // An mmCIF read cut short by a fatal report (a coordinate that is no
  // number) leaves its structure behind in current_file.
  const std::string bad_cif =
      "data_x\nloop_\n_atom_site.id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
      "1 abc 2 3\n";
  const std::string good = "HEADER    GOOD\n" + atom_line(1, 1);
  for (int round = 0; round < 3; ++round) {
    FILE* stream = memory_stream(bad_cif.c_str());
    bool stopped = false;
    {
      const FatalReportsThrow throwing;
      const MessageCapture quiet;
      try {
        StructureFile* file = read_pdb_file(stream, 0);
        free_file_records(file);
      } catch (const FatalReport&) {
        stopped = true;
      }
    }
    std::fclose(stream);
    ASSERT_TRUE(stopped);
    reset_reading_state();
    EXPECT_EQ(current_file, nullptr);
    EXPECT_EQ(file_header, nullptr);
    EXPECT_EQ(model_number, -1);
    // A PDB text read after it: nothing of the mmCIF read is left.
    const std::vector<Model> got = models_of(good);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].atoms, 1);
  }
}
