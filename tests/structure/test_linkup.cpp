/*
 * Builds small structures in memory, groups their records into residues, links the residues into
 * one list and checks the links and the printed listings. make_residues has to run before
 * LinkUp_Residues_Atoms, which chains the residues, points records back at their residue and
 * resets the client fields of atoms. Cases that skip the first step check what is reported
 * instead. The listings are compared as captured output, and the last test checks the same links
 * on a structure read from a file.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/ResidueLinkUp.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "structure/residue.hpp"
#include "structure_builder.hpp"
#include "support/child.hpp"

using namespace quillax;
using test::make_atom;
using test::make_text_record;
using test::OwnedFile;

namespace {

// Passed only to the two chain A atoms. Its number 1 and atom count 5 reappear at the end of the
// listing line for A1, while the lines of residues without a type stop at the address.
ResidueType ala{1, 5, "ALA", nullptr};

// File order lists chain B before chain A.
//  0 HETATM before every ATOM record   1..3 B1 (with a kept REMARK at 3)
//  4 B2   5..6 A1   7 a water after the last ATOM record (in A1's range)
std::vector<PdbAtom*> two_chains() {
  // The resulting ranges exclude their end: B1 is 1 to 4, B2 is 4 to 5 and A1 is 5 to 8. The two
  // HETATM records have chains of their own, b and a, yet form no residues, so the total stays at
  // three.
  return {
      make_atom(HETATM_RECORD, " O  ", "HOH", 'b', 50),
      make_atom(" N  ", "LYS", 'B', 1),
      make_atom(" CA ", "LYS", 'B', 1),
      make_text_record(REMARK_RECORD, "REMARK   5 kept line\n"),
      make_atom(" C  ", "GLY", 'B', 2),
      make_atom(" N  ", "ALA", 'A', 1, ' ', &ala),
      make_atom(" CA ", "ALA", 'A', 1, ' ', &ala),
      make_atom(HETATM_RECORD, " O  ", "HOH", 'a', 60),
  };
}

// Fills the fields with values link-up must clear, so that a reset can be told from a field that
// was never set. Text records are filled too, which lets a test show that they are left alone. The
// labels are string literals and must not be freed.
void dirty_client_fields(StructureFile* f) {
  for (int i = 0; i < f->atom_count; ++i) {
    f->atoms[i]->v[0] = 9.0;
    f->atoms[i]->short_label = "sl";
    f->atoms[i]->long_label = "ll";
  }
}

// Pads to at least eight characters but never shortens, in the form the listings use for the
// structure's address.
std::string address(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%8" PRIxPTR, reinterpret_cast<std::uintptr_t>(p));
  return text;
}

std::string pdb_line(const PdbAtom* atom) {
  return test::capture_stdout([&] { write_pdb_record(stdout, atom, 0); });
}

}  // namespace

TEST(LinkUp, ChainsResiduesByChainCodeAndPointsRecordsBack) {
  OwnedFile f(two_chains());
  make_residues(f);
  dirty_client_fields(f);
  const std::string err = test::capture_stderr([&] { LinkUp_Residues_Atoms(f); });
  EXPECT_EQ(err, "");
  // Slots are indexed by the character code of the chain, so A (65) comes before B (66) in the
  // linked list although chain B is first in the file.
  FileResidue* a1 = f->chain_residues['A'][0];
  FileResidue* b1 = f->chain_residues['B'][0];
  FileResidue* b2 = f->chain_residues['B'][1];
  EXPECT_EQ(f->LinkUpResiduesFlag, 1);
  EXPECT_EQ(f->residue_total, 3);
  EXPECT_EQ(f->first_residue, a1);
  EXPECT_EQ(a1->prev, nullptr);
  EXPECT_EQ(a1->next, b1);  // the last of chain A runs on into chain B
  EXPECT_EQ(b1->prev, a1);
  EXPECT_EQ(b1->next, b2);
  EXPECT_EQ(b2->prev, b1);
  EXPECT_EQ(b2->next, nullptr);

  // Record 0 comes before the first residue and has no owner, so its index is not checked. The
  // REMARK at 3 and the water at 7 belong to the residue whose range they fall in.
  const FileResidue* owner[] = {nullptr, b1, b1, b1, b2, a1, a1, a1};
  for (int i = 0; i < f->atom_count; ++i) {
    const PdbAtom* r = f->atoms[i];
    EXPECT_EQ(r->residue, owner[i]) << i;
    if (owner[i] != nullptr) {
      EXPECT_EQ(r->index, i);
    }
    // Tested by record type and not by owner: the HETATM at 0 is cleared as well.
    if (is_atom_record(r->record_type)) {
      EXPECT_EQ(r->v[0], 0.0) << i;
      EXPECT_EQ(r->short_label, nullptr) << i;
      EXPECT_EQ(r->long_label, nullptr) << i;
    }
  }
  // Kept text lines are left as they are.
  const PdbAtom* remark = f->atoms[3];
  EXPECT_STREQ(remark->text, "REMARK   5 kept line\n");
  EXPECT_EQ(remark->v[0], 9.0);
  EXPECT_STREQ(remark->short_label, "sl");
}

TEST(LinkUp, WithoutResiduesReportsAndStillChecksTheAtoms) {
  OwnedFile f(two_chains());
  dirty_client_fields(f);
  // An arbitrary value that must survive, showing that link-up does not recount when there are no
  // residues. The flag is set to 1 all the same.
  f->residue_total = 42;
  const std::string err = test::capture_stderr([&] { LinkUp_Residues_Atoms(f); });
  EXPECT_EQ(err, "LinkUp_Residues_Atoms(): Residues not set up\n");
  EXPECT_EQ(f->LinkUpResiduesFlag, 1);
  EXPECT_EQ(f->residue_total, 42);
  EXPECT_EQ(f->first_residue, nullptr);
  EXPECT_EQ(f->atoms[1]->residue, nullptr);
  EXPECT_EQ(f->atoms[1]->short_label, nullptr);
  EXPECT_EQ(f->atoms[1]->v[0], 0.0);
}

TEST(LinkUp, CoordinateThatIsNotANumberKeepsTheProcessGoing) {
  OwnedFile f({make_atom(" CA ", "ALA", 'A', 12, ' ', &ala), make_atom(" CB ", "ALA", 'A', 12)});
  f->atoms[0]->y = std::nan("");
  make_residues(f);
  // give_warning is shared by the whole process, so it is put back after the checks. These are
  // EXPECTs, which do not leave the test early, so the restoring line is reached even when one
  // fails.
  const int saved = give_warning;
  give_warning = 0;
  EXPECT_EQ(test::capture_stderr([&] { LinkUp_Residues_Atoms(f); }), "");
  give_warning = 1;  // library option -w
  EXPECT_EQ(test::capture_stderr([&] { VectorizeAtoms(f); }),
            "warning : coordinate is not a number [  ALA12  / CA  ]\n");
  give_warning = saved;
  // The y coordinate ends up in v[2], and the value that is not a number is carried over
  // unchanged.
  EXPECT_TRUE(std::isnan(f->atoms[0]->v[2]));
  EXPECT_EQ(f->residue_total, 1);
  EXPECT_EQ(f->atoms[1]->residue, f->first_residue);
}

TEST(ResidueListing, DescriptionLinesAndPdbLines) {
  OwnedFile f(two_chains());
  // The serial and x make the CA line of A1 differ from its N line, so printing the wrong record
  // would show.
  f->atoms[6]->serial = 7;
  f->atoms[6]->x = 1.5;
  make_residues(f);
  FileResidue* a1 = f->chain_residues['A'][0];
  FileResidue* b2 = f->chain_residues['B'][1];
  b2->flags = 8;
  b2->insertion = 'X';
  const std::string tag = address(f.file);
  // The columns shown are the position within the chain (0), the half-open record range 5 to 8,
  // the flags and the address of the structure.
  const std::string a1_line = "RESIDUE   0 X    ALA A   1  :      5 ->      8 :        0 " + tag +
                              " : ALA =   1 (  5 atoms)\n";
  const std::string b2_line =
      "RESIDUE   1 X    GLY B   2X :      4 ->      5 :        8 " + tag + "\n";

  // The identity tag is the whole address, never cut to 32 bits.
  EXPECT_EQ(std::strtoull(tag.c_str(), nullptr, 16), reinterpret_cast<std::uintptr_t>(f.file));

  // The older form adds the CA record when the residue has one. This works before link-up, since
  // make_residues has already filled in ca; B2 holds only a C atom and gets no second line.
  EXPECT_EQ(test::capture_stdout([&] { PrintResidueRecord(a1); }), a1_line + pdb_line(a1->ca));
  EXPECT_EQ(test::capture_stdout([&] { PrintResidueRecord(b2); }),
            b2_line);  // no CA
  const std::string b1_line =
      "RESIDUE   0 X    LYS B   1  :      1 ->      4 :        0 " + tag + "\n";
  // Chain order again, not file order: A1 with its CA at 6, then B1 with its CA at 2, then B2.
  EXPECT_EQ(test::capture_stdout([&] { PrintAllResidues(f); }),
            a1_line + pdb_line(f->atoms[6]) + b1_line + pdb_line(f->atoms[2]) + b2_line);

  // The newer form always prints the first record of the residue; before
  // link-up the residue's own name stands in for its first record's.
  EXPECT_EQ(test::capture_stdout([&] { NewPrintResidueRecord(b2); }),
            b2_line + pdb_line(f->atoms[4]));
  LinkUp_Residues_Atoms(f);
  EXPECT_EQ(test::capture_stdout([&] { NewPrintResidueRecord(b2); }),
            b2_line + pdb_line(f->atoms[4]));
  // Here the second line of each residue is its first record: 5 for A1, 1 for B1 and 4 for B2.
  EXPECT_EQ(test::capture_stdout([&] { NewPrintAllResidues(f); }),
            a1_line + pdb_line(f->atoms[5]) + b1_line + pdb_line(f->atoms[1]) + b2_line +
                pdb_line(f->atoms[4]));
}

TEST(ResidueListing, UnbuiltOrUnlinkedStructuresOnlyReport) {
  OwnedFile f(two_chains());
  std::string out;
  // The captures are nested because both streams matter: the messages go to stderr and nothing may
  // reach stdout.
  std::string err = test::capture_stderr([&] {
    out = test::capture_stdout([&] {
      PrintAllResidues(f);
      NewPrintAllResidues(f);
    });
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(err,
            "PrintAllResidues: Residues not set up\n"
            "NewPrintAllResidues: file->LinkUpResiduesFlag != 0\n");
}

TEST(LinkUp, InvariantsOfARealStructure) {
  default_initialization();
  StructureFile* read = nullptr;
  test::capture_stderr(
      [&] { read = open_and_read_pdb(test::source_path("tests/data/bpti.pdb").c_str(), 0); });
  ASSERT_NE(read, nullptr);
  OwnedFile f(read);
  EXPECT_EQ(f->LinkUpResiduesFlag, 1);
  int total = 0;
  for (int c = 0; c < CHAIN_SLOTS; ++c) {
    // A chain slot has an array exactly when its count is not zero, so code may test either one.
    EXPECT_EQ(f->chain_residue_count[c] == 0, f->chain_residues[c] == nullptr);
    total += f->chain_residue_count[c];
  }
  EXPECT_EQ(total, 58);  // BPTI
  EXPECT_EQ(f->residue_total, total);
  int walked = 0;
  const FileResidue* previous = nullptr;
  // Walks the list forward while checking each back link against the residue just left. The range
  // loop then ties the records to the residue in both directions.
  for (const FileResidue* r = f->first_residue; r != nullptr; r = r->next, ++walked) {
    EXPECT_EQ(r->prev, previous);
    ASSERT_NE(r->ca, nullptr);
    for (int i = r->first_atom; i < r->end_atom; ++i) {
      EXPECT_EQ(f->atoms[i]->residue, r);
      EXPECT_EQ(f->atoms[i]->index, i);
    }
    previous = r;
  }
  // Equal to the sum over the chain slots, so the list neither drops a residue nor visits one
  // twice.
  EXPECT_EQ(walked, total);
}
