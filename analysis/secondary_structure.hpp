// Secondary structure from backbone coordinates by the hydrogen-bond method
// of Kabsch and Sander (Biopolymers 22, 1983), with the rules of today's
// reference program (mkdssp 4.x): the eight states H, B, E, G, I, T, S, P
// and blank, per residue of one model of a structure.
//
// Residues are the runs of atom records (ATOM, HETATM) in file order with
// the same chain byte, number and insertion code. A residue takes part when
// it has atoms N, CA, C and O with finite coordinates (the first record of
// each name: alternate locations other than the first are passed over) and
// is an ATOM residue, or a HETATM residue joined by a peptide bond
// (C-N at most 2.5 A) to the residue before or after it in its chain (a
// modified residue of the chain, not a free ligand). The amide hydrogen of
// each residue is placed at N + unit(C - O) of the residue that took part
// before it (none for the first residue and for prolines); hydrogens of the
// file are not used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../structure/records.hpp"
#include "../structure/residue_range.hpp"

#pragma GCC visibility push(default)

namespace quillax {

// Hydrogen-bond energy in kcal/mol of the donor N-H and the acceptor C=O:
// 0.084 * 332 * (1/r(ON) + 1/r(CH) - 1/r(OH) - 1/r(CN)), -9.9 where any of
// the four distances is below 0.5 A or the sum is lower than -9.9. The
// arithmetic is single precision, as the reference's.
double hbond_energy(const float n[3], const float h[3], const float c[3], const float o[3]);

// Bonds count where the energy is below this.
constexpr double HBOND_MAX_ENERGY = -0.5;
// Residues whose CA atoms are this far apart or more are never paired.
constexpr double HBOND_MAX_CA_DISTANCE = 9.0;
// A peptide bond C(i)-N(i+1) longer than this is a chain break.
constexpr double PEPTIDE_BOND_MAX = 2.5;

// One of the two best hydrogen bonds of a residue on one side: the partner
// (index into SecondaryStructure::residues, -1 for none) and the energy.
struct HBondPartner {
  int residue = -1;
  double energy = 0.0;
};

enum class BridgeKind : std::uint8_t { NONE, PARALLEL, ANTIPARALLEL };

struct SecondaryResidue {
  ResidueId id;        // chain byte as read, number, insertion code
  char name[4];        // residue name, NUL-terminated
  int first_atom = 0;  // atom records [first_atom, end_atom) of the structure
  int end_atom = 0;
  bool assigned = false;  // took part (complete backbone, see above)
  // Eight-state letter: 'H', 'B', 'E', 'G', 'I', 'T', 'S', 'P' or ' '.
  char state = ' ';
  // Turn flags for n = 3, 4, 5 as the classic format writes them: '>' an
  // n-turn starts here, '<' one ends here, 'X' both, the digit n inside one,
  // ' ' none.
  char turn[3] = {' ', ' ', ' '};
  char polyproline = ' ';  // the same flags for stretches of PP-II angles ('P' inside)
  bool bend = false;       // kappa above 70 degrees
  bool break_before = false;  // first residue taking part, or none bonded before it
  // The amide hydrogen placed for the bonds (none for the first residue
  // and for prolines).
  bool has_hydrogen = false;
  double hydrogen[3] = {0, 0, 0};
  // Angles in degrees, 360 where undefined: phi, psi, kappa (the bend of
  // CA(i-2), CA(i), CA(i+2)), alpha (the dihedral of CA(i-1..i+2)); tco is
  // the cosine of the angle between C=O(i) and C=O(i-1), 0 where undefined.
  double phi = 360.0, psi = 360.0, kappa = 360.0, alpha = 360.0, tco = 0.0;
  // Two best bonds where this residue's N-H donates (to an acceptor) and
  // where its C=O accepts (from a donor), lowest energy first.
  HBondPartner nh_o[2];
  HBondPartner o_hn[2];
  // Bridge partners (residue index, -1 for none), kinds and ladder letters
  // (lower case parallel, upper case antiparallel, ' ' none), and the
  // sheet label ('A'...; ' ' none).
  int bridge_partner[2] = {-1, -1};
  BridgeKind bridge_kind[2] = {BridgeKind::NONE, BridgeKind::NONE};
  char ladder[2] = {' ', ' '};
  char sheet = ' ';
  // Chirality sign of alpha for the classic format: '+', '-' or ' '.
  char chirality = ' ';
};

// A run of residues of one state H, G or I, within one unbroken chain piece.
struct HelixSegment {
  ResidueId first;
  ResidueId last;
  int first_index;  // into SecondaryStructure::residues
  int last_index;
  char type;        // 'H', 'G' or 'I'
  int length;       // residues
};

struct SecondaryOptions {
  // Residues in a row with PP-II angles that make a polyproline stretch.
  int polyproline_stretch = 3;
  // What the states need alone, for callers that read no more: every
  // residue field as a whole assignment gives it (states, flags, bridges,
  // sheets, hydrogens, helix segments), but of the hydrogen bonds only
  // those of nh_o below HBOND_MAX_ENERGY (the rest partner -1, energy 0)
  // and no angles (360, tco 0, chirality ' ').
  bool states_only = false;
};

struct SecondaryStructure {
  std::vector<SecondaryResidue> residues;  // every residue of the structure, in file order
  std::vector<HelixSegment> helices;       // in order of first residue
  int assigned_count = 0;                  // residues that took part
  // Residues left out of the hydrogen bonds because an impossible number of
  // CA atoms crowd round them (hostile input; 0 for any real structure).
  int crowded_count = 0;
};

// Options of an assignment of the states alone.
inline constexpr SecondaryOptions STATES_ONLY{.states_only = true};

// The assignment for the records of file (one model). A structure with no
// atoms gives no residues.
SecondaryStructure assign_secondary_structure(const StructureFile* file,
                                              const SecondaryOptions& options = {});

// The eight-state letters of the residues that took part, in order.
std::string state_string(const SecondaryStructure& result);

// The helix segments of an assignment as helix records: those of at least
// min_residues residues, in order, with ids "H1", "G2", "I3"... (the type
// and the segment's rank), the class number a HELIX record gives the type
// (1 alpha, 5 3-10, 3 pi), the length and the end residues' names.
std::vector<HelixRecord> assigned_helix_records(const SecondaryStructure& result, int min_residues);

// The name of a HELIX record's class number: "alpha", "omega", "pi",
// "gamma", "3-10" (1 to 5, right-handed), "left-alpha", "left-omega",
// "left-gamma" (6 to 8), "2-7-ribbon" (9), "polyproline" (10); none for
// any other number.
const char* helix_class_name(int helix_class);

}  // namespace quillax

#pragma GCC visibility pop
