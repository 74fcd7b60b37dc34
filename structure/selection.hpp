// Atom and residue selection: sets and clears the ignored (1) and unselected
// (2) bits of the atoms' flags. Every selection first marks all atom records
// unselected and then clears the mark on the atoms chosen, so the last
// selection applied is the one in force. The ignored bit is only ever set.
//
// Residue specifications, one per line (each read takes at most 199
// characters of a line; the line is upper-cased and its line end, "\n" or
// "\r\n", removed); blanks and "_" separate the parts:
//   12          every atom of residue 12 of the blank chain that is not ignored
//   12A CA CB   atoms CA and CB of residue 12 of chain A
//   B45         every atom of residue 45 of chain B that is not ignored
//   B45A_N_CA   atoms N and CA of residue 45, insertion code A, of chain B
// A line with no specification at all (empty, or blanks and "_" only) is
// skipped. An unknown residue or atom name is fatal.
#pragma once
#pragma GCC visibility push(default)

#include <cstdio>

#include "records.hpp"

namespace quillax {

// flags |= bits; gives the atom.
PdbAtom* set_atom_selection_on(PdbAtom* atom, int bits);
// flags &= mask; gives the atom.
PdbAtom* set_atom_selection_off(PdbAtom* atom, int mask);
// Every atom record's flags ORed with the bits.
void turn_selection_on(StructureFile* file, int bits);
// Every atom record's flags ANDed with the complement of the bits.
void turn_selection_off(StructureFile* file, int bits);

// For every residue specification of the stream: the chosen atoms' flags
// ANDed with the value (mode nonzero) or ORed with it (mode 0). A whole
// residue takes its atoms that are not ignored; named atoms are taken
// whether or not they are ignored.
void setup_flags_from_file(StructureFile* file, FILE* stream, int value, int mode);
// Selects the residues and atoms of the specifications: from the file at
// that path (flag nonzero), or from the text itself with "|" separating the
// lines (flag 0; the caller's text is not changed).
void select_residues_for_calculation(StructureFile* file, const char* text, int flag);
// Selects atoms by serial number: the text itself when it begins with a
// digit, else the path of a file holding the numbers. Numbers are read up to
// the first item that is not one; a number without an atom is warned about
// and skipped.
void select_atoms_for_calculation(StructureFile* file, const char* text);
// Applies selection_argument, residue_selection_argument and
// residue_selection_file, in that order, whichever are set.
void setup_selection(StructureFile* file);
// Selects the atoms of the twenty amino acids only.
void select_protein_atoms(StructureFile* file);
// Marks water atoms ignored.
void ignore_water_atoms(StructureFile* file);
// Marks the atom ignored unless it comes from an ATOM line.
void ignore_hetatm(PdbAtom* atom);
// ignore_hetatm on every atom record.
void ignore_hetatms(StructureFile* file);

}  // namespace quillax

#pragma GCC visibility pop
