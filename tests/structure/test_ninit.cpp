// Library dictionaries set-up: built-in texts or files, the dummy residue
// and its default atoms, the well-known residue types and the one-letter
// table. Set-up happens once per process, so every case runs in a child.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/atom_types.hpp"
#include "structure/read_residue.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

// The order is a contract: entry i pairs with LETTERS[i] and with slot i of the array in
// print_well_known, and the expected type numbers below are computed from i. Reordering one of the
// three breaks the others.
const char* const AMINO_ACIDS[20] = {"GLY", "ALA", "VAL", "LEU", "ILE", "PRO", "MET",
                                     "PHE", "TYR", "TRP", "SER", "THR", "ASN", "GLN",
                                     "CYS", "HIS", "GLU", "ASP", "ARG", "LYS"};
// Position i holds the one-letter code of AMINO_ACIDS[i], so an offset into this string serves as
// an amino acid index: 'C' is at 14, where CYS stands.
const char LETTERS[] = "GAVLIPMFYWSTNQCHEDRK";

// The well-known values on three lines: water types, the twenty amino-acid
// types in the order above, and every one-letter code that has a type.
void print_well_known() {
  std::printf("water %d %d\n", first_water_type, second_water_type);
  const int types[20] = {GLY_type, ALA_type, VAL_type, LEU_type, ILE_type, PRO_type, MET_type,
                         PHE_type, TYR_type, TRP_type, SER_type, THR_type, ASN_type, GLN_type,
                         CYS_type, HIS_type, GLU_type, ASP_type, ARG_type, LYS_type};
  std::printf("types");
  for (int t : types) std::printf(" %d", t);
  std::printf("\nletters");
  // Walking the codes in ascending order prints all capitals before the small letters, and
  // letters_line has to build its text the same way. Entries of -1 are letters without a type and
  // leave no trace in the line.
  for (int c = 0; c < 128; ++c)
    if (residue_character_types[c] != -1) std::printf(" %c%d", c, residue_character_types[c]);
  std::printf("\n");
}

// The letters line expected when amino acid i has type type_of(i).
template <typename F>
std::string letters_line(F type_of) {
  // One pass over the alphabet fills both halves, since a letter and its small form share a type.
  // With type_of(i) = i the capitals begin " A1 C14 D17", because A, C and D sit at 1, 14 and 17
  // in LETTERS.
  std::string upper, lower;
  for (int c = 'A'; c <= 'Z'; ++c) {
    const char* at = std::strchr(LETTERS, c);
    if (at == nullptr) continue;
    const int t = type_of(static_cast<int>(at - LETTERS));
    // A negative type stands for a residue the dictionary lacks; print_well_known skips such
    // letters, so the expectation must too.
    if (t < 0) continue;
    upper.append(" ").append(1, static_cast<char>(c)).append(std::to_string(t));
    lower.append(" ").append(1, static_cast<char>(c - 'A' + 'a')).append(std::to_string(t));
  }
  return "letters" + upper + lower + "\n";
}

// A residue definitions text with the given residues (one atom each) and a
// dummy residue holding the named default atoms.
std::string residues_text(const std::vector<std::string>& names, const std::string& dummy_atoms) {
  std::string text;
  for (const std::string& n : names) text += n + " 1\n  CA C4H\n\n";
  if (!dummy_atoms.empty()) {
    // The count stays 4 even when the caller names fewer atoms, as the cases in FatalSetUps do to
    // make one lookup fail.
    text += "DUM 4\n";
    std::string rest = dummy_atoms;
    // Splits at single blanks. For "DUM CDUM" the names are cut at 0..3 and 4..8; the last one
    // finds no blank, takes the rest, and moves at past the end, which stops the loop.
    for (std::size_t at = 0; at < rest.size();) {
      std::size_t end = rest.find(' ', at);
      if (end == std::string::npos) end = rest.size();
      text += "  " + rest.substr(at, end - at) + " DEFAULT\n";
      at = end + 1;
    }
  }
  return text;
}

}  // namespace

TEST(Ninit, ValuesAreZeroBeforeSetUp) {
  auto r = test::run_in_child([] {
    // The letter table starts at 0, not at the -1 that marks a letter without a type after set-up,
    // so its entries mean nothing until then.
    std::printf("%d %d %d %d %d %d %d\n", first_water_type, second_water_type, GLY_type,
                residue_character_types['G'], dumm_residue == nullptr,
                residue_types == nullptr, handle_missing_atom_definition);
  });
  EXPECT_EQ(r.out, "0 0 0 0 1 1 2\n");
}

TEST(Ninit, DefaultInitializationUsesTheBuiltInTexts) {
  auto r = test::run_in_child([] {
    default_initialization();
    print_well_known();
    const int c4h = find_type_definition("C4H");
    std::printf("C4H %.2f %.2f\n", atom_vdw[c4h], atom_covalent[c4h]);
    // The pointers are compared inside the child, where set-up ran, and only the results travel
    // back as text. DOD has the same number as second_water_type, 25.
    std::printf("%d %d %d %d %d %d\n", dumm_residue == find_residue_type("DUM"),
                default_atom == find_atom_definition_1(dumm_residue, "DUM"),
                default_C_atom == find_atom_definition_1(dumm_residue, "CDUM"),
                default_O_atom == find_atom_definition_1(dumm_residue, "ODUM"),
                default_N_atom == find_atom_definition_1(dumm_residue, "NDUM"),
                find_residue_type("DOD")->type_number);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // nothing is written for built-in texts
  EXPECT_EQ(r.out, "water 24 25\n"
                   "types 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\n" +
                       letters_line([](int i) { return i; }) +
                       "C4H 1.87 0.77\n"
                       "1 1 1 1 1 25\n");
}

TEST(Ninit, RadiusFlagChoosesTheAtomTypesText) {
  struct Case {
    int flag;
    const char* out;
  };
  // Any nonzero flag selects the same text, which is why 1 and 7 share an expectation. C4H and
  // C3HH tell the two texts apart, while the covalent radius of C4H and the S2 radius are equal in
  // both.
  for (const Case& c : {Case{1, "2 1.87 0.77 0.00 1.85\n"}, Case{7, "2 1.87 0.77 0.00 1.85\n"},
                        Case{0, "2 2.00 0.77 1.85 1.85\n"}}) {
    auto r = test::run_in_child([&] {
      initial_residues(nullptr, nullptr, c.flag);
      const int c4h = find_type_definition("C4H");
      std::printf("%d %.2f %.2f %.2f %.2f\n", c4h, atom_vdw[c4h], atom_covalent[c4h],
                  atom_vdw[find_type_definition("C3HH")], atom_vdw[find_type_definition("S2")]);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out) << "flag " << c.flag;
  }
}

TEST(Ninit, DictionaryFilesAndTheOrderTheyGive) {
  const std::string dir = test::make_temp_dir();
  const std::string types = dir + "/types.txt";
  const std::string residues = dir + "/residues.txt";
  // Defines both type names that residues_text writes, C4H and DEFAULT. The radius 2.5 occurs in
  // neither built-in text, so reading it back proves the file was used.
  test::write_file(types, "C4H 2.5 0.5\nDEFAULT 1 1\n");
  // Water first, the amino acids in reverse order.
  std::vector<std::string> names = {"HOH", "WAT"};
  // Type numbers follow the position in the file: HOH is 0, WAT 1, and amino acid i gets 2 + (19 -
  // i) = 21 - i, so GLY is 21 and LYS 2. DUM comes last with 22. The expected "water 1 0" shows
  // that WAT gives the first water type and HOH the second, whatever their order in the file.
  for (int i = 19; i >= 0; --i) names.push_back(AMINO_ACIDS[i]);
  test::write_file(residues, residues_text(names, "DUM CDUM ODUM NDUM"));

  auto r = test::run_in_child([&] {
    initial_residues(types.c_str(), residues.c_str(), 0);
    print_well_known();
    std::printf("%g %d\n", atom_vdw[find_type_definition("C4H")], find_residue_type("DUM")->type_number);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Reading types file " + types + "\nReading residue definitions file " +
                       residues + "\n");
  EXPECT_EQ(r.out, "water 1 0\n"
                   "types 21 20 19 18 17 16 15 14 13 12 11 10 9 8 7 6 5 4 3 2\n" +
                       letters_line([](int i) { return 21 - i; }) + "2.5 22\n");
}

TEST(Ninit, MissingWellKnownResiduesHaveNoType) {
  const std::string dir = test::make_temp_dir();
  const std::string residues = dir + "/residues.txt";
  // No WAT and no LYS.
  std::vector<std::string> names = {"HOH"};
  // HOH takes number 0, so amino acid i becomes i + 1. LYS, index 19, is left out and must come
  // back as -1, with no K or k in the letters line.
  for (int i = 0; i < 19; ++i) names.push_back(AMINO_ACIDS[i]);
  test::write_file(residues, residues_text(names, "DUM CDUM ODUM NDUM"));

  for (int warn : {0, 1}) {
    auto r = test::run_in_child([&] {
      // Set inside the child, so the parent's setting stays as it was. The flag changes only what
      // is written to stderr; the resulting types are the same either way.
      give_warning = warn;
      initial_residues(nullptr, residues.c_str(), 1);
      print_well_known();
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "water -1 0\n"
                     "types 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 -1\n" +
                         letters_line([](int i) { return i < 19 ? i + 1 : -1; }));
    std::string expected_err = "Reading residue definitions file " + residues + "\n";
    if (warn)
      expected_err += "warning: Residue type not defined [ WAT ]\n"
                      "warning: Residue type not defined [ LYS ]\n";
    EXPECT_EQ(r.err, expected_err);
  }
}

TEST(Ninit, FatalSetUps) {
  const std::string dir = test::make_temp_dir();
  const std::string missing = dir + "/missing.txt";
  struct Case {
    std::string dummy_atoms;  // atoms of the dummy residue; none: no DUM
    const char* err;
  };
  // Each case lacks one default atom. The first has no dummy residue at all and the last has one
  // without an atom named DUM, yet both end with the same message.
  const Case cases[] = {
      {"", "Failed to find atom deinition [ DUM ]"},
      {"DUM ODUM NDUM", "Failed to find atom deinition [ CDUM ]"},
      {"DUM CDUM NDUM", "Failed to find atom deinition [ ODUM ]"},
      {"DUM CDUM ODUM", "Failed to find atom deinition [ NDUM ]"},
      {"CDUM ODUM NDUM", "Failed to find atom deinition [ DUM ]"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string residues = dir + "/residues" + std::to_string(n++) + ".txt";
    test::write_file(residues, residues_text({"GLY"}, c.dummy_atoms));
    auto r = test::run_in_child([&] { initial_residues(nullptr, residues.c_str(), 1); });
    EXPECT_TRUE(r.exited);
    // Set-up ends the process itself on a serious error, with status 100, so nothing after
    // initial_residues would run in the child.
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(r.err, "Reading residue definitions file " + residues + "\nserious error: " + c.err +
                         "\n");
  }

  // An atom types file that cannot be opened stops set-up before anything
  // is read.
  auto types = test::run_in_child([&] { initial_residues(missing.c_str(), missing.c_str(), 1); });
  EXPECT_EQ(types.status, 100);
  EXPECT_EQ(types.err, "serious error: Failed to open types file [ " + missing + " ]\n");

  // With a null types path the built-in text is used, so set-up gets as far as the residue file
  // and fails there. No "Reading" line appears, since that is written only once the file has been
  // opened.
  auto res = test::run_in_child([&] { initial_residues(nullptr, missing.c_str(), 1); });
  EXPECT_EQ(res.status, 100);
  EXPECT_EQ(res.err, "serious error: Failed to open residue definitions file [ " + missing + " ]\n");
}
