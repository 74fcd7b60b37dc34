// Whole entries written as PDB and mmCIF: exact lines of a small entry, the
// read-write-read round trip of every sample in both formats (and the
// helix table of quillax-helices on the written files), selections, names,
// and what the PDB format cannot hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "structure/write_entry.hpp"
#include "support/child.hpp"

using namespace quillax;
namespace fs = std::filesystem;

namespace {

// Ties the release of a whole structure to unique_ptr, which does not call its deleter on null, so
// a failed read needs no special care.
struct Releaser {
  void operator()(StructureFile* file) const { free_file_records(file); }
};
using Structure = std::unique_ptr<StructureFile, Releaser>;

// Reads a structure and hands it over as an owner that frees it. Reader messages are captured and
// dropped to keep them out of the test output; a failed read shows only as a null result.
Structure read_path(const std::string& path) {
  StructureFile* file = nullptr;
  quillax::test::capture_stderr([&] { file = open_and_read_pdb(path.c_str(), 0); });
  return Structure(file);
}

// A text read as a file is read (header line and SSBOND list of its own).
Structure read_text(const std::string& text) {
  // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X
  // characters. The name has no suffix, yet PDB and mmCIF texts both come through here, so the
  // reader must tell them apart by content.
  char path[] = "/tmp/write_entry_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return nullptr;
  // The descriptor only served to create the file under a unique name; the text is written by
  // path.
  close(fd);
  quillax::test::write_file(path, text);
  Structure s = read_path(path);
  std::remove(path);
  return s;
}

// Returns what write_entry puts on a stream. keep holds one byte per atom record, by position and
// nonzero to keep it; null keeps all. The write result is copied out only when the caller asks for
// it.
std::string written(const StructureFile* file, EntryFormat format, const unsigned char* keep = nullptr,
                    EntryWriteResult* result = nullptr) {
  return test::written_to_stream([&](FILE* stream) {
    EntryWriteResult r = write_entry(stream, file, format, keep);
    if (result != nullptr) *result = r;
  });
}

// Gives the name a chain byte stands for, or the byte itself when the table has no entry.
// Comparing names instead of bytes keeps the checks independent of which byte a read gives to a
// long chain name.
std::string full_chain(const StructureFile* file, char byte) {
  const char* name = file->chain_names[chain_slot(byte)];
  return name != nullptr ? name : std::string(1, byte);
}

std::string trimmed(const char* field, std::size_t size) {
  // strnlen stops at the field size, so a field filled to its last byte without a NUL is not read
  // past its end.
  std::string s(field, strnlen(field, size));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// Every field of every atom record, one line each.
std::vector<std::string> columns(const StructureFile* file) {
  std::vector<std::string> rows;
  for (int i = 0; i < file->atom_count; ++i) {
    const PdbAtom* a = file->atoms[i];
    // Only atom records are compared.
    if (!is_atom_record(a->record_type)) continue;
    char line[256];
    // Coordinates are rounded to three decimals and occupancy and B value to two, so rows match
    // when the values agree to the precision of a PDB column. The flags are part of the row, which
    // means marks such as ignored or disulphide-bonded must survive the round trip too.
    std::snprintf(line, sizeof line, "%d %d [%.4s] [%c] [%s] [%s] %d [%c] %.3f %.3f %.3f %.2f %.2f [%c%c] %d",
                  a->record_type, a->serial, a->atom_name, a->alt_loc, trimmed(a->residue_name, 4).c_str(),
                  full_chain(file, a->file_chain).c_str(), a->residue_number, a->insertion, a->x, a->y, a->z,
                  a->occ, a->b, a->element[0], a->element[1], a->flags);
    rows.push_back(line);
  }
  return rows;
}

std::vector<std::string> helices(const StructureFile* file) {
  std::vector<std::string> rows;
  for (int k = 0; k < file->helix_count; ++k) {
    const HelixRecord& h = file->helices[k];
    std::string id = trimmed(h.id, sizeof h.id);
    // A helix without an id goes by its serial number, so a blank id with serial 3 equals a
    // written and reread id "3".
    if (id.empty()) id = std::to_string(h.serial);
    std::ostringstream row;
    row << id << ' ' << trimmed(h.first_residue_name, 4) << ' ' << full_chain(file, h.first_chain) << ' '
        << h.first_number << '[' << h.first_insertion << "] " << trimmed(h.last_residue_name, 4) << ' '
        << full_chain(file, h.last_chain) << ' ' << h.last_number << '[' << h.last_insertion << "] "
        << h.helix_class << ' ' << h.length;
    rows.push_back(row.str());
  }
  return rows;
}

// The residues marked as disulphide-bonded.
std::set<std::tuple<std::string, int, char>> bridges(const StructureFile* file) {
  // Holds residues and not pairs: one bond adds two entries. A set makes the comparison
  // independent of the order in which residues are linked.
  std::set<std::tuple<std::string, int, char>> marked;
  for (const FileResidue* r = file->first_residue; r != nullptr; r = r->next)
    if (r->flags & ATOM_SS_BONDED) marked.insert({full_chain(file, r->chain), r->number, r->insertion});
  return marked;
}

// Rows of quillax-helices for a file, without the file column; the exit
// status last.
std::string helix_rows(const std::string& path) {
  // Runs the program on a file and returns its rows in a form that can be compared between files.
  // The file column has to go because the sample and its written copy have different names. In a
  // line without a tab, find gives npos and npos + 1 wraps to 0, so the line is kept whole.
  auto r = quillax::test::run_program({quillax::test::helices_path(), path});
  std::istringstream in(r.out);
  std::string line, rows;
  while (std::getline(in, line)) rows += line.substr(line.find('\t') + 1) + "\n";
  // The status tells a run that failed without output from one that found no helices.
  return rows + "status " + std::to_string(r.status);
}

class WriteEntry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Initialization is skipped when another suite in the same program has already done it.
    if (dumm_residue == nullptr) quillax::test::capture_stderr([] { default_initialization(); });
  }
  void SetUp() override { dir_ = quillax::test::make_temp_dir(); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

// Six atom records in two chains, with a helix over residues 1 and 2 and one bond between the
// chains. The sulphurs differ only in y, by 15.207 - 13.207 = 2.000, while the SSBOND line says
// 2.04; the two values show whether a writer measures the distance or copies it.
const char* const ENTRY_TEXT =
    "HEADER    TEST ENTRY                              01-JAN-00   1ABC              \n"
    "HELIX    1   1 ALA A    1  GLY A    2  1                                   2    \n"
    "SSBOND   1 CYS A    3    CYS B    4                          1555   1555  2.04  \n"
    "CRYST1   45.650   47.560   77.610  90.00  90.00  90.00 P 21 21 21    4          \n"
    "SCALE1      0.021906  0.000000  0.000000        0.00000                         \n"
    "SCALE2      0.000000  0.021026  0.000000        0.00000                         \n"
    "SCALE3      0.000000  0.000000  0.012885        0.00000                         \n"
    "ATOM      1  CA  ALA A   1      11.104  13.207   2.100  1.00 20.00           C  \n"
    "ATOM      2  CA  GLY A   2      12.104  13.207   2.100  1.00 20.00           C  \n"
    "ATOM      3  SG  CYS A   3      13.104  13.207   2.100  1.00 20.00           S  \n"
    "ATOM      4  SG  CYS B   4      13.104  15.207   2.100  0.50 20.00           S  \n"
    "HETATM    5 FE   HEM B 101      10.000  10.000  10.000  1.00 30.00          FE  \n"
    "HETATM    6  O   HOH B 201      -1.500   0.000 -10.000  1.00 40.00           O  \n";

// The bond length comes out as 2.00, measured from the atoms, and the space group in its compact
// form. A TER follows the last ATOM of each chain and takes that serial plus one, 4 after atom 3,
// but the next atom keeps its own serial 4. The HETATMs at the end get no TER.
TEST_F(WriteEntry, PdbLinesOfASmallEntry) {
  Structure s = read_text(ENTRY_TEXT);
  EntryWriteResult r;
  EXPECT_EQ(written(s.get(), EntryFormat::PDB, nullptr, &r),
            "HEADER    TEST ENTRY                              01-JAN-00   1ABC              \n"
            "HELIX    1   1 ALA A    1  GLY A    2  1                                   2\n"
            "SSBOND   1 CYS A    3    CYS B    4                          1555   1555  2.00\n"
            "CRYST1   45.650   47.560   77.610  90.00  90.00  90.00 P212121    \n"
            "SCALE1      0.021906  0.000000  0.000000        0.00000\n"
            "SCALE2      0.000000  0.021026  0.000000        0.00000\n"
            "SCALE3      0.000000  0.000000  0.012885        0.00000\n"
            "ATOM      1  CA  ALA A   1      11.104  13.207   2.100  1.00 20.00           C\n"
            "ATOM      2  CA  GLY A   2      12.104  13.207   2.100  1.00 20.00           C\n"
            "ATOM      3  SG  CYS A   3      13.104  13.207   2.100  1.00 20.00           S\n"
            "TER       4      CYS A   3 \n"
            "ATOM      4  SG  CYS B   4      13.104  15.207   2.100  0.50 20.00           S\n"
            "TER       5      CYS B   4 \n"
            "HETATM    5 FE   HEM B 101      10.000  10.000  10.000  1.00 30.00          FE\n"
            "HETATM    6  O   HOH B 201      -1.500   0.000 -10.000  1.00 40.00           O\n"
            "END\n");
  EXPECT_TRUE(r.written);
}

// Label numbers count the residues of a chain from 1, while author numbers stay as read: CYS B 4
// is the first residue of its chain, so it has label 1 and author number 4. HETATMs have a dot for
// the label number. The entry id comes from the HEADER line.
TEST_F(WriteEntry, MmcifOfASmallEntry) {
  Structure s = read_text(ENTRY_TEXT);
  EXPECT_EQ(written(s.get(), EntryFormat::MMCIF),
            "data_1ABC\n#\n"
            "_cell.entry_id 1ABC\n_cell.length_a 45.650\n_cell.length_b 47.560\n_cell.length_c 77.610\n"
            "_cell.angle_alpha 90.00\n_cell.angle_beta 90.00\n_cell.angle_gamma 90.00\n#\n"
            "_symmetry.entry_id 1ABC\n_symmetry.space_group_name_H-M P212121\n#\n"
            "_atom_sites.entry_id 1ABC\n"
            "_atom_sites.fract_transf_matrix[1][1] 0.021906\n_atom_sites.fract_transf_matrix[1][2] 0.000000\n"
            "_atom_sites.fract_transf_matrix[1][3] 0.000000\n_atom_sites.fract_transf_matrix[2][1] 0.000000\n"
            "_atom_sites.fract_transf_matrix[2][2] 0.021026\n_atom_sites.fract_transf_matrix[2][3] 0.000000\n"
            "_atom_sites.fract_transf_matrix[3][1] 0.000000\n_atom_sites.fract_transf_matrix[3][2] 0.000000\n"
            "_atom_sites.fract_transf_matrix[3][3] 0.012885\n_atom_sites.fract_transf_vector[1] 0.00000\n"
            "_atom_sites.fract_transf_vector[2] 0.00000\n_atom_sites.fract_transf_vector[3] 0.00000\n#\n"
            "loop_\n_struct_conf.conf_type_id\n_struct_conf.id\n_struct_conf.pdbx_PDB_helix_id\n"
            "_struct_conf.beg_label_comp_id\n_struct_conf.beg_label_asym_id\n_struct_conf.beg_label_seq_id\n"
            "_struct_conf.pdbx_beg_PDB_ins_code\n_struct_conf.end_label_comp_id\n_struct_conf.end_label_asym_id\n"
            "_struct_conf.end_label_seq_id\n_struct_conf.pdbx_end_PDB_ins_code\n_struct_conf.beg_auth_comp_id\n"
            "_struct_conf.beg_auth_asym_id\n_struct_conf.beg_auth_seq_id\n_struct_conf.end_auth_comp_id\n"
            "_struct_conf.end_auth_asym_id\n_struct_conf.end_auth_seq_id\n_struct_conf.pdbx_PDB_helix_class\n"
            "_struct_conf.pdbx_PDB_helix_length\n"
            "HELX_P HELX_P1 1 ALA A ? ? GLY A ? ? ALA A 1 GLY A 2 1 2\n#\n"
            "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n"
            "_struct_conn.ptnr1_label_asym_id\n_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_seq_id\n"
            "_struct_conn.ptnr1_label_atom_id\n_struct_conn.pdbx_ptnr1_PDB_ins_code\n"
            "_struct_conn.ptnr1_auth_asym_id\n_struct_conn.ptnr1_auth_comp_id\n_struct_conn.ptnr1_auth_seq_id\n"
            "_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n_struct_conn.ptnr2_label_seq_id\n"
            "_struct_conn.ptnr2_label_atom_id\n_struct_conn.pdbx_ptnr2_PDB_ins_code\n"
            "_struct_conn.ptnr2_auth_asym_id\n_struct_conn.ptnr2_auth_comp_id\n_struct_conn.ptnr2_auth_seq_id\n"
            "_struct_conn.pdbx_dist_value\n"
            "disulf1 disulf A CYS ? SG ? A CYS 3 B CYS ? SG ? B CYS 4 2.000\n#\n"
            "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
            "_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_seq_id\n"
            "_atom_site.pdbx_PDB_ins_code\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
            "_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n_atom_site.auth_seq_id\n_atom_site.auth_comp_id\n"
            "_atom_site.auth_asym_id\n_atom_site.auth_atom_id\n_atom_site.pdbx_PDB_model_num\n"
            "ATOM 1 C CA . ALA A 1 ? 11.104 13.207 2.100 1.00 20.00 1 ALA A CA 1\n"
            "ATOM 2 C CA . GLY A 2 ? 12.104 13.207 2.100 1.00 20.00 2 GLY A CA 1\n"
            "ATOM 3 S SG . CYS A 3 ? 13.104 13.207 2.100 1.00 20.00 3 CYS A SG 1\n"
            "ATOM 4 S SG . CYS B 1 ? 13.104 15.207 2.100 0.50 20.00 4 CYS B SG 1\n"
            "HETATM 5 FE FE . HEM B . ? 10.000 10.000 10.000 1.00 30.00 101 HEM B FE 1\n"
            "HETATM 6 O O . HOH B . ? -1.500 0.000 -10.000 1.00 40.00 201 HOH B O 1\n"
            "#\n");
}

// Read, write in each format, read again: the same atoms, cell, space
// group, helices and bridges, and quillax-helices gives the same rows.
TEST_F(WriteEntry, RoundTripOfEverySample) {
  std::vector<std::string> samples;
  for (const auto& entry : fs::directory_iterator(quillax::test::source_path("tests/data")))
    if (entry.path().extension() == ".pdb") samples.push_back(entry.path());
  for (const auto& entry : fs::directory_iterator(quillax::test::source_path("tests/data/mmcif")))
    samples.push_back(entry.path());
  samples.push_back(quillax::test::source_path("tests/data/1cbs.cif.gz"));
  // A wrong or empty directory would let the loop below pass without checking anything.
  ASSERT_GT(samples.size(), 15u);
  for (const std::string& sample : samples) {
    Structure original = read_path(sample);
    ASSERT_NE(original, nullptr) << sample;
    // Taken once from the sample itself and then expected from each written copy.
    const std::string rows = helix_rows(sample);
    for (const char* suffix : {".pdb", ".cif", ".pdb.gz", ".cif.gz"}) {
      // The suffix is added to the full name, giving for example 1cbs.cif.gz.pdb. The copies of
      // one sample thus stay apart, and the last part alone must decide the format.
      const std::string name = fs::path(sample).filename().string() + suffix;
      const std::string path = dir_ + "/" + name;
      // Unused table entries are null, so the length is tested only for names that are set.
      const bool long_chains = std::any_of(std::begin(original->chain_names), std::end(original->chain_names),
                                           [](const char* n) { return n != nullptr && std::strlen(n) > 1; });
      const EntryWriteResult r = write_entry_file(path.c_str(), original.get());
      // The letter after the dot is p for .pdb and .pdb.gz alike. With a chain name of several
      // characters both must be refused, and no file may be left behind.
      if (long_chains && suffix[1] == 'p') {
        EXPECT_FALSE(r.written) << name;
        EXPECT_FALSE(fs::exists(path)) << name;
        continue;
      }
      ASSERT_TRUE(r.written) << name << ": " << r.reason;
      Structure again = read_path(path);
      ASSERT_NE(again, nullptr) << name;
      EXPECT_EQ(columns(again.get()), columns(original.get())) << name;
      // Compared exactly, without a tolerance: the digits written for each cell value must parse
      // back to the same double.
      for (int k = 0; k < 6; ++k) EXPECT_EQ(again->cell[k], original->cell[k]) << name;
      EXPECT_STREQ(again->space_group, original->space_group) << name;
      EXPECT_EQ(helices(again.get()), helices(original.get())) << name;
      EXPECT_EQ(bridges(again.get()), bridges(original.get())) << name;
      EXPECT_EQ(helix_rows(path), rows) << name;
    }
  }
}

TEST_F(WriteEntry, SelectionKeepsTheHelicesAndBondsInsideIt) {
  Structure s = read_text(ENTRY_TEXT);
  struct Case {
    std::vector<unsigned char> keep;
    bool helix, bond;
  };
  // The bytes go by position in the entry: 0 and 1 are the helix residues, 2 and 3 the sulphurs. A
  // helix needs both of its ends and a bond both of its atoms, so dropping atom 3 alone removes
  // the bond but leaves the helix.
  const Case cases[] = {
      {{1, 1, 1, 1, 1, 1}, true, true},
      {{1, 1, 0, 0, 0, 0}, true, false},
      {{0, 1, 1, 1, 1, 1}, false, true},  // half of the helix
      {{1, 1, 1, 0, 1, 1}, true, false},  // one sulphur
  };
  for (const Case& c : cases) {
    for (EntryFormat format : {EntryFormat::PDB, EntryFormat::MMCIF}) {
      const std::string text = written(s.get(), format, c.keep.data());
      Structure back = read_text(text);
      int kept = 0;
      // The bytes are 0 or 1 here, so their sum is the number of atoms that should come back.
      for (unsigned char k : c.keep) kept += k;
      EXPECT_EQ(back->atom_count, kept);
      EXPECT_EQ(back->helix_count, c.helix ? 1 : 0);
      // One bond marks two residues, hence 2 and not 1.
      EXPECT_EQ(bridges(back.get()).size(), c.bond ? 2u : 0u);
    }
  }
}

// Marked sulphurs crowded into one place (no real structure has them) are
// paired in file order, and every one of them is still written.
TEST_F(WriteEntry, CrowdedSulphursArePairedInFileOrder) {
  std::string text;
  for (int k = 1; k <= 40; ++k) {
    char line[96];
    std::snprintf(line, sizeof line, "ATOM  %5d  SG  CYS A%4d       1.000   2.000   3.000  1.00 20.00           S\n",
                  k, k);
    text += line;
  }
  Structure s = read_text(text);
  // The text has no SSBOND lines, so these marks come from the positions of the sulphurs.
  ASSERT_EQ(bridges(s.get()).size(), 40u);
  const std::string cif = written(s.get(), EntryFormat::MMCIF);
  // All 40 atoms share one point, so distance cannot choose a partner. Taking each unpaired atom
  // with the next gives 1-2, 3-4 and so on to 39-40, which is bond 20. The newlines around the
  // text make it match a whole row.
  EXPECT_NE(cif.find("\ndisulf1 disulf A CYS ? SG ? A CYS 1 A CYS ? SG ? A CYS 2 0.000\n"), std::string::npos);
  EXPECT_NE(cif.find("\ndisulf20 disulf A CYS ? SG ? A CYS 39 A CYS ? SG ? A CYS 40 0.000\n"), std::string::npos);
  // The temporary structure lives until the whole expression ends, long enough for bridges to copy
  // out what it needs.
  EXPECT_EQ(bridges(read_text(cif).get()), bridges(s.get()));
}

TEST_F(WriteEntry, NamesChooseTheFormat) {
  struct Case {
    const char* name;
    bool known;
    EntryFormat format;
    bool compressed;
  };
  // A .gz ending is taken off first and what remains must end in a known suffix, in either case of
  // letters. Thus a.pdb.GZ is compressed PDB, a.gz has no format left, and "cif" without a dot is
  // a plain name.
  const Case cases[] = {
      {"a.pdb", true, EntryFormat::PDB, false},  {"a.ENT", true, EntryFormat::PDB, false},
      {"a.cif.gz", true, EntryFormat::MMCIF, true}, {"a.pdb.GZ", true, EntryFormat::PDB, true},
      {"a.txt", false, EntryFormat::PDB, false},  {"a.gz", false, EntryFormat::PDB, false},
      {"cif", false, EntryFormat::PDB, false},
  };
  for (const Case& c : cases) {
    EntryFormat format = EntryFormat::PDB;
    bool compressed = false;
    EXPECT_EQ(entry_format_of_name(c.name, &format, &compressed), c.known) << c.name;
    // For a name that is not recognized, nothing is expected of the two outputs.
    if (!c.known) continue;
    EXPECT_EQ(format, c.format) << c.name;
    EXPECT_EQ(compressed, c.compressed) << c.name;
  }
  Structure s = read_text(ENTRY_TEXT);
  const EntryWriteResult r = write_entry_file((dir_ + "/a.txt").c_str(), s.get());
  EXPECT_FALSE(r.written);
  EXPECT_EQ(r.reason, "the name ends in none of .pdb, .ent, .cif (each with or without .gz)");
  // The name is refused before anything is created on disk.
  EXPECT_FALSE(fs::exists(dir_ + "/a.txt"));
  const EntryWriteResult missing = write_entry_file((dir_ + "/no/such/a.pdb").c_str(), s.get());
  EXPECT_FALSE(missing.written);
  // A failure of the system carries its errno, here for a directory that does not exist.
  EXPECT_EQ(missing.system_error, ENOENT);
  // A failed write removes a partial file, never a device.
  for (bool compressed : {false, true}) {
    // Writes to this Linux device fail with ENOSPC. Output may wait in a buffer, so the error can
    // appear as late as the flush, and it has to be reported with and without compression. The
    // format is passed in because the name has no suffix.
    const EntryWriteResult full = write_entry_file("/dev/full", s.get(), EntryFormat::MMCIF, compressed);
    EXPECT_FALSE(full.written);
    EXPECT_EQ(full.system_error, ENOSPC);
    EXPECT_TRUE(fs::exists("/dev/full"));
  }
}

TEST_F(WriteEntry, WhatThePdbFormatCannotHold) {
  const std::string atom = "ATOM      1  CA  ALA A   1      11.104  13.207   2.100  1.00 20.00           C\n";
  Structure s = read_text(atom);
  struct Case {
    // A plain function pointer, so the lambdas in the table cannot capture anything and work only
    // on the structure they are given.
    void (*change)(StructureFile*);
    const char* reason;
  };
  // Each value is just too wide for its PDB column. Serial 100000 has six digits for five places,
  // 10000.000 takes nine characters for eight, and -1000 takes five for four, where -999 would
  // still fit.
  const Case cases[] = {
      {[](StructureFile* f) { f->chain_names['A'] = new_string("AAA"); },
       "chain name 'AAA' is longer than one character: the PDB format cannot hold it (write mmCIF instead)"},
      {[](StructureFile* f) { f->atoms[0]->serial = 100000; },
       "atom 100000 (record 1): serial number 100000: the PDB format cannot hold it (write mmCIF instead)"},
      {[](StructureFile* f) { f->atoms[0]->x = 10000.0; },
       "atom 1 (record 1): coordinate 10000.000: the PDB format cannot hold it (write mmCIF instead)"},
      {[](StructureFile* f) { f->atoms[0]->residue_number = -1000; },
       "atom 1 (record 1): residue number -1000: the PDB format cannot hold it (write mmCIF instead)"},
  };
  for (const Case& c : cases) {
    // Read anew for each case, so that one change does not hide the reason expected from the next.
    Structure t = read_text(atom);
    c.change(t.get());
    EntryWriteResult r;
    // The output is empty and not cut short: the whole entry is checked before its first line is
    // written.
    EXPECT_EQ(written(t.get(), EntryFormat::PDB, nullptr, &r), "");
    EXPECT_FALSE(r.written);
    // Zero marks a refusal by the format, as opposed to a failed write.
    EXPECT_EQ(r.system_error, 0);
    EXPECT_EQ(r.reason, c.reason);
    // mmCIF holds all of it.
    Structure back = read_text(written(t.get(), EntryFormat::MMCIF));
    // The rows hold full chain names, so AAA has to come back as AAA and not just as some byte.
    EXPECT_EQ(columns(back.get()), columns(t.get()));
  }
}

}  // namespace

namespace {

// The fixed columns hold what printf's "%8.3f" and "%6.2f" give, ties and
// signs of zero included; mmCIF numbers read back as the same values.
TEST_F(WriteEntry, NumbersAsPrintfGivesThem) {
  // 1.0625 is exact in binary and lies halfway between 1.062 and 1.063; printf rounds such a tie
  // to the even digit and gives 1.062. -0.0004 and -0.0 print as -0.000, so a zero keeps its sign.
  const double values[] = {1.0625, 0.0015,  -0.0004, -0.0,   2.675,     1e-9,      999.9994,
                           -999.9994, 0.125, -12.3455, 45.655, 7.0 / 3.0, 123.456789, 0.0005};
  for (double v : values) {
    Structure s = read_text("ATOM      1  CA  ALA A   1       0.000   0.000   0.000  1.00 20.00           C\n");
    PdbAtom* a = s->atoms[0];
    a->x = v;
    // The negated copy puts each value through both signs in one line.
    a->y = -v;
    // Dividing by 100 keeps the values narrow enough for six characters: 999.9994 becomes 9.999994
    // and prints as 10.00.
    a->occ = v / 100.0;
    a->b = -v / 100.0;
    char expected[128];
    std::snprintf(expected, sizeof expected, "ATOM      1  CA  ALA A   1    %8.3f%8.3f%8.3f%6.2f%6.2f           C\n", a->x,
                  a->y, a->z, a->occ, a->b);
    const std::string pdb = written(s.get(), EntryFormat::PDB);
    // The entry has no header or cell, so the atom line comes first and the text before TER is
    // that line alone.
    EXPECT_EQ(pdb.substr(0, pdb.find("TER")), expected) << v;
    Structure back = read_text(written(s.get(), EntryFormat::MMCIF));
    // Equality is exact, so mmCIF must write more than three decimals where a value needs them:
    // 7/3 cut to 2.333 would not read back as the same double.
    EXPECT_EQ(back->atoms[0]->x, v);
    EXPECT_EQ(back->atoms[0]->occ, v / 100.0);
  }
}

}  // namespace
