// The fast paths against the straightforward code: lines taken from the
// stream buffer in bulk, the sulphur-bridge search by cells, link-up in one
// pass, the last residue lookup reused, records carved out of shared blocks,
// and the neighbour search that mostly compares squares.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/call-exit.hpp"
#include "common/utils.hpp"
#include "structure/ResidueLinkUp.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/neibour-cube.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "structure/residue.hpp"
#include "support/child.hpp"

using namespace quillax;
using namespace std::string_literals;

namespace {

class FastPaths : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::capture_stderr([] { do_initialization(0, nullptr); });
  }
};

std::string atom_line(int serial, const char* name, const char* residue, char chain, int number,
                      double x, double y, double z, char alt = ' ') {
  char buf[128];
  std::snprintf(buf, sizeof buf, "ATOM  %5d %-4s%c%3s %c%4d    %8.3f%8.3f%8.3f  1.00  0.00\n",
                serial, name, alt, residue, chain, number, x, y, z);
  return buf;
}

// A stream that hands out its text a few bytes per read, so that lines
// straddle the ends of the stream's buffer.
struct Trickle {
  std::string text;
  std::size_t at = 0;
  std::size_t step;
};

FILE* trickle_stream(Trickle* t) {
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buf, std::size_t size) -> ssize_t {
    auto* t = static_cast<Trickle*>(cookie);
    const std::size_t n = std::min({size, t->step, t->text.size() - t->at});
    std::memcpy(buf, t->text.data() + t->at, n);
    t->at += n;
    return static_cast<ssize_t>(n);
  };
  return fopencookie(t, "r", io);
}

// Lines of every length around the buffer size, NUL bytes, line ends of
// both kinds and none: the records (names of atoms, texts of kept lines)
// are the same however the stream delivers the bytes, and the stream is
// left right after the first ENDMDL.
TEST_F(FastPaths, LinesAreTheSameHoweverTheStreamDeliversThem) {
  std::string text = "REMARK short\nTER\n";
  text += atom_line(1, " CA", "ALA", 'A', 1, 1.0, 2.0, 3.0);
  for (std::size_t length : {197u, 198u, 199u, 200u, 201u, 398u, 450u})
    text += "REMARK " + std::string(length - 8, 'x') + "\n";
  text += "ATOM      2  CB  ALA A   1       1.000\0   2.000   3.000\n"s;
  text += "REMARK crlf\r\n";
  text += atom_line(3, " N", "GLY", 'A', 2, 4.0, 5.0, 6.0);
  text += "ENDMDL\nAFTER THE MODEL\n";

  auto describe = [](FILE* stream) {
    std::string out;
    action_flag = 0;
    max_sg_atom = 0;
    current_file = nullptr;
    while (PdbAtom* r = read_record(stream, READ_KEEP_OTHER_RECORDS)) {
      if (is_atom_record(r->record_type))
        out += "atom " + std::string(r->atom_name, 4) + " " + std::to_string(r->x) + "\n";
      else
        out += "text " + std::string(r->text) + "|\n";
      free_atom_record(r);
      if (action_flag == 2) break;  // the model has ended
    }
    char rest[32] = {};
    if (std::fgets(rest, sizeof rest, stream) != nullptr) out += std::string("rest ") + rest;
    return out;
  };

  FILE* whole = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), whole);
  std::rewind(whole);
  const std::string expected = describe(whole);
  std::fclose(whole);
  EXPECT_NE(expected.find("rest AFTER THE MODEL\n"), std::string::npos) << expected;

  for (std::size_t step : {1u, 3u, 64u, 199u, 200u, 4096u}) {
    Trickle t{text, 0, step};
    FILE* stream = trickle_stream(&t);
    EXPECT_EQ(describe(stream), expected) << "reads of " << step << " bytes";
    std::fclose(stream);
  }
  // A character pushed back before the first line belongs to it.
  Trickle t{text.substr(1), 0, 7};
  FILE* stream = trickle_stream(&t);
  std::ungetc(text[0], stream);
  EXPECT_EQ(describe(stream), expected);
  std::fclose(stream);
}

// The bridges of many sulphurs, close together, some left out, two in one
// residue, one without coordinates: the reports, flags and marked residues
// of trying every pair in order.
TEST_F(FastPaths, BridgeSearchFindsWhatTryingEveryPairFinds) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> coordinate(0.0, 14.0);
  std::string text;
  int serial = 1;
  for (int r = 1; r <= 300; ++r) {
    const char chain = r % 3 == 0 ? 'B' : 'A';
    text += atom_line(serial++, " CA", "CYS", chain, r, coordinate(random), coordinate(random),
                      coordinate(random));
    const char alt = r % 17 == 0 ? 'B' : ' ';
    text += atom_line(serial++, " SG", "CYS", chain, r, coordinate(random), coordinate(random),
                      coordinate(random), alt);
    if (r % 29 == 0)  // a second position of the same sulphur
      text += atom_line(serial++, " SG", "CYS", chain, r, coordinate(random), coordinate(random),
                        coordinate(random), 'A');
  }
  text += "ATOM  99999  SG  CYS A 999         nan     nan     nan  1.00  0.00\n";

  StructureFile* file = nullptr;
  FILE* in = stream_from_string(text.c_str());
  const std::string reported = test::capture_stderr([&] { file = read_pdb_file(in, 0); });
  std::fclose(in);
  ASSERT_NE(file, nullptr);

  // Every sulphur in file order, as the reader lists them.
  std::vector<PdbAtom*> sulphurs;
  for (int i = 0; i < file->atom_count; ++i) {
    PdbAtom* a = file->atoms[i];
    if (std::memcmp(a->atom_name, "SG \0", 4) == 0) sulphurs.push_back(a);
  }
  ASSERT_GT(sulphurs.size(), 300u);
  std::vector<int> atom_flags, residue_flags;
  for (int i = 0; i < file->atom_count; ++i) atom_flags.push_back(file->atoms[i]->flags);
  for (FileResidue* r = file->first_residue; r != nullptr; r = r->next) residue_flags.push_back(r->flags);
  EXPECT_NE(reported.find("adding sulpur bridge"), std::string::npos);

  // The same search, every pair in order.
  for (int i = 0; i < file->atom_count; ++i) file->atoms[i]->flags &= ~ATOM_SS_BONDED;
  for (FileResidue* r = file->first_residue; r != nullptr; r = r->next) r->flags &= ~ATOM_SS_BONDED;
  const std::string expected = test::capture_stderr([&] {
    for (std::size_t i = 0; i + 1 < sulphurs.size(); ++i) {
      PdbAtom* a = sulphurs[i];
      if (a->flags & (ATOM_IGNORED | ATOM_SS_BONDED)) continue;
      for (std::size_t j = i + 1; j < sulphurs.size(); ++j) {
        PdbAtom* b = sulphurs[j];
        if (b->flags & ATOM_IGNORED) continue;
        if (!(atoms_distance(a, b) < 2.5)) continue;
        if (a->residue_number == b->residue_number && a->chain == b->chain &&
            a->insertion == b->insertion)
          continue;
        print_an_atom(a, stderr);
        print_an_atom(b, stderr);
        std::fprintf(stderr, "  adding sulpur bridge\n");
        a->flags |= ATOM_SS_BONDED;
        b->flags |= ATOM_SS_BONDED;
        for (PdbAtom* s : {a, b})
          if (FileResidue* r = residue_by_number(file, s->residue_number, s->chain, s->insertion))
            r->flags |= ATOM_SS_BONDED;
      }
    }
  });
  EXPECT_EQ(reported, expected);
  for (int i = 0; i < file->atom_count; ++i)
    EXPECT_EQ(file->atoms[i]->flags, atom_flags[static_cast<std::size_t>(i)]) << "record " << i;
  std::size_t k = 0;
  for (FileResidue* r = file->first_residue; r != nullptr; r = r->next, ++k)
    EXPECT_EQ(r->flags, residue_flags[k]) << "residue " << k;
  free_file_records(file);
}

// Link-up in one pass (without warnings) leaves the same chain of residues
// and the same record fields as residue by residue followed by the pass over
// the atoms (taken when warnings are on): records before the first residue,
// kept non-atom records inside ranges, chains out of order.
TEST_F(FastPaths, LinkUpInOnePassGivesWhatTheTwoPassesGive) {
  std::string text = "REMARK first\n";
  text += "HETATM    1  O   HOH W   1       1.000   1.000   1.000  1.00  0.00\n";
  text += atom_line(2, " N", "ALA", 'B', 1, 2.0, 2.0, 2.0);
  text += atom_line(3, " CA", "ALA", 'B', 1, 3.0, 2.0, 2.0);
  text += "REMARK inside\n";
  text += atom_line(4, " N", "GLY", 'A', 7, 4.0, 2.0, 2.0);
  text += "HETATM    5  O   HOH W   2       5.000   1.000   1.000  1.00  0.00\n";
  text += atom_line(6, " CA", "GLY", 'B', 2, 6.0, 2.0, 2.0);
  text += "END\n";
  text += test::read_file(test::source_path("tests/data/bpti.pdb"));

  FILE* in = stream_from_string(text.c_str());
  StructureFile* file = nullptr;
  test::capture_stderr([&] { file = read_pdb_file(in, READ_KEEP_OTHER_RECORDS); });
  std::fclose(in);
  ASSERT_NE(file, nullptr);
  // Fields link-up sets, spoiled, then set again.
  auto link_up_again = [file](int warnings) {
    static const char label[] = "x";
    for (int i = 0; i < file->atom_count; ++i) {
      PdbAtom* a = file->atoms[i];
      a->residue = nullptr;
      a->index = -1;
      if (!is_atom_record(a->record_type)) continue;
      a->v[0] = 7.0;
      a->short_label = a->long_label = label;
    }
    file->first_residue = nullptr;
    file->residue_total = -1;
    give_warning = warnings;
    LinkUp_Residues_Atoms(file);
    give_warning = 0;
  };
  // Everything link-up sets, with residues named by their place in the chain.
  auto describe = [](StructureFile* file) {
    std::vector<FileResidue*> chain;
    for (FileResidue* r = file->first_residue; r != nullptr; r = r->next) chain.push_back(r);
    auto place = [&chain](const FileResidue* r) {
      for (std::size_t k = 0; k < chain.size(); ++k)
        if (chain[k] == r) return static_cast<long>(k);
      return -1L;
    };
    std::string out = "total " + std::to_string(file->residue_total) + " flag " +
                      std::to_string(file->LinkUpResiduesFlag) + "\n";
    for (std::size_t k = 0; k < chain.size(); ++k) {
      out += "residue ";
      out += std::to_string(chain[k]->number);
      out.push_back(chain[k]->chain);
      out += " prev ";
      out += std::to_string(place(chain[k]->prev));
      out += "\n";
    }
    for (int i = 0; i < file->atom_count; ++i) {
      const PdbAtom* a = file->atoms[i];
      char line[128];
      if (is_atom_record(a->record_type))
        std::snprintf(line, sizeof line, "%d: %ld %d %g %s %s\n", i, place(a->residue), a->index,
                      a->v[0], a->short_label == nullptr ? "-" : "label",
                      a->long_label == nullptr ? "-" : "label");
      else
        std::snprintf(line, sizeof line, "%d: %ld %d\n", i, place(a->residue), a->index);
      out += line;
    }
    return out;
  };
  link_up_again(1);
  const std::string two_passes = describe(file);
  link_up_again(0);
  EXPECT_EQ(describe(file), two_passes);
  EXPECT_GT(file->residue_total, 50);
  free_file_records(file);
}

// A residue type replaced in the dictionary is found at once, although the
// lookup before gave the old record for the same name.
TEST_F(FastPaths, ResidueLookupFollowsChangesOfTheDictionary) {
  ResidueType* before = find_residue_type("ALA");
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(find_residue_type("ALA"), before);
  EXPECT_EQ(find_residue_type("AL"), nullptr);
  EXPECT_EQ(find_residue_type("QQQ"), nullptr);
  EXPECT_EQ(find_residue_type("QQQ"), nullptr);
  ResidueType* added = alloc_residue("QQQ", 2, 0);
  EXPECT_EQ(find_residue_type("QQQ"), added);
  ResidueType* replaced = alloc_residue("QQQ", 3, 0);
  EXPECT_EQ(find_residue_type("QQQ"), replaced);
  EXPECT_EQ(find_residue_type("ALA"), before);
}

// Records of the reader come from shared blocks and go back one by one in
// any order; a block is given back with its last record. Records made with
// calloc are released by the same call.
TEST_F(FastPaths, BlockRecordsAreReleasedOneByOne) {
  const int in_use = record_blocks_in_use();
  std::vector<PdbAtom*> records;
  for (int i = 0; i < 40000; ++i) {
    PdbAtom* r = new_atom_record();
    EXPECT_EQ(r->record_type, 0);
    EXPECT_EQ(r->text, nullptr);
    r->record_type = i;  // every record its own storage
    records.push_back(r);
  }
  EXPECT_GE(record_blocks_in_use(), in_use + 2);
  for (int i = 0; i < 40000; ++i) EXPECT_EQ(records[static_cast<std::size_t>(i)]->record_type, i);
  std::shuffle(records.begin(), records.end(), std::mt19937_64(3));
  for (PdbAtom* r : records) free_atom_record(r);
  EXPECT_EQ(record_blocks_in_use(), in_use);

  auto* own = static_cast<PdbAtom*>(std::calloc(1, sizeof(PdbAtom)));
  EXPECT_FALSE(release_atom_record(own));
  EXPECT_FALSE(release_atom_record(nullptr));
  free_atom_record(own);  // released with free
}

// Slots released in a block that another record keeps are handed out again,
// zeroed: records kept here and there do not each pin a block of their own.
TEST_F(FastPaths, ReleasedSlotsAreReused) {
  const int in_use = record_blocks_in_use();
  std::vector<PdbAtom*> kept;
  for (int cycle = 0; cycle < 100; ++cycle) {
    std::vector<PdbAtom*> made;
    for (int i = 0; i < 30000; ++i) {
      PdbAtom* r = new_atom_record();
      ASSERT_EQ(r->record_type, 0);
      ASSERT_EQ(r->x, 0.0);
      ASSERT_EQ(r->text, nullptr);
      ASSERT_EQ(r->cube_next, nullptr);
      r->record_type = i + 1;
      r->x = 1.5;
      made.push_back(r);
    }
    kept.push_back(made.back());  // the last record of every round stays
    made.pop_back();
    for (PdbAtom* r : made) free_atom_record(r);
    // The 30,000 records of a round fill three blocks; the kept ones one more.
    ASSERT_LE(record_blocks_in_use(), in_use + 5) << cycle;
  }
  for (PdbAtom* r : kept) free_atom_record(r);
  EXPECT_EQ(record_blocks_in_use(), in_use);
}

struct ReadStopped {
  int status;
};
[[noreturn]] void stop_read(int status) { throw ReadStopped{status}; }

long resident_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A fatal report survived through a throwing exit routine ends the read;
// what the read had built is released with it. Cycles of a read that is
// fatal at its second atom and a good 60,000-atom read that is released
// keep the memory flat.
TEST_F(FastPaths, InterruptedReadsLeaveNothingBehind) {
  const std::string dir = test::make_temp_dir();
  // An atom name that no definition has, while missing definitions are fatal.
  const std::string bad = dir + "/bad.pdb";
  test::write_file(bad, atom_line(1, " CA", "ALA", 'A', 1, 1, 2, 3) +
                            atom_line(2, " QQ", "ALA", 'A', 1, 2, 2, 3) +
                            atom_line(3, " CB", "ALA", 'A', 1, 3, 2, 3));
  std::string text;
  for (int i = 0; i < 60000; ++i)
    text += atom_line(i + 1, i % 2 ? " CA" : " N", "ALA", 'A', i / 2 + 1, i * 0.001, 1, 2);
  const std::string good = dir + "/good.pdb";
  test::write_file(good, text);

  const int saved_missing = handle_missing_atom_definition;
  handle_missing_atom_definition = 0;
  set_exit_routine(stop_read);
  const int in_use = record_blocks_in_use();
  long resident_after_first = 0;
  for (int cycle = 0; cycle < 100; ++cycle) {
    int status = 0;
    try {
      test::capture_stderr([&] { open_and_read_pdb(bad.c_str(), 0); });
    } catch (const ReadStopped& stopped) {
      status = stopped.status;
    }
    ASSERT_EQ(status, 100) << cycle;
    EXPECT_EQ(current_file, nullptr);
    StructureFile* f = nullptr;
    test::capture_stderr([&] { f = open_and_read_pdb(good.c_str(), 0); });
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->atom_count, 60000);
    free_file_records(f);
    ASSERT_EQ(record_blocks_in_use(), in_use) << cycle;
    if (cycle == 0) resident_after_first = resident_kib();
  }
  set_exit_routine(nullptr);
  handle_missing_atom_definition = saved_missing;
#if !defined(__SANITIZE_ADDRESS__)
  // (The address sanitizer keeps released memory in quarantine for a while.)
  EXPECT_LT(resident_kib() - resident_after_first, 16 * 1024);
#else
  (void)resident_after_first;
#endif
}

// Large files are read while a helper prepares record blocks ahead: the
// structure is the one a stream without a size gives, whether the file has
// as many records as lines, far fewer (hydrogens left out: prepared blocks
// go unused) or more (short lines), and every block goes back with the
// records.
TEST_F(FastPaths, BlocksPreparedAheadGiveTheSameStructure) {
  struct Case {
    const char* what;
    int atoms;
    int hydrogens_per_atom;
    std::size_t cut;  // characters of each atom line kept, 0 for all
  };
  const Case cases[] = {{"every line a record", 60000, 0, 0},
                        {"mostly hydrogens", 8000, 6, 0},
                        {"short lines", 60000, 0, 54}};
  const std::string dir = test::make_temp_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "HEADER    PREPARED BLOCKS\n";
    for (int i = 0; i < c.atoms; ++i) {
      std::string line = atom_line(i + 1, i % 2 ? " CA" : " N", "ALA", 'A', i / 2 + 1,
                                   i * 0.001, -i * 0.002, 3.5);
      if (c.cut != 0) line = line.substr(0, c.cut) + "\n";
      text += line;
      for (int h = 0; h < c.hydrogens_per_atom; ++h)
        text += atom_line(i + 1, " H", "ALA", 'A', i / 2 + 1, 1.0, 2.0, 3.0);
    }
    const std::string path = dir + "/large.pdb";
    test::write_file(path, text);

    const int in_use = record_blocks_in_use();
    StructureFile* from_file = nullptr;
    test::capture_stderr([&] { from_file = open_and_read_pdb(path.c_str(), 0); });
    ASSERT_NE(from_file, nullptr);
    Trickle t{text, 0, 4096};
    FILE* stream = trickle_stream(&t);
    StructureFile* from_stream = nullptr;
    test::capture_stderr([&] { from_stream = read_pdb_file(stream, 0); });
    std::fclose(stream);
    ASSERT_NE(from_stream, nullptr);
    EXPECT_EQ(from_file->atom_count, c.atoms);
    ASSERT_EQ(from_stream->atom_count, from_file->atom_count);
    for (int i = 0; i < from_file->atom_count; ++i) {
      const PdbAtom* a = from_file->atoms[i];
      const PdbAtom* b = from_stream->atoms[i];
      const bool same = a->serial == b->serial && std::memcmp(a->atom_name, b->atom_name, 4) == 0 &&
                        a->residue_number == b->residue_number && a->x == b->x && a->y == b->y &&
                        a->z == b->z && a->index == b->index && a->residue != nullptr &&
                        b->residue != nullptr && a->residue->first_atom == b->residue->first_atom &&
                        (a->residue->ca == nullptr) == (b->residue->ca == nullptr);
      if (!same) {
        ADD_FAILURE() << "record " << i << " differs";
        break;
      }
    }
    free_file_records(from_file);
    free_file_records(from_stream);
    EXPECT_EQ(record_blocks_in_use(), in_use);
  }
}

// Pairs of atoms at distances within a few roundings of the contact
// distance, fixed or from two radii: the search reports a partner exactly
// when the distance of atoms_distance is below the limit.
TEST_F(FastPaths, NeighbourTestAtTheContactDistanceIsExact) {
  const double saved_check = distance_check;
  AtomDef defs[2] = {};
  const double steps[] = {-0x1p-38, -0x1p-40, -0x1p-41, -0x1p-52, -0x1p-53, 0.0,
                          0x1p-53,  0x1p-52,  0x1p-41,  0x1p-40,  0x1p-38};
  const double directions[][3] = {{1, 0, 0}, {0.6, 0.8, 0}, {0.48, 0.6, 0.64}, {-0.36, 0.48, -0.8}};
  int cases = 0, near = 0;
  for (double limit : {4.0, 2.5, 1.0 / 3.0, 123.456, 1e-90, 1e-120}) {
    for (bool fixed : {true, false}) {
      distance_check = fixed ? limit : -1.0;
      defs[0].extended_radius = limit * 0.375;
      defs[1].extended_radius = limit - defs[0].extended_radius;
      const double reach = fixed ? limit : defs[0].extended_radius + defs[1].extended_radius;
      for (double origin : {0.0, 1000.5}) {
        for (const auto& u : directions) {
          for (double step : steps) {
            const double d = reach * (1.0 + step);
            auto* a = static_cast<PdbAtom*>(std::calloc(1, sizeof(PdbAtom)));
            auto* b = static_cast<PdbAtom*>(std::calloc(1, sizeof(PdbAtom)));
            a->record_type = b->record_type = ATOM_RECORD;
            a->atom_def = &defs[0];
            b->atom_def = &defs[1];
            a->x = origin, a->y = -origin / 3, a->z = origin / 7;
            b->x = a->x + d * u[0], b->y = a->y + d * u[1], b->z = a->z + d * u[2];
            auto* file = static_cast<StructureFile*>(std::calloc(1, sizeof(StructureFile)));
            file->atoms = static_cast<PdbAtom**>(std::calloc(2, sizeof(PdbAtom*)));
            file->atoms[0] = a;
            file->atoms[1] = b;
            file->atom_count = 2;
            setup_neibouring_cube(file, reach * 1.01);
            static int found;
            found = -1;
            call_with_neibours(a, [](PdbAtom*, PdbAtom**, int n) { return found = n; }, 0);
            const bool expected = atoms_distance(a, b) < reach;
            EXPECT_EQ(found, expected ? 1 : 0)
                << "limit " << limit << (fixed ? " fixed" : " radii") << " step " << step
                << " origin " << origin;
            ++cases;
            near += std::fabs(atoms_distance(a, b) / reach - 1.0) < 0x1p-45;
            free_file_records(file);
          }
        }
      }
    }
  }
  distance_check = saved_check;
  EXPECT_GT(near, cases / 10);
}

}  // namespace
