/*
 * Fills the library's global residue and atom defaults in one pass. Atom types are read first,
 * then residue definitions, each from a given file or from a built-in text through the same stream
 * readers. The default atoms and the type numbers are then looked up by name in what was read, and
 * the one-letter table is built last from those numbers.
 */
#include "structure/Ninit.hpp"

#include <cstdio>
#include <memory>

#include "common/messages.hpp"
#include "common/utils.hpp"
#include "structure/atom_types.hpp"
#include "structure/read_residue.hpp"

namespace quillax {

// These type numbers are zero until initial_residues has run; after it, -1 marks a name the
// dictionary lacks.
int first_water_type;
int second_water_type;
int GLY_type, ALA_type, VAL_type, LEU_type, ILE_type, PRO_type, MET_type, PHE_type, TYR_type,
    TRP_type, SER_type, THR_type, ASN_type, GLN_type, CYS_type, HIS_type, GLU_type, ASP_type,
    ARG_type, LYS_type;
// Indexed by character code, so a caller must keep the index within 0 to 127.
int residue_character_types[128];

namespace {

// unique_ptr calls this only for a non-null stream, so fclose is not handed a null pointer.
struct StreamCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

Stream open_or_fail(const char* path, const char* message) {
  Stream stream(std::fopen(path, "r"));
  if (!stream) serious_error(REPORT_TEXT, message, path);
  return stream;
}

Stream built_in(const char* text) { return Stream(stream_from_string(text)); }

// Type number of a residue the dictionary should define; -1 (no residue
// type, as for the codes of the one-letter table) when it is missing.
int type_of(const char* name) {
  const ResidueType* residue = find_residue_type(name);
  if (residue == nullptr) {
    soft_warning(REPORT_TEXT, "Residue type not defined", name);
    return -1;
  }
  return residue->type_number;
}

// Holds the address of the global, so one table serves both to store the type numbers and to read
// them back for the letters.
struct AminoAcid {
  const char* name;
  int* type;
  char letter;
};

const AminoAcid amino_acids[] = {
    {"GLY", &GLY_type, 'G'}, {"ALA", &ALA_type, 'A'}, {"VAL", &VAL_type, 'V'},
    {"LEU", &LEU_type, 'L'}, {"ILE", &ILE_type, 'I'}, {"PRO", &PRO_type, 'P'},
    {"MET", &MET_type, 'M'}, {"PHE", &PHE_type, 'F'}, {"TYR", &TYR_type, 'Y'},
    {"TRP", &TRP_type, 'W'}, {"SER", &SER_type, 'S'}, {"THR", &THR_type, 'T'},
    {"ASN", &ASN_type, 'N'}, {"GLN", &GLN_type, 'Q'}, {"CYS", &CYS_type, 'C'},
    {"HIS", &HIS_type, 'H'}, {"GLU", &GLU_type, 'E'}, {"ASP", &ASP_type, 'D'},
    {"ARG", &ARG_type, 'R'}, {"LYS", &LYS_type, 'K'},
};

}  // namespace

void initial_residues(const char* types_path, const char* residues_path, int default_radii) {
  if (types_path != nullptr) {
    Stream stream = open_or_fail(types_path, "Failed to open types file");
    std::fprintf(message_stream(), "Reading types file %s\n", types_path);
    read_atom_types(stream.get());
  } else {
    // default_radii counts only here, when no types file is given.
    Stream stream = built_in(default_radii ? default_atom_types_text : orvane_atom_types_text);
    read_atom_types(stream.get());
  }

  if (residues_path != nullptr) {
    Stream stream = open_or_fail(residues_path, "Failed to open residue definitions file");
    std::fprintf(message_stream(), "Reading residue definitions file %s\n", residues_path);
    read_residue_definitions(stream.get());
  } else {
    Stream stream = built_in(builtin_residue_definitions_text);
    read_residue_definitions(stream.get());
  }

  // Each default atom is set before the next is looked up, so a missing one
  // cannot be covered by a fall-back that is not there yet.
  dumm_residue = find_residue_type("DUM");
  default_atom = find_atom_definition(dumm_residue, "DUM");
  default_C_atom = find_atom_definition(dumm_residue, "CDUM");
  default_O_atom = find_atom_definition(dumm_residue, "ODUM");
  default_N_atom = find_atom_definition(dumm_residue, "NDUM");

  first_water_type = type_of("WAT");
  second_water_type = type_of("HOH");
  // Must come before the letter table is filled, which copies these values.
  for (const AminoAcid& amino : amino_acids) *amino.type = type_of(amino.name);

  // Clears the whole table first, so characters outside the twenty letters give -1 and a repeated
  // call leaves no old entries.
  for (int& entry : residue_character_types) entry = -1;
  for (const AminoAcid& amino : amino_acids) {
    residue_character_types[static_cast<unsigned char>(amino.letter)] = *amino.type;
    // Lower case gets the same type: 'G' is 71, and 71 - 65 + 97 = 103, which is 'g'.
    residue_character_types[static_cast<unsigned char>(amino.letter - 'A' + 'a')] = *amino.type;
  }
}

void default_initialization() { initial_residues(nullptr, nullptr, 1); }

}  // namespace quillax
