// PDBx/mmCIF input: converted copies of the PDB fixtures give the PDB
// reader's records; an archive entry checked against its own text; syntax,
// chains, header categories, models and bad input.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_mmcif.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "structure/residue.hpp"
#include "support/child.hpp"
#include "support/gzip.hpp"

using namespace quillax;

namespace {

// Fixture names are given relative to tests/data, including those in the mmcif directory below it.
std::string data(const std::string& name) { return test::source_path("tests/data/" + name); }

// Reads PDB and mmCIF files through the same calls, so that a test can set the two results side by
// side. The structures gathered by read() and models() belong to the fixture and stay valid until
// the test ends.
class Mmcif : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dumm_residue == nullptr) default_initialization();
  }
  void TearDown() override {
    for (StructureFile* f : structures) free_file_records(f);
    // Some tests change this global. Resetting it here also covers a test that an ASSERT has cut
    // short.
    check_sulphur_bridges = 1;
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    test::write_file(path, text);
    return path;
  }
  // The caller does not say which format the file has; the reader finds that out itself.
  StructureFile* read(const std::string& path, int options = 0) {
    StructureFile* f = nullptr;
    err = test::capture_stderr([&] { f = open_and_read_pdb(path.c_str(), options); });
    if (f != nullptr) structures.push_back(f);
    return f;
  }
  // The same file name is used each time. Overwriting it is harmless to earlier results, since a
  // structure is fully in memory once read() returns.
  StructureFile* read_text(const std::string& text, int options = 0) {
    return read(write("in.cif", text), options);
  }
  // Every model of a file, read model by model.
  std::vector<StructureFile*> models(const std::string& path, int options = 0) {
    std::vector<StructureFile*> all;
    FILE* stream = open_for_repeat_read(path.c_str());
    // An ASSERT cannot be used here, because it returns without a value and this function has one
    // to return.
    EXPECT_NE(stream, nullptr);
    // Stays null on every call, so the reader is never given a structure to release and all models
    // can be compared with each other afterwards.
    StructureFile* previous = nullptr;
    test::capture_stderr([&] {
      while (StructureFile* f = repeat_read_pdb(stream, previous, options)) {
        // The previous structure is released by the next read: keep copies
        // of what the tests look at.
        all.push_back(f);
        previous = nullptr;
      }
    });
    std::fclose(stream);
    for (StructureFile* f : all) structures.push_back(f);
    return all;
  }
  std::string dir = test::make_temp_dir();
  std::string err;
  std::vector<StructureFile*> structures;
};

// The archive entry decompressed by the system's gzip.
std::string archive_1cbs(const std::string& dir) {
  // The path is passed as $0 of the shell command, so it needs no quoting of its own. With exec
  // the shell is replaced, and the status checked is that of gzip.
  test::ChildResult r = test::run_program({"/bin/sh", "-c", "exec gzip -dc \"$0\"", data("1cbs.cif.gz")});
  EXPECT_EQ(r.status, 0);
  std::string path = dir + "/1cbs.cif";
  test::write_file(path, r.out);
  return path;
}

// Takes all four bytes, zeros included, so that padding is compared too. An expected name that
// ends in a zero byte must therefore be built with an explicit length.
std::string name4(const char* n) { return std::string(n, 4); }

// Field by field, the records and residues of two reads of the same atoms.
// Serial numbers are left out (the converter numbers its rows from 1), and
// so are surface and volume (an mmCIF file has no such columns).
void expect_same_records(const StructureFile* pdb, const StructureFile* cif, const std::string& what) {
  SCOPED_TRACE(what);
  // The loop below indexes both lists with one counter, so unequal counts have to stop the
  // comparison first. The ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(pdb->atom_count, cif->atom_count);
  for (int i = 0; i < pdb->atom_count; ++i) {
    const PdbAtom* a = pdb->atoms[i];
    const PdbAtom* b = cif->atoms[i];
    SCOPED_TRACE("record " + std::to_string(i) + " " + name4(a->atom_name));
    EXPECT_EQ(a->record_type, b->record_type);
    EXPECT_STREQ(a->record_name, b->record_name);
    EXPECT_STREQ(a->residue_name, b->residue_name);
    EXPECT_EQ(name4(a->atom_name), name4(b->atom_name));
    EXPECT_EQ(a->alt_loc, b->alt_loc);
    EXPECT_EQ(a->chain, b->chain);
    EXPECT_EQ(a->insertion, b->insertion);
    EXPECT_EQ(a->residue_number, b->residue_number);
    // Exact comparison is meant: the same decimal text in either format has to become the same
    // double.
    EXPECT_EQ(a->x, b->x);
    EXPECT_EQ(a->y, b->y);
    EXPECT_EQ(a->z, b->z);
    EXPECT_EQ(a->occ, b->occ);
    EXPECT_EQ(a->b, b->b);
    // These are pointers, so both readers must have found the same entry in the shared residue
    // tables, not merely an equal one.
    EXPECT_EQ(a->residue_type, b->residue_type);
    EXPECT_EQ(a->atom_def, b->atom_def);
    EXPECT_EQ(a->flags, b->flags);
    EXPECT_EQ(a->index, b->index);
    // Both records must have a residue or both must lack one; only then can the two be followed
    // safely.
    ASSERT_EQ(a->residue == nullptr, b->residue == nullptr);
    if (a->residue != nullptr) {
      EXPECT_EQ(a->residue->first_atom, b->residue->first_atom);
      EXPECT_EQ(a->residue->end_atom, b->residue->end_atom);
      EXPECT_EQ(a->residue->flags, b->residue->flags);
    }
    EXPECT_EQ(a->file_chain, b->file_chain);
    // The chain byte as read: the lookup chain, lower-cased for HETATM.
    EXPECT_EQ(b->record_type == ATOM_RECORD ? b->file_chain : std::tolower(b->file_chain), b->chain);
  }
  EXPECT_EQ(pdb->residue_total, cif->residue_total);
  EXPECT_EQ(pdb->protein_residue_count, cif->protein_residue_count);
  for (int c = 0; c < CHAIN_SLOTS; ++c) EXPECT_EQ(pdb->chain_residue_count[c], cif->chain_residue_count[c]);
}

// One molecule in both formats, as paths for data().
struct Pair {
  const char* pdb;
  const char* cif;
};
// Every PDB fixture with its mmCIF copy made by gemmi convert; 1A1P also as
// written with group_PDB (gemmi's library with that output group on).
const Pair CONVERTED[] = {
    {"bpti.pdb", "mmcif/bpti.cif"},   {"1zaa1.pdb", "mmcif/1zaa1.cif"},
    {"2drp1.pdb", "mmcif/2drp1.cif"}, {"hivp.pdb", "mmcif/hivp.cif"},
    {"helix.pdb", "mmcif/helix.cif"}, {"1a1p.pdb", "mmcif/1a1p-group.cif"},
    {"1cbs.pdb", "mmcif/1cbs.cif"},   {"helix-models.pdb", "mmcif/helix-models.cif"},
};

TEST_F(Mmcif, ConvertedFixturesGiveThePdbReadersRecords) {
  for (const Pair& p : CONVERTED) {
    for (int options : {0, READ_KEEP_HYDROGENS}) {
      for (int sscheck : {1, 2}) {
        // Set before both reads, so that the PDB file and its copy go through the same bridge
        // search.
        check_sulphur_bridges = sscheck;
        StructureFile* a = read(data(p.pdb), options);
        StructureFile* b = read(data(p.cif), options);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        expect_same_records(a, b, std::string(p.cif) + " options " + std::to_string(options));
      }
    }
  }
}

TEST_F(Mmcif, CompressedCopiesReadAsThePlainFiles) {
  for (const Pair& p : CONVERTED) {
    SCOPED_TRACE(p.cif);
    // Each round overwrites the same compressed file, which is finished with by the time the next
    // round begins.
    const std::string compressed =
        write("copy.cif.gz", test::gzip_compress(test::read_file(data(p.cif))));
    StructureFile* plain = read(data(p.cif));
    StructureFile* gz = read(compressed);
    ASSERT_NE(gz, nullptr);
    expect_same_records(plain, gz, "compressed");
    // Here serial numbers can be compared too, since both structures come from the same mmCIF
    // rows.
    for (int i = 0; i < plain->atom_count; ++i) EXPECT_EQ(plain->atoms[i]->serial, gz->atoms[i]->serial);
    // The tool's output for the compressed mmCIF copy is held against that for the PDB file, which
    // tests decompression and conversion in one step.
    EXPECT_EQ(test::run_program({test::tool_path(), "-i", compressed}).out,
              test::run_program({test::tool_path(), "-i", data(p.pdb)}).out);
  }
  // The archive's own compressed entry, read as it comes.
  StructureFile* archive = read(data("1cbs.cif.gz"));
  // The reference is unpacked by an outside program, so a mistake in the reader's own
  // decompression cannot hide on both sides.
  StructureFile* plain = read(archive_1cbs(dir));
  expect_same_records(plain, archive, "archive");
  // The records compared so far say nothing about helices; this shows that the header categories
  // come through the compressed path as well.
  EXPECT_EQ(archive->helix_count, 2);
  // Model by model from a compressed stream.
  const std::string models_gz =
      write("models.cif.gz", test::gzip_compress(test::read_file(data("mmcif/helix-models.cif"))));
  // Several reads in turn from one stream must carry on where the last one stopped, also when the
  // bytes are being decompressed.
  std::vector<StructureFile*> m = models(models_gz);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1]->model_number, 2);
}

TEST_F(Mmcif, CompressedFileCutShortIsReportedAsSuch) {
  const std::string bytes = test::gzip_compress(test::read_file(data("mmcif/bpti.cif")));
  // Half of the compressed bytes leave the header intact, so the file is still recognised as
  // compressed and fails only while it is unpacked.
  const std::string path = write("cut.cif.gz", bytes.substr(0, bytes.size() / 2));
  test::ChildResult r = test::run_in_child([&] { open_and_read_pdb(path.c_str(), 0); });
  EXPECT_EQ(r.status, 100);
  // rfind with position 0 tests only the start of the text. The reason given after the path is
  // left open.
  EXPECT_EQ(r.err.rfind("open_and_read_pdb(): Trying to read " + path +
                            "\nserious error: Failed to decompress input [ " + path + ": ",
                        0),
            0u)
      << r.err;
}

TEST_F(Mmcif, EntityTypesDecideHetatmWithoutGroupPdb) {
  // The converted 1CBS has no group_PDB: its retinoic acid and waters are
  // told apart from the protein by _entity.type alone.
  const std::string text = test::read_file(data("mmcif/1cbs.cif"));
  // Guards the premise of the test: with a group_PDB column in the fixture, the entity types would
  // not be what decides.
  ASSERT_EQ(text.find("group_PDB"), std::string::npos);
  StructureFile* f = read(data("mmcif/1cbs.cif"));
  int het = 0;
  for (int i = 0; i < f->atom_count; ++i) {
    const PdbAtom* a = f->atoms[i];
    if (a->record_type != HETATM_RECORD) continue;
    ++het;
    // Ligand and waters share chain A with the protein. The lower-case byte sets them apart, while
    // file_chain keeps the letter as the file has it.
    EXPECT_EQ(a->chain, 'a');
    EXPECT_EQ(a->file_chain, 'A');
  }
  EXPECT_EQ(het, 122);
}

TEST_F(Mmcif, WithoutGroupPdbOrEntitiesEveryAtomIsAnAtomRecord) {
  // The plain conversion of 1A1P writes neither group_PDB nor _entity: its
  // C-terminal NH2 (HETATM in the PDB file) becomes an ATOM record with a
  // residue of its own; everything else is the PDB reader's.
  StructureFile* pdb = read(data("1a1p.pdb"));
  StructureFile* cif = read(data("mmcif/1a1p.cif"));
  ASSERT_EQ(pdb->atom_count, cif->atom_count);
  for (int i = 0; i < pdb->atom_count; ++i) {
    const PdbAtom* a = pdb->atoms[i];
    const PdbAtom* b = cif->atoms[i];
    // Only the record type is compared for this group, because it is the one place where the two
    // files are meant to differ.
    if (std::strcmp(a->residue_name, "NH2") == 0) {
      EXPECT_EQ(a->record_type, HETATM_RECORD);
      EXPECT_EQ(b->record_type, ATOM_RECORD);
      continue;
    }
    EXPECT_EQ(a->record_type, b->record_type);
    EXPECT_EQ(name4(a->atom_name), name4(b->atom_name));
    EXPECT_EQ(a->x, b->x);
    EXPECT_EQ(a->flags, b->flags);
  }
  // As a HETATM the NH2 group is not counted among the residues; as an ATOM record it adds one.
  EXPECT_EQ(cif->residue_total, pdb->residue_total + 1);
}

TEST_F(Mmcif, GroupPdbWinsOverTheEntityType) {
  // The first two rows contradict their entities on purpose: a HETATM that belongs to the polymer
  // and an ATOM that belongs to the non-polymer. The last two have '?' in group_PDB, so only the
  // entity can decide for them.
  const std::string cif =
      "data_mixed\n"
      "loop_\n_entity.id\n_entity.type\n1 polymer\n2 non-polymer\n3 water\n"
      "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
      "_atom_site.label_atom_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
      "_atom_site.label_entity_id\n_atom_site.auth_seq_id\n_atom_site.Cartn_x\n"
      "_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
      "HETATM 1 N N ALA A 1 1 1.0 2.0 3.0\n"
      "ATOM 2 ZN ZN ZN A 2 2 4.0 5.0 6.0\n"
      "? 3 O O HOH A 3 3 7.0 8.0 9.0\n"
      "? 4 C CA ALA A 1 1 7.0 8.0 9.0\n";
  StructureFile* f = read_text(cif);
  ASSERT_EQ(f->atom_count, 4);
  EXPECT_EQ(f->atoms[0]->record_type, HETATM_RECORD);
  EXPECT_EQ(f->atoms[0]->chain, 'a');
  EXPECT_EQ(f->atoms[1]->record_type, ATOM_RECORD);
  EXPECT_EQ(f->atoms[1]->chain, 'A');
  // A two-letter element starts in the first of the four name columns. There is no leading blank
  // to drop, and the name ends in two spaces rather than a zero byte.
  EXPECT_EQ(name4(f->atoms[1]->atom_name), std::string("ZN  "));
  EXPECT_EQ(f->atoms[2]->record_type, HETATM_RECORD);  // '?' falls back to the water entity
  EXPECT_EQ(f->atoms[3]->record_type, ATOM_RECORD);    // and to the polymer
}

TEST_F(Mmcif, ToolLineIsTheSameForEveryForm) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Pair& p : CONVERTED) pairs.push_back({p.pdb, p.cif});
  // This copy reads one group as ATOM where the PDB file has HETATM, yet the tool has to print the
  // same line for both.
  pairs.push_back({"1a1p.pdb", "mmcif/1a1p.cif"});
  for (const auto& [pdb, cif] : pairs) {
    SCOPED_TRACE(cif);
    test::ChildResult a = test::run_program({test::tool_path(), "-i", data(pdb)});
    test::ChildResult b = test::run_program({test::tool_path(), "-i", data(cif)});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(a.out, b.out);
  }
  const std::string archive = archive_1cbs(dir);
  // The archive's file is held against the PDB file of the same entry, without a converter in
  // between.
  EXPECT_EQ(test::run_program({test::tool_path(), "-i", archive}).out,
            test::run_program({test::tool_path(), "-i", data("1cbs.pdb")}).out);
}

// The archive entry against a reading of its atom_site rows in the test's
// own words: every row is one line of whitespace-separated values in the
// entry's column order, none of them quoted.
struct ArchiveAtom {
  // These are the words of the row as they stand, so a missing alternate or insertion code is
  // still "." or "?" here.
  std::string group, element, name, alt, residue, chain, insertion;
  int serial, number;
  double x, y, z, occ, b;
};

std::vector<ArchiveAtom> archive_atoms(const std::string& text) {
  std::vector<ArchiveAtom> atoms;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The blank after the word matters: only lines that begin with a whole ATOM or HETATM are
    // rows, and tags and other tables are passed over.
    if (line.rfind("ATOM ", 0) != 0 && line.rfind("HETATM ", 0) != 0) continue;
    std::istringstream w(line);
    std::vector<std::string> v;
    for (std::string s; w >> s;) v.push_back(s);
    // A row of another length is a failure of the test and is then skipped, since the fixed
    // positions used below could lie beyond its end.
    if (v.size() != 21) ADD_FAILURE() << line;
    if (v.size() != 21) continue;
    ArchiveAtom a;
    a.group = v[0];
    a.serial = std::stoi(v[1]);
    a.element = v[2];
    a.alt = v[4];
    a.insertion = v[9];
    a.x = std::stod(v[10]);
    a.y = std::stod(v[11]);
    a.z = std::stod(v[12]);
    a.occ = std::stod(v[13]);
    a.b = std::stod(v[14]);
    // Positions 16 to 19 hold the author's number, residue, chain and atom name, which the reader
    // prefers to the label columns further left.
    a.number = std::stoi(v[16]);
    a.residue = v[17];
    a.chain = v[18];
    a.name = v[19];
    atoms.push_back(a);
  }
  return atoms;
}

// The ends of the principal axis through the points, level with the first
// and the last point: the eigenvector of the largest eigenvalue of the
// covariance by power iteration, in double precision.
std::vector<double> axis_tips(const std::vector<ArchiveAtom>& atoms) {
  // The centre of the points. The list must not be empty, as it is divided by its size and its
  // first and last elements are used.
  double c[3] = {0, 0, 0};
  for (const ArchiveAtom& a : atoms) c[0] += a.x, c[1] += a.y, c[2] += a.z;
  for (double& v : c) v /= static_cast<double>(atoms.size());
  // The sums are not divided by the number of points. That scales the eigenvalues alike and leaves
  // the direction of the axis unchanged.
  double m[3][3] = {};
  for (const ArchiveAtom& a : atoms) {
    const double d[3] = {a.x - c[0], a.y - c[1], a.z - c[2]};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] += d[i] * d[j];
  }
  // Each round multiplies the vector by the matrix and brings it back to length 1, so the part
  // along the largest eigenvalue outgrows the rest. The start only has to have some component
  // along the axis.
  double e[3] = {1, 1, 1};
  for (int k = 0; k < 1000; ++k) {
    double n[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) n[i] += m[i][j] * e[j];
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i) e[i] = n[i] / len;
  }
  std::vector<double> tips;
  for (const ArchiveAtom* a : {&atoms.front(), &atoms.back()}) {
    // The distance of the atom from the centre, measured along the axis. If e pointed the other
    // way, this value would change sign too and the tip would stay the same.
    const double along = (a->x - c[0]) * e[0] + (a->y - c[1]) * e[1] + (a->z - c[2]) * e[2];
    for (int i = 0; i < 3; ++i) tips.push_back(c[i] + along * e[i]);
  }
  return tips;
}

TEST_F(Mmcif, ArchiveEntryAgreesWithItsOwnText) {
  const std::string path = archive_1cbs(dir);
  const std::vector<ArchiveAtom> rows = archive_atoms(test::read_file(path));
  // A fixed count makes sure that the simple row reader above has found the whole table before
  // anything is compared with it.
  ASSERT_EQ(rows.size(), 1213u);
  std::vector<ArchiveAtom> kept;
  std::set<std::string> chains;
  std::vector<ArchiveAtom> selected;  // what the axis is computed from
  for (const ArchiveAtom& a : rows) {
    chains.insert(a.chain);
    // A read without options drops hydrogens, deuterium included, so they are left out of the
    // expected list as well.
    if (a.element == "H" || a.element == "D") continue;
    kept.push_back(a);
    // Of atoms with alternate positions only those marked A enter the axis; "." stands for an atom
    // without alternates.
    if (a.alt == "." || a.alt == "A") selected.push_back(a);
  }
  StructureFile* f = read(path);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->atom_count, static_cast<int>(kept.size()));
  std::set<std::string> read_chains;
  // Chain names of a single character can be compared as bytes: with no clash, each keeps its own
  // character.
  for (int i = 0; i < f->atom_count; ++i) read_chains.insert(std::string(1, f->atoms[i]->file_chain));
  EXPECT_EQ(read_chains, chains);
  // The first and the last kept atom are checked in full. Together with the count, this shows that
  // no row has been dropped or added at either end.
  for (const auto& [atom, row] : {std::pair{f->atoms[0], kept.front()}, std::pair{f->atoms[f->atom_count - 1], kept.back()}}) {
    EXPECT_EQ(atom->record_type, row.group == "ATOM" ? ATOM_RECORD : HETATM_RECORD);
    EXPECT_EQ(atom->serial, row.serial);
    // The stored name may fill all four bytes without a closing zero, so its length is bounded.
    // Padding is then removed on both sides to get back the bare name of the file.
    std::string name(atom->atom_name, strnlen(atom->atom_name, 4));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty() && name[0] == ' ') name.erase(0, 1);
    EXPECT_EQ(name, row.name);
    EXPECT_EQ(std::string(atom->residue_name), row.residue);
    EXPECT_EQ(atom->residue_number, row.number);
    EXPECT_EQ(atom->x, row.x);
    EXPECT_EQ(atom->y, row.y);
    EXPECT_EQ(atom->z, row.z);
    EXPECT_EQ(atom->occ, row.occ);
    EXPECT_EQ(atom->b, row.b);
  }
  // Header categories.
  EXPECT_STREQ(f->space_group, "P212121");
  // The literals are the decimals of the file, so the parsed values must be equal to them and not
  // just near.
  EXPECT_EQ(f->cell[0], 45.65);
  EXPECT_EQ(f->cell[2], 77.61);
  EXPECT_EQ(f->cell[5], 90.0);
  EXPECT_EQ(f->scale[0][0], 0.021906);
  EXPECT_EQ(f->scale[1][1], 0.021026);
  EXPECT_EQ(f->scale[2][2], 0.012885);
  // The axes of this cell are at right angles, so the diagonal of the inverse matrix is simply the
  // reciprocal of the scale. The reader computes it, hence a comparison that allows for rounding.
  EXPECT_DOUBLE_EQ(f->inverse_scale[0][0], 1 / 0.021906);
  EXPECT_DOUBLE_EQ(f->inverse_scale[2][2], 1 / 0.012885);
  ASSERT_EQ(f->helix_count, 2);
  const HelixRecord& h = f->helices[1];
  EXPECT_STREQ(h.id, "2");
  EXPECT_EQ(h.serial, 2);
  EXPECT_EQ(h.helix_class, 1);
  // The helix runs from residue 25 to 37, both included, which makes 13.
  EXPECT_EQ(h.length, 13);
  EXPECT_STREQ(h.first_residue_name, "ASN");
  EXPECT_EQ(h.first_chain, 'A');
  EXPECT_EQ(h.first_number, 25);
  EXPECT_EQ(h.first_insertion, ' ');
  EXPECT_STREQ(h.last_residue_name, "SER");
  EXPECT_EQ(h.last_number, 37);
  // An mmCIF file has no HEADER line; the line that opens the data block takes its place.
  EXPECT_STREQ(f->header, "data_1CBS\n");

  // The tips of the tool against the axis through the kept atoms.
  test::ChildResult r = test::run_program({test::tool_path(), "-i", path});
  ASSERT_EQ(r.status, 0);
  std::istringstream out(r.out);
  const std::vector<double> want = axis_tips(selected);
  // Six numbers are expected: x, y and z of the tip level with the first atom, then those for the
  // last.
  for (double w : want) {
    double got = 0;
    out >> got;
    EXPECT_NEAR(got, w, 1e-3);
  }
}

// The structures of both files are held at the same time, so model 2 of one can be set against
// model 2 of the other without reading again.
TEST_F(Mmcif, ModelsOneByOneAsThePdbFileGivesThem) {
  std::vector<StructureFile*> a = models(data("helix-models.pdb"));
  std::vector<StructureFile*> b = models(data("mmcif/helix-models.cif"));
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  for (int m = 0; m < 2; ++m) {
    expect_same_records(a[m], b[m], "model " + std::to_string(m + 1));
    EXPECT_EQ(b[m]->model_number, m + 1);
    EXPECT_EQ(a[m]->model_number, m + 1);
  }
  // The second model is the first one moved by 1.0 along x. Without that shift, returning model 1
  // twice would go unnoticed.
  EXPECT_EQ(b[1]->atoms[0]->x, b[0]->atoms[0]->x + 1.0);
  // Read whole, the first model only.
  StructureFile* first = read(data("mmcif/helix-models.cif"));
  // a[0] is still valid here because models() never hands a structure back to the reader.
  expect_same_records(a[0], first, "whole read");
}

// Standard input has no file name to go by, so the format must be recognised from the content
// alone.
TEST_F(Mmcif, StandardInputIsRecognisedToo) {
  const std::string cif = test::read_file(data("mmcif/bpti.cif"));
  test::ChildResult r = test::run_in_child(
      [] {
        StructureFile* f = open_pdb_stdin(0);
        std::printf("%d %s %d\n", f->atom_count, f->file_name, f->residue_total);
      },
      cif);
  EXPECT_EQ(r.out, "454 stdin 58\n");
  EXPECT_EQ(r.err, "Trying to read stdin\n");
}

// A small table with the syntax of the format in every form.
TEST_F(Mmcif, SyntaxInEveryForm) {
  // Keywords may be in capitals. Words inside the text field are plain text, and the save frame
  // with its id 99 is passed over. In 'a'b' the inner quote does not close the value, because no
  // blank follows it. The third row ends in "\r\n", and the name of the fourth is a text field on
  // lines of its own. The row under data_second belongs to another block, so four atoms remain.
  const std::string cif =
      "# a comment before the block\n"
      "\n"
      "DATA_syntax # a comment after the block name\n"
      "_cell.length_a 10.5 _cell.length_b 20 _cell.length_c 30.25(3)\n"
      "_cell.angle_alpha 90 _cell.angle_beta 91.5 _cell.angle_gamma 1.2e2\n"
      "_space_group.name_H-M_alt 'C 1 2 1'\n"
      "_exptl.details\n"
      ";a text field with 'quotes' and\n"
      "loop_ and data_ words in it\n"
      ";\n"
      "save_frame\n_atom_site.id 99\nsave_\n"
      "LOOP_\n"
      "_atom_site.Cartn_z\n_atom_site.Cartn_y\n_atom_site.Cartn_x\n"  // any order
      "_atom_site.auth_atom_id\n_atom_site.auth_comp_id\n_atom_site.auth_asym_id\n"
      "_atom_site.auth_seq_id\n_atom_site.pdbx_PDB_ins_code\n_atom_site.label_alt_id\n"
      "_atom_site.type_symbol\n_atom_site.id\n_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n"
      "3 2 1 N ALA A 1 ? . N 1 1 10\n"
      "3.5 2.5 1.5 \"O5'\" ALA 'A' 1 B A O 2 0.5 123.45\n"
      "\t6 5 4 'a'b' ALA A 123456 . B C 1000000 . ?\r\n"
      "9 8 7\n;CB\n;\nALA A 1 ? . C 4 1 1\n"
      "data_second\n_atom_site.id 1\n";
  StructureFile* f = read_text(cif);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->atom_count, 4);
  EXPECT_EQ(f->cell[0], 10.5);
  // The uncertainty in brackets is dropped: 30.25(3) gives 30.25. The exponent form is accepted as
  // well, 1.2e2 being 120.
  EXPECT_EQ(f->cell[2], 30.25);
  EXPECT_EQ(f->cell[5], 120.0);
  // The quoted name 'C 1 2 1' is stored without its blanks.
  EXPECT_STREQ(f->space_group, "C121");
  const PdbAtom* a = f->atoms[0];
  EXPECT_EQ(a->x, 1.0);
  EXPECT_EQ(a->y, 2.0);
  EXPECT_EQ(a->z, 3.0);
  // The name N is padded as in a PDB column, " N  ", and stored without the leading blank, which
  // leaves a zero as the fourth byte.
  EXPECT_EQ(name4(a->atom_name), std::string("N  \0", 4));
  EXPECT_EQ(a->flags, ATOM_BACKBONE);
  EXPECT_EQ(a->b, 10.0);
  // Both '?' and '.' become a blank, as an empty column of a PDB file would.
  EXPECT_EQ(a->insertion, ' ');
  EXPECT_EQ(a->alt_loc, ' ');
  const PdbAtom* b = f->atoms[1];
  EXPECT_EQ(name4(b->atom_name), std::string("O5'\0", 4));
  EXPECT_EQ(b->insertion, 'B');
  EXPECT_EQ(b->alt_loc, 'A');
  EXPECT_EQ(b->b, 123.45);
  EXPECT_EQ(b->occ, 0.5);
  const PdbAtom* c = f->atoms[2];
  EXPECT_EQ(name4(c->atom_name), std::string("a'b\0", 4));
  // Six digits for the residue and seven for the serial are more than the PDB columns can hold;
  // here they are kept in full.
  EXPECT_EQ(c->residue_number, 123456);
  EXPECT_EQ(c->serial, 1000000);
  EXPECT_EQ(c->alt_loc, 'B');
  EXPECT_EQ(c->flags, ATOM_IGNORED);
  // An occupancy of '.' and a B value of '?' count as 0.0, not as an error.
  EXPECT_EQ(c->occ, 0.0);
  EXPECT_EQ(c->b, 0.0);
  const PdbAtom* d = f->atoms[3];
  EXPECT_EQ(name4(d->atom_name), std::string("CB \0", 4));
  EXPECT_EQ(d->x, 7.0);
  // The line is kept with its capitals, but the comment behind the block name is gone.
  EXPECT_STREQ(f->header, "DATA_syntax\n");
}

TEST_F(Mmcif, LabelFieldsStandInForMissingAuthorFields) {
  // There are no author columns for atom, residue and chain, so the label columns serve instead.
  // For the number the choice is made row by row: '?' in the first row falls back to the label's
  // 7, while the second row has an author number, 8.
  const std::string cif =
      "data_x\nloop_\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
      "_atom_site.label_seq_id\n_atom_site.auth_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
      "_atom_site.Cartn_z\nCA GLY B 7 ? 1 2 3\nCA GLY B 7 8 1 2 3\n";
  StructureFile* f = read_text(cif);
  ASSERT_EQ(f->atom_count, 2);
  EXPECT_STREQ(f->atoms[0]->residue_name, "GLY");
  EXPECT_EQ(f->atoms[0]->chain, 'B');
  EXPECT_EQ(f->atoms[0]->residue_number, 7);
  EXPECT_EQ(f->atoms[1]->residue_number, 8);
  EXPECT_EQ(f->atoms[0]->flags, ATOM_BACKBONE);
  // Without an id column the serial stays 0 rather than being counted up.
  EXPECT_EQ(f->atoms[0]->serial, 0);
}

std::string atoms_with_chains(const std::vector<std::string>& chains) {
  std::string cif = "data_x\nloop_\n_atom_site.auth_asym_id\n_atom_site.auth_seq_id\n"
                    "_atom_site.auth_atom_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n";
  for (const std::string& c : chains) cif += c + " 1 CA 1 2 3\n";
  return cif;
}

TEST_F(Mmcif, LongChainNamesGetBytesOfTheirOwn) {
  // The order matters, since bytes are handed out as names first appear. The long name gets D, the
  // second AA finds its A again, and the empty name becomes a blank without using up a letter.
  StructureFile* f = read_text(atoms_with_chains({"AA", "A", "B", "'A long name'", "AA", "''", "C"}));
  ASSERT_EQ(f->atom_count, 7);
  std::string bytes;
  for (int i = 0; i < f->atom_count; ++i) bytes += f->atoms[i]->file_chain;
  // AA takes the first free byte (A); A then the next (B), and B the next.
  EXPECT_EQ(bytes, "ABCDA E");
  // The table leads from the byte back to the name in the file, so byte 'B' stands for chain A
  // here. The blank chain has no entry.
  EXPECT_STREQ(f->chain_names['A'], "AA");
  EXPECT_STREQ(f->chain_names['B'], "A");
  EXPECT_STREQ(f->chain_names['C'], "B");
  EXPECT_STREQ(f->chain_names['D'], "A long name");
  EXPECT_EQ(f->chain_names[' '], nullptr);
  // C found its own character taken by B.
  EXPECT_EQ(f->atoms[6]->file_chain, 'E');
}

TEST_F(Mmcif, MoreThan255ChainsIsFatal) {
  std::vector<std::string> chains;
  // The names c0 to c254 are all longer than one character, so each needs a byte from the common
  // supply and the 255 together use it up.
  for (int i = 0; i < 255; ++i) {
    std::string name(1, 'c');
    name += std::to_string(i);
    chains.push_back(name);
  }
  std::string ok = atoms_with_chains(chains);
  StructureFile* f = read_text(ok);
  EXPECT_EQ(f->atom_count, 255);
  chains.push_back("one-too-many");
  const std::string path = write("many.cif", atoms_with_chains(chains));
  test::ChildResult r = test::run_in_child([&] { open_and_read_pdb(path.c_str(), 0); });
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, "open_and_read_pdb(): Trying to read " + path +
                       "\nserious error: mmCIF file has more than 255 chains [ line 264: one-too-many ]\n");
}

TEST_F(Mmcif, DisulphideBondsAndHelices) {
  // Two cysteines 2.0 A apart and a third one: the struct_conn entry names
  // the pair of chain "XY" and keeps the distance search from running.
  const std::string cif =
      "data_x\n"
      "_struct_conn.id disulf1 _struct_conn.conn_type_id disulf\n"
      "_struct_conn.ptnr1_auth_comp_id CYS _struct_conn.ptnr1_auth_asym_id XY\n"
      "_struct_conn.ptnr1_auth_seq_id 3 _struct_conn.pdbx_ptnr1_PDB_ins_code ?\n"
      "_struct_conn.ptnr2_label_comp_id CYS _struct_conn.ptnr2_label_asym_id XY\n"
      "_struct_conn.ptnr2_auth_seq_id 10 _struct_conn.pdbx_ptnr2_PDB_ins_code A\n"
      "loop_\n_struct_conf.conf_type_id\n_struct_conf.id\n_struct_conf.beg_auth_comp_id\n"
      "_struct_conf.beg_auth_asym_id\n_struct_conf.beg_auth_seq_id\n_struct_conf.end_auth_comp_id\n"
      "_struct_conf.end_auth_asym_id\n_struct_conf.end_auth_seq_id\n_struct_conf.pdbx_end_PDB_ins_code\n"
      "HELX_P H1 CYS XY 3 CYS XY 10 A\nTURN_P T1 CYS XY 3 CYS XY 10 .\n"
      "loop_\n_atom_site.auth_atom_id\n_atom_site.auth_comp_id\n_atom_site.auth_asym_id\n"
      "_atom_site.auth_seq_id\n_atom_site.pdbx_PDB_ins_code\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
      "_atom_site.Cartn_z\n"
      "CA CYS XY 3 ? 0 0 0\nSG CYS XY 3 ? 1 0 0\nCA CYS XY 10 A 3 0 0\nSG CYS XY 10 A 3 0 0\n"
      "SG CYS XY 20 ? 5 0 0\n";
  // The first partner is named through author fields and the second through label fields; both
  // must lead to chain XY. That name is met in the bond before any atom has been read, and the
  // atoms must then get the same byte for it.
  StructureFile* f = read_text(cif);
  ASSERT_EQ(f->atom_count, 5);
  EXPECT_EQ(f->atoms[1]->flags, ATOM_SS_BONDED);
  EXPECT_EQ(f->atoms[3]->flags, ATOM_SS_BONDED);
  // This sulphur at x = 5 is 2.0 from the one at x = 3, just as the bonded pair is. A distance
  // search would have marked it, so the 0 shows that none was made.
  EXPECT_EQ(f->atoms[4]->flags, 0);
  // The word is spelled as in the program's own report; another spelling would never be found and
  // the check would always pass.
  EXPECT_EQ(err.find("sulpur"), std::string::npos);
  EXPECT_STREQ(f->chain_names['A'], "XY");
  // The TURN_P row stands in the same table but is not a helix.
  ASSERT_EQ(f->helix_count, 1);
  EXPECT_STREQ(f->helices[0].id, "H1");
  EXPECT_EQ(f->helices[0].serial, 1);
  EXPECT_EQ(f->helices[0].first_chain, 'A');
  EXPECT_EQ(f->helices[0].first_number, 3);
  EXPECT_EQ(f->helices[0].last_number, 10);
  EXPECT_EQ(f->helices[0].last_insertion, 'A');
  // The table has no length column. The field stays 0 and is not worked out from the residue
  // numbers.
  EXPECT_EQ(f->helices[0].length, 0);
}

TEST_F(Mmcif, PdbInputTakesTodaysPathThroughAnyBuffer) {
  // Comment and blank lines at the start of a PDB file, read through a
  // stream too small for the look-ahead: the PDB reader sees every line.
  std::string pdb = "#REMARK one\n\n   \n# another comment line\n";
  pdb += test::read_file(data("helix.pdb"));
  const std::string path = write("comments.pdb", pdb);
  StructureFile* whole = read(path, READ_KEEP_OTHER_RECORDS);
  // First no buffer at all, then one of four bytes: neither allows the reader to look ahead and
  // step back within the stream's own buffer.
  for (int mode : {_IONBF, _IOFBF}) {
    char tiny[4];
    FILE* stream = std::fopen(path.c_str(), "r");
    // Must come before the first read. The small array is used by the stream until fclose, which
    // therefore stands inside the same loop body.
    std::setvbuf(stream, mode == _IONBF ? nullptr : tiny, mode, sizeof tiny);
    // read_pdb_file is called directly here, so the global header of the previous read is released
    // and cleared first; otherwise the check below could pass on the old text.
    std::free(file_header);
    file_header = nullptr;
    StructureFile* f = read_pdb_file(stream, READ_KEEP_OTHER_RECORDS);
    std::fclose(stream);
    structures.push_back(f);
    ASSERT_EQ(f->atom_count, whole->atom_count);
    EXPECT_STREQ(f->atoms[0]->text, "#REMARK one\n");
    EXPECT_STREQ(file_header, whole->header);
    for (int i = 0; i < f->atom_count; ++i) {
      // Atoms are compared by position and other records by text, as only those have one to
      // compare.
      if (is_atom_record(f->atoms[i]->record_type)) EXPECT_EQ(f->atoms[i]->x, whole->atoms[i]->x);
      else EXPECT_STREQ(f->atoms[i]->text, whole->atoms[i]->text);
    }
  }
  // mmCIF after such lines, through the same small buffer.
  const std::string helix = test::read_file(data("mmcif/helix.cif"));
  // The first line of the fixture, which opens its block, is replaced by comments, blank lines and
  // an indented data_x.
  const std::string cif =
      write("comments.cif", "# c\n\n  \t\n#\n  data_x\n" + helix.substr(helix.find('\n') + 1));
  StructureFile* buffered = read(cif);
  FILE* stream = std::fopen(cif.c_str(), "r");
  std::setvbuf(stream, nullptr, _IONBF, 0);
  StructureFile* f = read_pdb_file(stream, 0);
  // Comes before fclose, so that the mmCIF reader holds on to nothing of a stream that is about to
  // be closed.
  forget_mmcif_stream();
  std::fclose(stream);
  structures.push_back(f);
  EXPECT_EQ(f->atom_count, 70);
  expect_same_records(buffered, f, "unbuffered");
}

// One faulty file: the text is a data_x line, then before, then the common atom_site loop with
// rows. The report is given without the "serious error: " in front of it.
struct BadInput {
  const char* before;  // items before the atom_site loop
  const char* rows;    // its rows, none for no loop
  const char* report;
};

TEST_F(Mmcif, BadInputIsAFatalReportWithTheLine) {
  // The atom_site loop takes lines 2 to 6 when nothing stands before it.
  const std::string atoms = "loop_\n_atom_site.id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n";
  const BadInput cases[] = {
      {"", "1 1 2 3\n2 1 2\n_cell.length_a 1\n", "mmCIF loop ends in the middle of a row [ line 8 ]"},
      {"", "1 1 2 3\n2 1 2\n", "mmCIF loop ends in the middle of a row [ line 8 ]"},
      {"loop_\n_atom_site.id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n1 2 3\n", nullptr,
       "mmCIF atom_site table without Cartn_x, Cartn_y and Cartn_z [ line 2 ]"},
      {"", "1 1 x 3\n", "mmCIF value is not a number [ line 7: _atom_site.Cartn_y x ]"},
      {"", "1 1 ? 3\n", "mmCIF coordinate missing [ line 7: _atom_site.Cartn_y ]"},
      {"", "1.5 1 2 3\n", "mmCIF value is not a number [ line 7: _atom_site.id 1.5 ]"},
      {"", "99999999999 1 2 3\n", "mmCIF number out of range [ line 7: _atom_site.id 99999999999 ]"},
      {"_cell.length_a 'open\n", nullptr, "mmCIF quoted value left open [ line 2 ]"},
      {"_cell.length_a\n;never closed\n", nullptr, "mmCIF text field never closed [ line 3 ]"},
      {"_cell.length_a\n_cell.length_b 1\n", nullptr, "mmCIF tag without a value [ line 2: _cell.length_a ]"},
      {"value\n", nullptr, "mmCIF value without a tag [ line 2: value ]"},
      {"loop_\n1 2\n", nullptr, "mmCIF loop_ without tags [ line 2 ]"},
      {"global_\n", nullptr, "mmCIF reserved word not allowed here [ line 2: global_ ]"},
      {"_cell.length_a abc\n", nullptr, "mmCIF value is not a number [ line 2: _cell.length_a abc ]"},
      {"loop_\n_atom_site.group_PDB\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\nTER 1 2 3\n",
       nullptr, "mmCIF group_PDB is neither ATOM nor HETATM [ line 7: TER ]"},
  };
  for (const BadInput& c : cases) {
    const std::string text = std::string("data_x\n") + c.before + (c.rows != nullptr ? atoms + c.rows : "");
    SCOPED_TRACE(text);
    const std::string path = write("bad.cif", text);
    // Each of these errors ends the process, so every case needs a child of its own.
    test::ChildResult r = test::run_in_child([&] { open_and_read_pdb(path.c_str(), 0); });
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(r.err, "open_and_read_pdb(): Trying to read " + path + "\nserious error: " + c.report + "\n");
  }
  // Called directly, the reader wants a data block first.
  test::ChildResult r = test::run_in_child([] {
    // The length of 17 leaves out the closing zero of the literal. The stream is opened for
    // reading only, so the text is not written to despite the cast.
    FILE* s = fmemopen(const_cast<char*>("_cell.length_a 1\n"), 17, "r");
    read_mmcif_file(s, 0);
  });
  EXPECT_EQ(r.status, 100);
  // No "Trying to read" line comes first, since that is written by the function that opens the
  // file.
  EXPECT_EQ(r.err, "serious error: mmCIF input does not begin with a data_ block [ line 1 ]\n");
}

// A block without an atom_site table is valid input: the header values are kept and the model
// number stays -1.
TEST_F(Mmcif, NoAtomsGivesAnEmptyStructure) {
  StructureFile* f = read_text("data_empty\n_cell.length_a 5\n");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->atom_count, 0);
  EXPECT_EQ(f->cell[0], 5.0);
  EXPECT_EQ(f->model_number, -1);
  // Read model by model, such a file gives no structure at all, where a whole read gives an empty
  // one.
  EXPECT_EQ(models(write("e.cif", "data_empty\n")).size(), 0u);
}

}  // namespace
