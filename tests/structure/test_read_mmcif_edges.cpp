// mmCIF reads at their edges: failed reads release everything, streams read
// model by model in turn keep their own models, rows of a model that stand
// apart, record types whatever the order of the categories and the way
// of the read, save frames left open, and decompression faults behind
// bad-looking text.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/fatal_report.hpp"
#include "common/message_capture.hpp"
#include "structure/Ninit.hpp"
#include "structure/compressed_input.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_residue.hpp"
#include "structure/reading_state.hpp"
#include "structure/readpdb.hpp"
#include "structure/record_pool.hpp"
#include "support/child.hpp"
#include "support/gzip.hpp"

using namespace quillax;

namespace {

class MmcifEdges : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dumm_residue == nullptr) default_initialization();
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    test::write_file(path, bytes);
    return path;
  }
  // open_and_read_pdb in a child: its standard error and exit status, and
  // "atoms N" on standard output when a structure came back.
  static test::ChildResult read_in_child(const std::string& path) {
    return test::run_in_child([&] {
      StructureFile* f = open_and_read_pdb(path.c_str(), 0);
      if (f != nullptr) std::printf("atoms %d\n", f->atom_count);
    });
  }
  std::string dir = test::make_temp_dir();
};

const std::string HEADER =
    "data_x\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.label_atom_id\n"
    "_atom_site.label_comp_id\n_atom_site.auth_asym_id\n_atom_site.auth_seq_id\n"
    "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
    "_atom_site.pdbx_PDB_model_num\n";

std::string row(int id, int model) {
  return "ATOM " + std::to_string(id) + " CA ALA A " + std::to_string(id) + " 1.0 2.0 3.0 " +
         std::to_string(model) + "\n";
}

TEST_F(MmcifEdges, FailedReadsReleaseTheirStructure) {
  const std::string path = write(
      "bad.cif",
      "data_x\nloop_\n_atom_site.id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
      "1 1.0 2.0 3.0\n2 abc 2 3\n");
  const int blocks = record_blocks_in_use();
  std::size_t before = 0;
  for (int round = 0; round < 1200; ++round) {
    if (round == 200) before = mallinfo2().uordblks;
    const FatalReportsThrow throwing;
    const MessageCapture quiet;
    EXPECT_THROW(open_and_read_pdb(path.c_str(), 0), FatalReport);
  }
  // A structure left behind by each read would be 5 MB by now.
  EXPECT_LT(mallinfo2().uordblks, before + 100000);
  EXPECT_EQ(record_blocks_in_use(), blocks);
}

TEST_F(MmcifEdges, StreamsReadModelByModelInTurnKeepTheirModels) {
  for (const char* name : {"helix-models.pdb", "mmcif/helix-models.cif"}) {
    const std::string path = test::source_path(std::string("tests/data/") + name);
    FILE* streams[2] = {open_for_repeat_read(path.c_str()), open_for_repeat_read(path.c_str())};
    StructureFile* last[2] = {nullptr, nullptr};
    std::string order;
    const MessageCapture quiet;
    for (int round = 0; round < 3; ++round)
      for (int s = 0; s < 2; ++s) {
        if (streams[s] == nullptr) continue;
        last[s] = repeat_read_pdb(streams[s], last[s], 0);
        if (last[s] == nullptr) {
          std::fclose(streams[s]);
          streams[s] = nullptr;
          continue;
        }
        order += std::string(1, "AB"[s]) + std::to_string(last[s]->model_number) + " ";
      }
    EXPECT_EQ(order, "A1 B1 A2 B2 ") << name;
  }
}

TEST_F(MmcifEdges, RowsOfAModelStandingApartAreReported) {
  // Models 1, 2, 1, 2: no read gives part of a model as if it were whole.
  const std::string path = write("mixed.cif", HEADER + row(1, 1) + row(2, 2) + row(3, 1) + row(4, 2));
  const test::ChildResult whole = read_in_child(path);
  EXPECT_EQ(whole.status, 100);
  EXPECT_EQ(whole.out, "");
  EXPECT_EQ(whole.err, "open_and_read_pdb(): Trying to read " + path +
                           "\nserious error: mmCIF atom_site rows of one model stand apart [ line 15: "
                           "model 1 ]\n");
  const test::ChildResult by_model = test::run_in_child([&] {
    FILE* stream = open_for_repeat_read(path.c_str());
    StructureFile* f = nullptr;
    while ((f = repeat_read_pdb(stream, f, 0)) != nullptr) std::printf("model %d\n", f->model_number);
  });
  EXPECT_EQ(by_model.status, 100);
  EXPECT_EQ(by_model.out, "model 1\nmodel 2\n");
  EXPECT_EQ(by_model.err, "serious error: mmCIF atom_site rows of one model stand apart [ line 15: model 1 ]\n");

  // Models that stand together are read as before, the first one alone by a
  // whole read.
  const std::string apart = write("apart.cif", HEADER + row(1, 1) + row(2, 1) + row(3, 2) + row(4, 3));
  const test::ChildResult first = read_in_child(apart);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "atoms 2\n");
}

TEST_F(MmcifEdges, RecordTypeDoesNotDependOnTheOrderOfTheCategories) {
  const std::string table =
      "loop_\n_atom_site.id\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n"
      "_atom_site.auth_asym_id\n_atom_site.auth_seq_id\n_atom_site.label_entity_id\n"
      "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
      "1 CA ALA A 1 1 1.0 2.0 3.0\n2 O HOH A 2 2 4.0 5.0 6.0\n";
  const std::string entities = "loop_\n_entity.id\n_entity.type\n1 polymer\n2 water\n";
  std::vector<std::vector<int>> seen;
  for (const std::string& text : {"data_x\n" + entities + table, "data_x\n" + table + entities}) {
    const std::string path = write("order.cif", text);
    const MessageCapture quiet;
    StructureFile* f = open_and_read_pdb(path.c_str(), 0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->atom_count, 2);
    seen.push_back({f->atoms[0]->record_type, f->atoms[1]->record_type, f->atoms[1]->chain,
                    f->atoms[0]->flags});
    free_file_records(f);
  }
  EXPECT_EQ(seen[0], (std::vector<int>{ATOM_RECORD, HETATM_RECORD, 'a', ATOM_BACKBONE}));
  EXPECT_EQ(seen[1], seen[0]);
}

// A model as one line: its number, then per atom its record type (A or H)
// and chain byte, then its residues and the first atom's x.
std::string model_line(const StructureFile* f) {
  std::string types, chains;
  for (int i = 0; i < f->atom_count; ++i) {
    types += f->atoms[i]->record_type == HETATM_RECORD ? 'H' : 'A';
    chains += f->atoms[i]->chain;
  }
  return "model " + std::to_string(f->model_number) + " " + types + " " + chains + " residues " +
         std::to_string(f->residue_total) + " x " + std::to_string(f->atoms[0]->x);
}

// The lines of the models of a stream read model by model.
std::vector<std::string> lines_of_models(FILE* stream) {
  std::vector<std::string> lines;
  ModelReader models(stream, 0);
  while (StructureFile* f = models.next()) {
    lines.push_back(model_line(f));
    free_file_records(f);
  }
  return lines;
}

// A pipe that gives the file's bytes: a stream that cannot seek.
FILE* pipe_of(const std::string& path) { return popen(("exec cat '" + path + "'").c_str(), "r"); }

// The model lines of a file read in every way: its first model alone (then
// the next lines empty), model by model through repeat_read_pdb, through a
// ModelReader on the file and on a pipe, and from standard input (a pipe)
// a model at a time.
std::vector<std::vector<std::string>> every_read(const std::string& path) {
  std::vector<std::vector<std::string>> reads;
  const MessageCapture quiet;
  StructureFile* f = open_and_read_pdb(path.c_str(), 0);
  reads.push_back({model_line(f)});
  free_file_records(f);
  FILE* stream = open_for_repeat_read(path.c_str());
  reads.emplace_back();
  for (f = nullptr; (f = repeat_read_pdb(stream, f, 0)) != nullptr;) reads.back().push_back(model_line(f));
  std::fclose(stream);
  stream = open_decompressed(std::fopen(path.c_str(), "r"), path.c_str());
  reads.push_back(lines_of_models(stream));
  std::fclose(stream);
  FILE* pipe_stream = pipe_of(path);
  stream = starts_gzip(pipe_stream) ? open_gzip_reader(pipe_stream, "pipe", false) : pipe_stream;
  reads.push_back(lines_of_models(stream));
  if (stream != pipe_stream) std::fclose(stream);
  pclose(pipe_stream);
  const std::size_t models = reads.back().size();
  const test::ChildResult r = test::run_in_child([&] {
    FILE* in = pipe_of(path);
    if (dup2(fileno(in), 0) != 0) std::_Exit(9);
    std::clearerr(stdin);
    set_messages_off();
    for (std::size_t m = 0; m < models; ++m) std::printf("%s\n", model_line(open_pdb_stdin(0)).c_str());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  reads.emplace_back();
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) reads.back().push_back(line);
  return reads;
}

// The text with its entity table moved to the start of the data block.
std::string entities_first(const std::string& text) {
  const std::size_t table = text.find("loop_\n_entity.id");
  const std::size_t size = text.find("\n\n", table) + 2 - table;
  std::string moved = text;
  moved.erase(table, size);
  return moved.insert(moved.find('\n') + 1, text.substr(table, size));
}

std::string fixture_entity_last() {
  return test::read_file(test::source_path("tests/data/mmcif/models-entity-last.cif"));
}

// The fixture's categories around 40 models of 1000 protein atoms and 200
// waters: models past the first block the parser reads (1 MiB).
std::string many_models_entity_last() {
  const std::string small = fixture_entity_last();
  std::string large = small.substr(0, small.find("1 N N ALA"));
  for (int model = 1, id = 1; model <= 40; ++model) {
    for (int n = 1; n <= 1200; ++n, ++id) {
      const bool water = n > 1000;
      large += std::to_string(id) + (water ? " O O HOH C 3 . " : " C CA ALA A 1 1 ") + std::to_string(model) +
               ".5 " + std::to_string(n) + ".25 0 1 20.00 " + std::to_string(water ? n : n / 4) + " A " +
               std::to_string(model) + "\n";
    }
  }
  return large + small.substr(small.find("\nloop_\n_entity.id"));
}

TEST_F(MmcifEdges, EveryReadTypesEveryModelAsTheEntityTableSaysWhereverItStands) {
  // No group_PDB, and the entity table after the atom table: a model read
  // before it is typed by it all the same, in every way of reading, plain
  // or compressed.
  const std::string small = fixture_entity_last();
  ASSERT_EQ(small.find("group_PDB"), std::string::npos);
  // The fixture's three models: the protein's 15 atoms, then a zinc and two
  // waters, moved by 0.5 along x from model to model.
  const std::vector<std::string> models = {
      "model 1 AAAAAAAAAAAAAAAHHH AAAAAAAAAAAAAAAaaa residues 3 x 0.000000",
      "model 2 AAAAAAAAAAAAAAAHHH AAAAAAAAAAAAAAAaaa residues 3 x 0.500000",
      "model 3 AAAAAAAAAAAAAAAHHH AAAAAAAAAAAAAAAaaa residues 3 x 1.000000",
  };
  const std::vector<std::vector<std::string>> small_reads = {{models[0]}, models, models, models, models};
  EXPECT_EQ(every_read(write("first.cif", entities_first(small))), small_reads);
  EXPECT_EQ(every_read(write("last.cif", small)), small_reads);
  EXPECT_EQ(every_read(write("last.cif.gz", test::gzip_compress(small))), small_reads);

  // What is read ahead past the first model is read again.
  const std::string large = many_models_entity_last();
  ASSERT_GT(large.size(), std::size_t{2} << 20);
  const std::vector<std::vector<std::string>> large_reads = every_read(write("first.cif", entities_first(large)));
  ASSERT_EQ(large_reads[1].size(), 40u);
  EXPECT_EQ(large_reads[1][39].substr(0, 1209), "model 40 " + std::string(1000, 'A') + std::string(200, 'H'));
  EXPECT_EQ(every_read(write("last.cif", large)), large_reads);
  EXPECT_EQ(every_read(write("last.cif.gz", test::gzip_compress(large))), large_reads);
}

// The header data of a structure as lines: its model and atoms, cell,
// space group and scale, each helix record, and each bridged cysteine.
std::vector<std::string> header_lines(const StructureFile* f) {
  auto numbers = [](const double* v, int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += " " + std::to_string(v[k]);
    return s;
  };
  std::vector<std::string> lines = {"model " + std::to_string(f->model_number) + " atoms " +
                                        std::to_string(f->atom_count),
                                    "cell" + numbers(f->cell, 6) + " " + f->space_group};
  for (int r = 0; r < 4; ++r) lines.push_back("scale" + numbers(f->scale[r], 3));
  for (int k = 0; k < f->helix_count; ++k) {
    const HelixRecord& h = f->helices[k];
    lines.push_back("helix " + std::to_string(h.serial) + " " + h.id + " class " + std::to_string(h.helix_class) +
                    " length " + std::to_string(h.length) + " " + h.first_residue_name + " " + h.first_chain +
                    std::to_string(h.first_number) + h.first_insertion + " " + h.last_residue_name + " " +
                    h.last_chain + std::to_string(h.last_number) + h.last_insertion);
  }
  for (int i = 0; i < f->atom_count; ++i) {
    const PdbAtom* a = f->atoms[i];
    if ((a->flags & ATOM_SS_BONDED) != 0)
      lines.push_back(std::string("bridge ") + a->residue_name + " " + a->chain + std::to_string(a->residue_number) +
                      ((a->residue->flags & ATOM_SS_BONDED) != 0 ? " residue" : ""));
  }
  return lines;
}

TEST_F(MmcifEdges, TheFirstModelTakesTheHeaderCategoriesThatStandAfterTheAtomTable) {
  // Two models with group_PDB; cell, symmetry, scale, a disulphide and two
  // helices (and a turn and a covalent link, not taken) after the atoms.
  const std::string last = test::read_file(test::source_path("tests/data/mmcif/models-header-last.cif"));
  const std::size_t after = last.find("_cell.entry_id");
  ASSERT_NE(after, std::string::npos);
  // The same categories before the atom table, as wwPDB files order them.
  std::string first = last.substr(0, after);
  first.insert(first.find("loop_\n_atom_site."), last.substr(after) + "\n");
  // Model 1 alone, the categories after it.
  std::string one_model;
  std::istringstream lines(last);
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, 5, "ATOM ") != 0 || line.compare(line.size() - 2, 2, " 2") != 0) one_model += line + "\n";
  const std::vector<std::string> expected = {
      "model 1 atoms 70",
      "cell 42.500000 51.250000 61.000000 90.000000 104.500000 90.000000 P1211",
      "scale 0.023529 0.000000 0.000000",
      "scale 0.000000 0.019512 0.000000",
      "scale 0.006085 0.000000 0.016923",
      "scale 0.000000 0.000000 0.000000",
      "helix 1 H1 class 1 length 8 SER I47  THR I54 ",
      "helix 2 H2 class 5 length 8 GLU I49  GLY I56 ",
      "bridge CYS I51 residue",
      "bridge CYS I55 residue",
  };
  const std::vector<std::pair<std::string, std::string>> files = {
      {"first.cif", first}, {"last.cif", last}, {"one.cif", one_model}, {"last.cif.gz", test::gzip_compress(last)}};
  for (const auto& [name, text] : files) {
    const std::string path = write(name, text);
    const MessageCapture quiet;
    StructureFile* f = open_and_read_pdb(path.c_str(), 0);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(header_lines(f), expected) << name;
    free_file_records(f);
  }
}

TEST_F(MmcifEdges, ATemporaryFileForReadingAheadThatFailsIsFatal) {
  // A pipe cannot be read again: what the look for the entity table reads
  // past the first model is kept in a temporary file, which here cannot be
  // made, or cannot grow as it must (as in a full temporary folder).
  const std::string path = write("last.cif", many_models_entity_last());
  struct Case {
    std::string folder;
    rlim_t file_size;
    std::string reason;
  } cases[] = {{dir + "/missing", RLIM_INFINITY, "No such file or directory"},
               {dir, 65536, "File too large"}};  // a report still fits
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] {
      FILE* stream = pipe_of(path);
      setenv("TMPDIR", c.folder.c_str(), 1);
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = c.file_size;
      setrlimit(RLIMIT_FSIZE, &limit);
      lines_of_models(stream);
    });
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(r.err, "serious error: Failed to keep mmCIF input read ahead for its _entity table [ " +
                         c.folder + ": " + c.reason + " ]\n");
  }
}

TEST_F(MmcifEdges, SaveFramesLeftOpenOrNeverOpenedAreReported) {
  const std::string atoms =
      "loop_\n_atom_site.id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
      "1 1.0 2.0 3.0\n";
  struct Case {
    std::string text;
    std::string report;
  } cases[] = {
      {"data_x\nsave_\n" + atoms, "mmCIF save_ closes no save frame [ line 2 ]"},
      {"data_x\nsave_frame\n_a.b 1\n" + atoms, "mmCIF save frame never closed [ line 2: save_frame ]"},
      {"data_x\nsave_one\n_a.b 1\nsave_two\n" + atoms,
       "mmCIF save frame never closed [ line 2: save_one ]"},
  };
  for (const Case& c : cases) {
    const std::string path = write("save.cif", c.text);
    const test::ChildResult r = read_in_child(path);
    EXPECT_EQ(r.status, 100) << c.text;
    EXPECT_EQ(r.err, "open_and_read_pdb(): Trying to read " + path + "\nserious error: " + c.report + "\n");
  }
  // A frame that is closed is passed over.
  const std::string closed = write("closed.cif", "data_x\nsave_frame\n_a.b 1\nsave_\n" + atoms);
  EXPECT_EQ(read_in_child(closed).out, "atoms 1\n");
}

TEST_F(MmcifEdges, DecompressionFaultWinsOverTheTextBeforeIt) {
  // A flipped byte makes text that is no number long before the check value
  // at the end shows the fault.
  const std::string text = test::read_file(test::source_path("tests/data/mmcif/helix.cif"));
  std::string gz = test::gzip_compress(text);
  int faults = 0;
  for (std::size_t at = 20; at + 8 < gz.size(); at += 7) {
    std::string flipped = gz;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    const std::string path = write("flipped.cif.gz", flipped);
    const test::ChildResult r = read_in_child(path);
    if (r.status == 0) continue;  // a flip that gzip cannot see either
    ++faults;
    EXPECT_EQ(r.status, 100);
    const std::string lines = r.err.substr(r.err.find('\n') + 1);
    EXPECT_EQ(lines.rfind("serious error: Failed to decompress input [ " + path + ": ", 0), 0u)
        << "byte " << at << ": " << lines;
  }
  EXPECT_GT(faults, 0);
}

}  // namespace
