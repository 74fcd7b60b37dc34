// The eight-state strings of real entries against the reference program,
// mkdssp 4.2.2, run on copies it accepts (tests/analysis/mkdssp_states.py
// says how they are made). The entries come from Debian packages that ship
// PDB and mmCIF files (listed in tests/data/secondary/corpus.txt); the test
// is skipped, with a message, where mkdssp or most of them are missing.
//
// Where a position holds two residue types (alternate locations of
// different residues, as 3JQH has), mkdssp lists each type as a residue of
// its own; the readers keep the first. Such positions are counted apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "analysis/secondary_structure.hpp"
#include "structure/commandline.hpp"
#include "structure/compressed_input.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_mmcif.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"
#include "support/structures.hpp"

using namespace quillax;

namespace {

using Key = std::tuple<int, char, int, char>;  // model, chain, number, insertion

// A blank or NUL chain becomes 'A', so that a file without chain names gets the same keys from
// both sides of the comparison.
char chain_key(char c) { return c == ' ' || c == '\0' ? 'A' : c; }
// The '.' for no insertion code has to match the script's column, as reference() puts that
// character into its key unchanged.
char insertion_key(char c) { return c == ' ' || c == '\0' ? '.' : c; }

// Empty entries of PATH are passed over, and an unset PATH finds nothing.
bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Compressed data (first byte 0x1f, as gzip has) can't be judged by its text, so there the file
// name decides; otherwise the text must begin with "data_".
bool is_mmcif(const std::string& path) {
  std::string text = test::read_file(path);
  if (text.size() > 2 && static_cast<unsigned char>(text[0]) == 0x1f) return path.find(".cif") != std::string::npos;
  return text.rfind("data_", 0) == 0;
}

// This library's states of every model (mmCIF: the first, as mkdssp reads),
// checked against those of the states alone.
std::map<Key, char> ours(const std::string& path, bool first_model_only) {
  std::map<Key, char> states;
  FILE* raw = std::fopen(path.c_str(), "r");
  // An empty map makes every residue the reference lists show up as '?' in the comparison.
  if (raw == nullptr) return states;
  FILE* stream = open_decompressed(raw, path.c_str());
  // The readers keep state in globals; clearing it here keeps the entry read before from affecting
  // this one.
  std::free(file_header);
  file_header = nullptr;
  max_ssbonded = 0;
  forget_mmcif_stream();
  test::capture_stderr([&] {
    for (int model = 1;; ++model) {
      StructureFile* file = read_pdb_file(stream, 0);
      // Taken right after the read that sets it: 2 means that another model follows in the stream.
      const bool more = action_flag == 2;
      // A read without atom records adds no states, but still uses up a model number.
      bool atoms = false;
      for (int i = 0; i < file->atom_count && !atoms; ++i) atoms = is_atom_record(file->atoms[i]->record_type);
      if (atoms) {
        const SecondaryStructure s = assign_secondary_structure(file);
        // The states alone give the same states.
        EXPECT_EQ(state_string(assign_secondary_structure(file, STATES_ONLY)), state_string(s))
            << path << " model " << model;
        for (const SecondaryResidue& r : s.residues)
          if (r.assigned)
            states[{model, chain_key(r.id.chain), r.id.number, insertion_key(r.id.insertion)}] =
                r.state == ' ' ? '-' : r.state;
      }
      free_file_records(file);
      if (!more || first_model_only) break;
    }
  });
  forget_mmcif_stream();
  std::fclose(stream);
  return states;
}

// A key holds more than one state where mkdssp lists several residue types at one position.
struct Reference {
  std::map<Key, std::vector<char>> states;
  std::vector<std::string> refused;
};

Reference reference(const std::string& path) {
  Reference ref;
  test::ChildResult r = test::run_program(
      {"/usr/bin/python3", test::source_path("tests/analysis/mkdssp_states.py"), path});
  std::stringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // One such line is enough for the test to leave the whole entry out of its counts.
    if (line.rfind("#refused", 0) == 0) {
      ref.refused.push_back(line);
      continue;
    }
    int model = 0, number = 0;
    char chain = 0, insertion = 0, state = 0;
    // A tab in the format skips any run of white space, so blank fields must come as visible
    // characters. "1, A, 12, ., H" between tabs gives the key {1, 'A', 12, '.'} and the state 'H';
    // lines with fewer than five fields are dropped.
    if (std::sscanf(line.c_str(), "%d\t%c\t%d\t%c\t%c", &model, &chain, &number, &insertion, &state) == 5)
      ref.states[{model, chain_key(chain), number, insertion}].push_back(state);
  }
  return ref;
}

bool helix_state(char s) { return s == 'H' || s == 'G' || s == 'I'; }

TEST(SecondaryStructureCorpus, AgreesWithMkdssp) {
  if (!on_path("mkdssp") || access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "mkdssp (Debian's dssp) or /usr/bin/python3 is not installed";
  std::vector<std::string> files;
  {
    std::ifstream list(test::source_path("tests/data/secondary/corpus.txt"));
    std::string line;
    while (std::getline(list, line))
      if (!line.empty() && line[0] != '#' && access(line.c_str(), R_OK) == 0) files.push_back(line);
  }
  if (files.size() < 40)
    GTEST_SKIP() << "only " << files.size()
                 << " entries of tests/data/secondary/corpus.txt are installed (the packages "
                    "listed there give them)";
  test::initialize_library();
  int equal_files = 0, compared_files = 0;
  long residues = 0, equal = 0, documented = 0;
  std::vector<std::string> undocumented_helix;
  std::string table;
  for (const std::string& path : files) {
    const bool mmcif = is_mmcif(path);
    const Reference ref = reference(path);
    const std::map<Key, char> mine = ours(path, mmcif);
    long file_residues = 0, file_equal = 0, file_documented = 0;
    std::string diffs;
    for (const auto& [key, theirs] : ref.states) {
      const auto it = mine.find(key);
      // '?' marks a residue that mkdssp lists and this library left unassigned or did not find.
      const char here = it == mine.end() ? '?' : it->second;
      const int n = static_cast<int>(theirs.size());
      file_residues += n;
      if (n > 1) {
        // These count in both file_residues and file_documented, so the subtraction in the last
        // limits cancels them.
        file_documented += n;  // two residue types at one position
        continue;
      }
      if (here == theirs[0]) {
        ++file_equal;
        continue;
      }
      // Model 1, chain A, residue 52, H here and G there reads " m1:A52  H/G".
      char where[96];
      std::snprintf(where, sizeof where, " m%d:%c%d%c %c/%c", std::get<0>(key), std::get<1>(key),
                    std::get<2>(key), std::get<3>(key) == '.' ? ' ' : std::get<3>(key), here, theirs[0]);
      diffs += where;
      // Noted before the refusal check below, so a helix difference counts even in an entry that
      // is then left out of the totals.
      if (helix_state(here) || helix_state(theirs[0])) undocumented_helix.push_back(path + where);
    }
    // Residues found only here do not enter the residue counts; they only keep the file from being
    // equal.
    for (const auto& [key, state] : mine)
      if (ref.states.count(key) == 0 && !ref.states.empty()) {
        char where[64];
        std::snprintf(where, sizeof where, " m%d:%c%d only here", std::get<0>(key), std::get<1>(key),
                      std::get<2>(key));
        diffs += where;
      }
    if (!ref.refused.empty() || ref.states.empty()) {
      table += path + ": refused by mkdssp\n";
      continue;
    }
    ++compared_files;
    residues += file_residues;
    equal += file_equal;
    documented += file_documented;
    // A position of two residue types also keeps a file from counting as equal, even if nothing
    // else differs.
    if (diffs.empty() && file_documented == 0) ++equal_files;
    char row[512];
    std::snprintf(row, sizeof row, "%-70s %6ld %6ld %4ld%s\n", path.c_str(), file_residues,
                  file_equal, file_documented, diffs.substr(0, 300).c_str());
    table += row;
  }
  std::printf("%s", table.c_str());
  std::printf("files %d, equal on every residue %d; residues %ld, equal %ld, at positions of two "
              "residue types %ld\n",
              compared_files, equal_files, residues, equal, documented);
  ASSERT_GE(compared_files, 40);
  // Whole-number percentages: of 40 compared files at least 38 must be equal.
  EXPECT_GE(equal_files * 100, compared_files * 95);
  // One residue in a thousand may differ: of 20000, at least 19980 must agree.
  EXPECT_GE(equal * 1000, (residues - documented) * 999);
  // No helix difference is allowed, whatever the totals. The message is evaluated only on failure,
  // so front() is not called on an empty list.
  EXPECT_TRUE(undocumented_helix.empty()) << undocumented_helix.front();
}

}  // namespace
