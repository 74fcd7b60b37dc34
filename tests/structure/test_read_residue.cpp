// Residue definitions: the built-in dictionary, lookups with their
// fall-backs, the definitions format, traversal, standard volumes and the
// listing. The dictionary is loaded once in this process; cases that change
// it or end the process run in a child.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

void dictionary() {
  static const bool loaded = (default_initialization(), true);
  (void)loaded;
}

void read_more(const std::string& text) {
  FILE* stream = stream_from_string(text.c_str());
  read_residue_definitions(stream);
  std::fclose(stream);
}

// Up to n characters, ending at a NUL, without trailing blanks.
std::string trimmed(const char* text, int n) {
  std::string s;
  for (int k = 0; k < n && text[k] != '\0'; ++k) s += text[k];
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// "index name type capacity:" and every named slot as NAME:TYPE, NAME:=REAL
// for an alias, NAME:- for a slot with no type, then the free slots.
std::string describe(int index) {
  const ResidueType* r = residue_types[index];
  std::string s = std::to_string(index) + " " + trimmed(r->name, 3) + " " +
                  std::to_string(r->type_number) + " " + std::to_string(r->atom_capacity) + ":";
  int free_slots = 0;
  for (int i = 0; i < r->atom_capacity; ++i) {
    const AtomDef& d = r->atom_defs[i];
    if (d.name[0] == '\0') {
      ++free_slots;
      continue;
    }
    s.append(" ").append(trimmed(d.name, 4)).append(":");
    if (d.alias_index != 0)
      s.append("=").append(std::to_string(d.alias_index));
    else if (d.atom_type == 0)
      s += "-";
    else
      s += trimmed(atom_type_name(d.atom_type), 8);
  }
  if (free_slots > 0) s.append(" +").append(std::to_string(free_slots)).append(" free");
  return s + "\n";
}

std::string describe_all() {
  std::string s;
  for (int i = 0; i < residue_type_number; ++i) s += describe(i);
  return s;
}

int index_of(const ResidueType* r, const AtomDef* d) { return static_cast<int>(d - r->atom_defs); }

// A heap copy of exactly n bytes, with no terminator: reading past it is
// caught by the address sanitizer.
struct Exact {
  Exact(const char* text, std::size_t n) : p(static_cast<char*>(std::malloc(n))) {
    std::memcpy(p, text, n);
  }
  ~Exact() { std::free(p); }
  Exact(const Exact&) = delete;
  Exact& operator=(const Exact&) = delete;
  char* p;
};

test::ChildResult in_child(const std::function<void()>& body) {
  dictionary();
  return test::run_in_child(body);
}

void expect_fatal(const test::ChildResult& r, const std::string& err) {
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, err);
}

}  // namespace

TEST(BuiltInResidues, DefinitionsAsListed) {
  dictionary();
  EXPECT_EQ(describe_all(),
      "0 GLY 0 4: O:O1 C:C3 CA:C4H N:N3H\n"
      "1 ALA 1 5: O:O1 C:C3 CA:C4H N:N3H CB:C4HHH\n"
      "2 VAL 2 7: O:O1 C:C3 CA:C4H N:N3H CB:C4H CG1:C4HHH CG2:C4HHH\n"
      "3 LEU 3 8: O:O1 C:C3 CA:C4H N:N3H CB:C4HH CG:C4H CD1:C4HHH CD2:C4HHH\n"
      "4 ILE 4 8: O:O1 C:C3 CA:C4H N:N3H CB:C4H CG1:C4HH CG2:C4HHH CD1:C4HHH\n"
      "5 PRO 5 7: O:O1 C:C3 CA:C4H N:N3H CB:C4HH CG:C4HH CD:CPRO\n"
      "6 MET 6 9: O:O1 C:C3 CA:C4H N:N3H CB:C4HH CG:C4HH SD:S2 CE:C4HHH +1 free\n"
      "7 PHE 7 11: O:O1 C:C3 CA:C4H N:N3H CB:C4HH CG:C3 CD1:C3H CD2:C3H CE1:C3H CE2:C3H CZ:C3H\n"
      "8 TYR 8 12: O:O1 C:C3 CA:C4H N:N3H CB:C4HH CG:C3 CD1:C3H CD2:C3H CE1:C3H CE2:C3H CZ:C3 OH:O2H\n"
      "9 TRP 9 15: O:O1 C:C3 CA:C4H N:N3H CB:C4HH CG:C3 CD1:C3H NE1:N3H CD2:C3 CE2:C3 CE3:C3H CZ3:C3H CZ2:C3H CH2:C3H CEH2:=13\n"
      "10 SER 10 7: O:O1 C:C3 CA:C4H N:N3H CB:C4HH OG:O2H OG1:=5\n"
      "11 THR 11 8: O:O1 C:C3 CA:C4H N:N3H CB:C4H OG1:O2H CG2:C4HHH CG:=6\n"
      "12 ASN 12 9: O:O1 C:C3 CA:C4H N:N3H CB:C4HH CG:C3 OD1:O1 ND2:N3HH +1 free\n"
      "13 GLN 13 10: O:O1 C:C3 CA:C4H N:N3H CB:C4HH CG:C4HH CD:C3 OE1:O1 NE2:N3HH +1 free\n"
      "14 CYS 14 6: O:O1 C:C3 CA:C4H N:N3H CB:C4HH SG:S2\n"
      "15 HIS 15 10: O:O1 C:C3 CA:C4H N:N3H CB:C4HH CG:C3 ND1:N3 CD2:C3H CE1:C3H NE2:N3H\n"
      "16 GLU 16 10: O:O1 C:C3 CA:C4H N:N3H CB:C4HH CG:C4HH CD:C3 OE1:O1O2H OE2:O1O2H +1 free\n"
      "17 ASP 17 9: O:O1 C:C3 CA:C4H N:N3H CB:C4HH CG:C3 OD1:O1O2H OD2:O1O2H +1 free\n"
      "18 ARG 18 11: O:O1 C:C3 CA:C4H N:N3H CB:C4HH CG:C4HH CD:C4HH NE:N3H CZ:C3 NH1:N3HH NH2:N3HH\n"
      "19 LYS 19 9: O:O1 C:C3 CA:C4H N:N3H CB:C4HH CG:C4HH CD:C4HH CE:C4HH NZ:N4HHH\n"
      "20 ZN 20 1: ZN:Z2ION\n"
      "21 HEM 21 39: FE:FE CMA:C4HHH CMB:C4HHH CMC:C4HHH CMD:C4HHH CAA:C4HH CBA:C4HH CAD:C4HH CBD:C4HH CAB:C3H CH:C3H CAC:C3H CBC:C3HH CBB:C3HH NA:N3 NB:N3 NC:N3 ND:N3 O1A:O1O2H O1B:O1O2H O1C:O1O2H O1D:O1O2H C1A:C3 C2A:C3 C3A:C3 C4A:C3 CGA:C3 C1B:C3 C2B:C3 C3B:C3 C4B:C3 C1C:C3 C2C:C3 C3C:C3 C4C:C3 C1D:C3 C2D:C3 C3D:C3 C4D:C3\n"
      "22 ACE 22 10: CH3:C4HHH +9 free\n"
      "23 ASH 23 1: +1 free\n"
      "24 WAT 24 2: O:OWAT OW:-\n"
      "25 HOH 25 2: O:OWAT OW:-\n"
      "26 DOD 25 0:\n"
      "27 DUM 27 20: OT:O1O2H OXT:O1O2H OT1:O1O2H OT2:O1O2H OE:O1O2H NT:N4HHH Z:Z2ION DUM:DEFAULT NDUM:N4HHH ODUM:O2H CDUM:C4HH +9 free\n");
  // The list grew from 5 through 10 and 20 to 40.
  EXPECT_EQ(max_resuidue_type, 40);
  // Names are stored padded to 3 characters: "ZN " and "O  " with a NUL.
  EXPECT_EQ(std::memcmp(residue_types[20]->name, "ZN \0", 4), 0);
  EXPECT_EQ(std::memcmp(residue_types[0]->atom_defs[0].name, "O  \0", 4), 0);
  EXPECT_EQ(std::memcmp(residue_types[21]->atom_defs[0].name, "FE \0", 4), 0);
  EXPECT_EQ(std::memcmp(residue_types[27]->atom_defs[8].name, "NDUM", 4), 0);
}

TEST(BuiltInResidues, TextLayout) {
  // Per header: its atom lines and the blank lines that follow it.
  std::vector<std::string> lines;
  const char* text = builtin_residue_definitions_text;
  for (const char* p = text; *p != '\0';) {
    const char* end = std::strchr(p, '\n');
    ASSERT_NE(end, nullptr) << "every line ends with a line end";
    lines.emplace_back(p, end);
    p = end + 1;
  }
  std::string layout;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty()) {
      layout += "_";
    } else if (l[0] != ' ') {
      layout += (layout.empty() ? "" : " ") + l + ":";
    } else {
      bool zn = l.rfind("   ZN ", 0) == 0;
      EXPECT_TRUE(zn || (l.rfind("  ", 0) == 0 && l[2] != ' ')) << l;
      layout += ".";
    }
  }
  EXPECT_EQ(layout,
            "GLY 4:...._ ALA 5:....._ VAL 7:......._ LEU 8:........_ ILE 8:........__ "
            "PRO 7:......._ MET 9:........_ PHE 11:..........._ TYR 12:............__ "
            "TRP 15:..............._ SER 7:......._ THR 8:........_ ASN 9:........__ "
            "GLN 10:.........___ CYS 6:......_ HIS 10:..........__ GLU 10:.........__ "
            "ASP 9:........___ ARG 11:..........._ LYS 9:........._ ZN 1:._ "
            "HEM 39:......................................."
            "__ ACE 10:._ ASH 1:_ WAT 2:.._ HOH 2:.._ DOD =HOH:_ DUM 20:...........");
}

TEST(ResidueLookup, ResidueNames) {
  dictionary();
  ResidueType* hoh = find_residue_type("HOH");
  ASSERT_NE(hoh, nullptr);
  EXPECT_EQ(hoh->type_number, 25);
  EXPECT_EQ(find_residue_type("DOD"), hoh);
  EXPECT_EQ(find_residue_type("DUM")->type_number, 27);
  EXPECT_EQ(find_residue_type("ZN ")->type_number, 20);
  for (const char* none : {"XYZ", "ZN", " ZN", "gly", "GL", "", "DO"})
    EXPECT_EQ(find_residue_type(none), nullptr) << none;
  EXPECT_EQ(find_residue_type(nullptr), nullptr);
  // Only the first three characters are read.
  Exact three("LYS", 3);
  EXPECT_EQ(find_residue_type(three.p)->type_number, 19);
  EXPECT_EQ(find_residue_type("GLYX")->type_number, 0);
}

TEST(ResidueLookup, AtomNamesAndAliases) {
  dictionary();
  ResidueType* ser = find_residue_type("SER");
  ResidueType* trp = find_residue_type("TRP");
  ResidueType* thr = find_residue_type("THR");
  ResidueType* wat = find_residue_type("WAT");
  EXPECT_EQ(index_of(ser, find_atom_definition(ser, "OG1")), 5);
  EXPECT_EQ(index_of(trp, find_atom_definition(trp, "CEH2")), 13);
  EXPECT_EQ(index_of(thr, find_atom_definition_1(thr, "CG")), 6);
  // OW stands for O at index 0, so it is found as its own slot.
  const AtomDef* ow = find_atom_definition(wat, "OW");
  EXPECT_EQ(index_of(wat, ow), 1);
  EXPECT_EQ(ow->atom_type, 0);
  const int owat = find_type_definition("OWAT");
  EXPECT_EQ(ow->vdw_radius, atom_vdw[owat]);
  EXPECT_EQ(ow->covalent_radius, atom_covalent[owat]);
  EXPECT_EQ(ow->charge, atom_charge[owat]);
  // Short names are padded for the comparison; a 4-character name needs no
  // terminator.
  EXPECT_EQ(index_of(trp, find_atom_definition_1(trp, "N")), 3);
  EXPECT_EQ(index_of(trp, find_atom_definition_1(trp, "CA")), 2);
  Exact ceh2("CEH2", 4);
  EXPECT_EQ(index_of(trp, find_atom_definition_1(trp, ceh2.p)), 13);
  Exact cb("CB  ", 4);  // blank-padded to 4: not the stored "CB " key
  EXPECT_EQ(find_atom_definition_1(trp, cb.p), nullptr);
  EXPECT_EQ(find_atom_definition_1(trp, "CA "), find_atom_definition_1(trp, "CA"));
  EXPECT_EQ(find_atom_definition_1(trp, "CH2X"), nullptr);
  EXPECT_EQ(find_atom_definition_1(nullptr, "CA"), nullptr);
  // Free slots (four NULs) define nothing, so an empty name finds none.
  EXPECT_EQ(find_atom_definition_1(find_residue_type("ASH"), ""), nullptr);
}

TEST(ResidueLookup, FallBacksByPolicy) {
  dictionary();
  ResidueType* ala = find_residue_type("ALA");
  ResidueType* zn = find_residue_type("ZN ");
  AtomDef* dummy_oxt = find_atom_definition_1(dumm_residue, "OXT");
  ASSERT_NE(dummy_oxt, nullptr);
  EXPECT_EQ(dummy_oxt->atom_type, find_type_definition("O1O2H"));

  struct Case {
    int policy;
    ResidueType* residue;
    const char* atom;
    AtomDef* expected;
  };
  const Case cases[] = {
      {2, ala, "OXT", dummy_oxt},      {2, ala, "HB1", default_atom},
      {2, nullptr, "CZ", default_C_atom}, {2, nullptr, "NX", default_N_atom},
      {2, ala, "OQ", default_O_atom},  {2, ala, "cq", default_atom},
      {2, ala, "1HB", default_atom},   {2, ala, "", default_atom},
      {1, zn, "HB1", default_atom},    {1, nullptr, "HB1", default_atom},
      {1, ala, "OXT", dummy_oxt},      {0, ala, "OXT", dummy_oxt},
      {0, nullptr, "OT1", find_atom_definition_1(dumm_residue, "OT1")},
      {0, ala, "CB", find_atom_definition_1(ala, "CB")},
  };
  const int saved = handle_missing_atom_definition;
  for (const Case& c : cases) {
    handle_missing_atom_definition = c.policy;
    EXPECT_EQ(find_atom_definition(c.residue, c.atom), c.expected)
        << "policy " << c.policy << " atom " << c.atom;
  }
  handle_missing_atom_definition = saved;
  EXPECT_EQ(assign_dummy_atom_definition("C"), default_C_atom);
}

TEST(ResidueLookup, MissingAtomsAreFatalUnderStrictPolicies) {
  struct Case {
    int policy;
    const char* residue;
    const char* atom;
    std::size_t length;  // bytes handed over, terminator included if any
  };
  const Case cases[] = {
      {1, "ALA", "HB1", 4},
      {1, "LYS", "HXYZ", 4},  // 4 characters, no terminator: printed as 4
      {0, "ZN ", "HB1", 4},
      {0, nullptr, "CZ", 3},
      {7, "ZN ", "HB1", 4},
  };
  for (const Case& c : cases) {
    auto r = in_child([&] {
      handle_missing_atom_definition = c.policy;
      Exact name(c.atom, c.length);
      ResidueType* residue = c.residue != nullptr ? find_residue_type(c.residue) : nullptr;
      find_atom_definition(residue, name.p);
    });
    expect_fatal(r, std::string("serious error: Failed to find atom deinition [ ") + c.atom + " ]\n");
  }
}

TEST(ResidueDefinitions, FatalHeadersAndAtomLines) {
  struct Case {
    const char* text;
    const char* err;
  };
  const Case cases[] = {
      {"GLY\n", "Wrong atom number in residue type [ GLY ]"},
      {"GLY x\n", "Wrong atom number in residue type [ GLY ]"},
      {"GLY 201\n", "Wrong atom number in residue type [ GLY ]"},
      {"GLY -3\n", "Wrong atom number in residue type [ GLY ]"},
      {"GLY 99999999999999999999\n", "Wrong atom number in residue type [ GLY ]"},
      {"Q\n", "Wrong atom number in residue type [ Q   ]"},
      {"GLYX 4\n", "Wrong residue name (too long) [ GLYX ]"},
      {"DOD=HOH\n", "Wrong residue name (too long) [ DOD=HOH ]"},
      {"XYZ 0\n", "Trying to modify non-existing residue [ XYZ ]"},
      {"DOX =XYZ\n", "Failed to find alias residue [ DOX =XYZ\n ]"},
      {"DOX = HOH\n", "Failed to find alias residue [ DOX = HOH\n ]"},
      {"DOX =ZN\n", "Failed to find alias residue [ DOX =ZN\n ]"},
      {"GLY 0\n  OXT O1O2H\n", "Too many atoms in residue definition [ GLY ]"},
      {"ASH 1\n  X C4\n  Y C4\n", "Too many atoms in residue definition [ ASH ]"},
      {"ALA 0\n  CB C4HX\n", "Unknown atom type [ C4HX ]"},
      {"ALA 0\n  CBXYZ C4H\n", "Wrong Atom name (too long) [ CBXYZ ]"},
      // Comments are headers only: among atom lines "!" is an atom name.
      {"ACE 0\n  ! comment\n", "Unknown atom type [ comment ]"},
  };
  for (const Case& c : cases) {
    auto r = in_child([&] { read_more(c.text); });
    expect_fatal(r, std::string("serious error: ") + c.err + "\n");
  }
}

TEST(ResidueDefinitions, AliasOfAMissingAtomDuringSetUp) {
  // While definitions are read at set-up there is no dummy residue and no
  // default atom, so only the residue itself is searched.
  auto r = in_child([] {
    dumm_residue = nullptr;
    default_atom = default_C_atom = default_O_atom = default_N_atom = nullptr;
    read_more("ACE 0\n  CX =CQ\n");
  });
  expect_fatal(r, "serious error: Failed to find atom deinition [ CQ ]\n");
}

TEST(ResidueDefinitions, ReopeningAndReplacing) {
  struct Case {
    const char* text;
    const char* residue;
    const char* out;  // the residue's listing and the number of entries
  };
  const Case cases[] = {
      // Count 0, or the same count, re-opens: a known name changes its slot.
      {"GLY 0\n  CA C4HH\n", "GLY", "0 GLY 0 4: O:O1 C:C3 CA:C4HH N:N3H\n28\n"},
      {"\n! note\n  ; more\nGLY 4\n  CA C4HH\n", "GLY", "0 GLY 0 4: O:O1 C:C3 CA:C4HH N:N3H\n28\n"},
      // Another count replaces the record by an empty one.
      {"GLY 6\n", "GLY", "0 GLY 0 6: +6 free\n28\n"},
      {"GLY 6 extra words\n  CA C4H\n\n  \nGLY 0\n  N N3\n", "GLY",
       "0 GLY 0 6: CA:C4H N:N3 +4 free\n28\n"},
      // A line for an alias name changes the real atom.
      {"SER 0\n  OG1 O1\n", "SER", "10 SER 10 7: O:O1 C:C3 CA:C4H N:N3H CB:C4HH OG:O1 OG1:=5\n28\n"},
      // A name alone claims a slot.
      {"ACE 0\n  HX\n  OX =HX\n", "ACE", "22 ACE 22 10: CH3:C4HHH HX:- OX:=1 +7 free\n28\n"},
      // New residues get the next type numbers; short names are padded.
      {"Q 2\n  A C4\n  B =A\n\nNEW 1\n  X C3\n", "Q  ", "28 Q 28 2: A:C4 B:-\n30\n"},
  };
  for (const Case& c : cases) {
    auto r = in_child([&] {
      read_more(c.text);
      std::printf("%s%d\n", describe(find_residue_type(c.residue)->type_number).c_str(),
                  residue_type_number);
    });
    EXPECT_EQ(r.status, 0) << c.text << r.err;
    EXPECT_EQ(r.out, c.out) << c.text;
  }
}

TEST(ResidueDefinitions, AliasResiduesAndEntries) {
  auto r = in_child([] {
    read_more("DOX =GLY\n\nD2 =ZN \n");
    std::printf("%s%s", describe(28).c_str(), describe(29).c_str());
    std::printf("%d %d\n", find_residue_type("DOX") == find_residue_type("GLY"),
                find_residue_type("D2 ") == find_residue_type("ZN "));
    // An existing name made an alias keeps its entry; its record now yields
    // the target's.
    read_more("ACE =WAT\n");
    std::printf("%d %s", find_residue_type("ACE") == find_residue_type("WAT"),
                describe(22).c_str());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "28 DOX 0 0:\n"
            "29 D2 20 0:\n"
            "1 1\n"
            "1 22 ACE 24 10: CH3:C4HHH +9 free\n");
}

namespace {

// What find_residue_type must give: the record at the type number of the
// first entry whose name matches, found by a plain scan.
const ResidueType* scanned_residue_type(const char* name) {
  for (int i = 0; i < residue_type_number; ++i)
    if (std::memcmp(residue_types[i]->name, name, 3) == 0)
      return residue_types[residue_types[i]->type_number];
  return nullptr;
}

}  // namespace

TEST(ResidueLookup, ReplacedRecordsAreNeverTakenForTheOldOnes) {
  // BBB becomes an alias of AAA; then BBB with a new count replaces the
  // record at AAA's type number, and the list holds no AAA any more. The
  // replacement may take the released record's address.
  auto r = in_child([] {
    read_more("BBB 1\n  CA C4H\n\nAAA 30\n  CA C4H\n\nBBB =AAA\n\nBBB 29\n  CB C4H\n");
    const ResidueType* aaa = find_residue_type("AAA");
    const ResidueType* bbb = find_residue_type("BBB");
    std::printf("%s %s %d\n", aaa == nullptr ? "none" : aaa->name, bbb->name, bbb->atom_capacity);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "none BBB 29\n");

  // Random definitions over a few names (new counts, re-opening, aliases),
  // each followed by lookups: the shortcut never changes an answer.
  auto loop = in_child([] {
    const char* names[] = {"AAA", "BBB", "CCC", "DD ", "E  "};
    const int counts[] = {0, 1, 2, 29, 30};
    unsigned seed = 2024;
    auto pick = [&seed](int n) {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
    };
    int mismatches = 0, lookups = 0;
    for (int step = 0; step < 3000; ++step) {
      const char* name = names[pick(5)];
      const char* other = names[pick(5)];
      std::string text;
      if (pick(3) == 0) {
        if (scanned_residue_type(other) == nullptr) continue;  // alias of nothing is fatal
        text = std::string(name, 3) + " =" + std::string(other, 3) + "\n\n";
      } else {
        const int count = counts[pick(5)];
        if (count == 0 && scanned_residue_type(name) == nullptr) continue;  // fatal
        text = std::string(name, 3) + " " + std::to_string(count) + "\n";
        if (count > 0) text += "  CA C4H\n";
        text += "\n";
      }
      read_more(text);
      for (int k = 0; k < 3; ++k) {
        const char* wanted = names[pick(5)];
        ++lookups;
        if (find_residue_type(wanted) != scanned_residue_type(wanted)) ++mismatches;
        if (find_residue_type(wanted) != scanned_residue_type(wanted)) ++mismatches;
      }
    }
    std::printf("%d mismatches in %d lookups\n", mismatches, lookups > 5000 ? 5000 : lookups);
  });
  EXPECT_EQ(loop.status, 0) << loop.err;
  EXPECT_EQ(loop.out, "0 mismatches in 5000 lookups\n");
}

TEST(ResidueDefinitions, NumericFieldsOfAtomLines) {
  struct Case {
    const char* lines;
    const char* atom;
    const char* out;  // atom type, vdW, covalent, charge
  };
  // C4H carries 1.87 and 0.77 with the default radii, charge 0.
  const Case cases[] = {
      {"  CB C4H\n", "CB", "2 1.87 0.77 0\n"},
      {"  CB C4H 0 1.5\n", "CB", "2 1.87 1.5 0\n"},
      {"  CB C4H 2.5 1.5 -0.5 9 9\n", "CB", "2 2.5 1.5 -0.5\n"},
      {"  CB C4H 2.5 x 7\n", "CB", "2 2.5 0.77 0\n"},
      {"  CB\tC4H\t0\t0\t0\n", "CB", "2 1.87 0.77 0\n"},
      // An alias of the first atom is found as itself: it holds copies of the
      // real atom's values (its own numbers are ignored) and no type.
      {"  CH3 C4HHH 2.5 1.5 -0.5\n  CX =CH3 7 7 7\n", "CX", "0 2.5 1.5 -0.5\n"},
  };
  for (const Case& c : cases) {
    auto r = in_child([&] {
      read_more(std::string("ACE 0\n") + c.lines);
      const AtomDef* d = find_atom_definition_1(find_residue_type("ACE"), c.atom);
      std::printf("%d %g %g %g\n", d->atom_type, d->vdw_radius, d->covalent_radius, d->charge);
    });
    EXPECT_EQ(r.out, c.out) << c.lines << r.err;
  }
}

TEST(ResidueDefinitions, LongLinesAreReadInPieces) {
  auto r = in_child([] {
    // 199 characters are read; the rest of the line is an atom line of its own.
    std::string header = "NEW 3" + std::string(194, ' ');
    read_more(header + "  X C3\n  Y C4\n");
    std::printf("%s", describe(28).c_str());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "28 NEW 28 3: X:C3 Y:C4 +1 free\n");
}

TEST(ResidueDefinitions, ListGrowsWithoutLosingEntries) {
  auto r = in_child([] {
    std::vector<ResidueType*> before(residue_types, residue_types + residue_type_number);
    std::string text;
    char name[8];
    for (int i = 0; i < 45; ++i) {
      std::snprintf(name, sizeof name, "R%-2d", i);  // padded to 3 as stored
      text.append(name).append(" 1\n  X C4\n\n");
    }
    read_more(text);
    int kept = 0;
    for (std::size_t i = 0; i < before.size(); ++i) kept += residue_types[i] == before[i];
    int found = 0;
    for (int i = 0; i < 45; ++i) {
      std::snprintf(name, sizeof name, "R%-2d", i);
      found += find_residue_type(name)->type_number == 28 + i;
    }
    std::printf("%d %d %d %d %d\n", residue_type_number, max_resuidue_type, kept, found,
                find_residue_type("DUM")->type_number);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "73 80 28 45 27\n");
}

namespace {

std::vector<std::string> visited;
void record_visit(AtomDef* def, double* count) {
  visited.push_back(trimmed(def->name, 4));
  *count += 1.0;
}
void count_residue(ResidueType* residue, AtomDefFunction, double* count) {
  *count += residue->atom_capacity;
}

}  // namespace

TEST(ResidueTraversal, EveryNamedSlotOnceInOrder) {
  dictionary();
  visited.clear();
  double count = 0.0;
  traverse_atom_definitions(record_visit, &count);
  EXPECT_EQ(count, 226.0);
  ASSERT_EQ(visited.size(), 226u);
  EXPECT_EQ(visited.front(), "O");
  EXPECT_EQ(visited[4], "O");  // ALA starts after GLY's four atoms
  EXPECT_EQ(visited.back(), "CDUM");

  double slots = 0.0;
  traverse_all_residue_definitions(count_residue, nullptr, &slots);
  EXPECT_EQ(slots, 4 + 5 + 7 + 8 + 8 + 7 + 9 + 11 + 12 + 15 + 7 + 8 + 9 + 10 + 6 + 10 + 10 + 9 +
                       11 + 9 + 1 + 39 + 10 + 1 + 2 + 2 + 0 + 20);
}

namespace {

const char* const VOLUME_ORDER[21] = {"GLY", "ALA", "VAL", "LEU", "ILE", "PRO", "MET",
                                      "PHE", "TYR", "TRP", "SER", "CYS", "HIS", "THR",
                                      "ASN", "GLN", "GLU", "ASP", "ARG", "LYS", "CYS"};

// Block b holds CA with volume 10 + b and N with 100 + b.
std::string volumes_text(int blocks) {
  std::string text = "Standard volumes\n# remark\n";
  for (int b = 0; b < blocks; ++b) {
    text += std::string(VOLUME_ORDER[b]) + " residue\n";
    text += "CA 1 " + std::to_string(10 + b) + ".5\n";
    text += "N  1 " + std::to_string(100 + b) + ".5\n";
    if (b == 19) text += "OXT 1 77.5\n";  // not in LYS: the dummy residue's OXT
    text += "\n";
  }
  return text;
}

}  // namespace

TEST(StandardVolumes, BlockAfterTheFirstCysteineIsTheBondedOne) {
  const std::string dir = test::make_temp_dir();
  const std::string path = dir + "/volumes.dat";
  test::write_file(path, volumes_text(21));
  auto r = in_child([&] {
    read_standard_volumes(path.c_str());
    for (const char* name : {"GLY", "SER", "CYS", "HIS", "THR", "LYS"}) {
      ResidueType* res = find_residue_type(name);
      const AtomDef* ca = find_atom_definition_1(res, "CA");
      const AtomDef* n = find_atom_definition_1(res, "N");
      std::printf("%s %g %g %g %g\n", name, ca->extended_radius, ca->extended_radius_sq,
                  n->extended_radius, n->extended_radius_sq);
    }
    const AtomDef* oxt = find_atom_definition_1(dumm_residue, "OXT");
    std::printf("OXT %g %g\n", oxt->extended_radius, oxt->extended_radius_sq);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "GLY 10.5 0 100.5 0\n"
            "SER 20.5 0 110.5 0\n"
            "CYS 30.5 0 120.5 0\n"  // the second CYS block comes last
            "HIS 0 22.5 0 112.5\n"
            "THR 23.5 0 113.5 0\n"
            "LYS 29.5 0 119.5 0\n"
            "OXT 77.5 0\n");
}

TEST(StandardVolumes, UnusableFilesAreFatal) {
  const std::string dir = test::make_temp_dir();
  const std::string short_file = dir + "/short.dat";
  test::write_file(short_file, volumes_text(20));
  const std::string unknown = dir + "/unknown.dat";
  test::write_file(unknown, "GLY\nCA 1 1.5\n\nXYZ\nCA 1 2.5\n");
  const std::string missing = dir + "/missing.dat";

  expect_fatal(in_child([&] { read_standard_volumes(missing.c_str()); }),
               "serious error: Failed to open standard volumes file [ " + missing + " ]\n");
  expect_fatal(in_child([&] { read_standard_volumes(short_file.c_str()); }),
               "serious error: Standard volumes file ends early [ " + short_file + " ]\n");
  expect_fatal(in_child([&] { read_standard_volumes(unknown.c_str()); }),
               "serious error: Unknown residue in standard volumes file [ XYZ ]\n");
}

TEST(ResidueListing, OneLinePerEntryWithTheWholeAddress) {
  dictionary();
  std::string expected;
  for (int i = 0; i < residue_type_number; ++i) {
    const ResidueType* r = residue_types[i];
    char line[160];
    std::snprintf(line, sizeof line, "@ %8" PRIxPTR "  %3d : %3s = %4d (%4d atoms)\n",
                  reinterpret_cast<std::uintptr_t>(r), i, r->name, r->type_number,
                  r->atom_capacity);
    expected += line;
  }
  const std::string out = test::capture_stdout(ShowAllResidueTypes);
  EXPECT_EQ(out, expected);
  // The alias entry shows its own index and its target's number.
  EXPECT_NE(out.find("  26 : DOD =   25 (   0 atoms)\n"), std::string::npos);
  // The printed address is the whole pointer.
  std::uintptr_t shown = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "@ %" SCNxPTR, &shown), 1);
  EXPECT_EQ(shown, reinterpret_cast<std::uintptr_t>(residue_types[0]));
}
