// Residues and ranges of residues as a reader's records give them: the
// order of residue numbers and insertion codes, the chain an atom was read
// with, and chains looked up by their full name or by their byte.
#pragma once
#pragma GCC visibility push(default)

#include <string>
#include <string_view>

#include "records.hpp"

namespace quillax {

// One residue: the chain byte as read (PdbAtom::file_chain), the residue
// number and the insertion code (a blank, or NUL, for none).
struct ResidueId {
  char chain;
  int number;
  char insertion;
};

// Insertion codes in order: none (a blank or NUL) first, then by byte value.
int insertion_rank(char code);

// Negative, zero or positive as (number, insertion) of a lies before, at or
// after that of b.
int compare_residues(int number_a, char insertion_a, int number_b, char insertion_b);

// The chain byte the atom was read with: file_chain, or chain for a record
// made without one.
inline char chain_as_read(const PdbAtom* atom) {
  return atom->file_chain != '\0' ? atom->file_chain : atom->chain;
}

// True for an atom record (ATOM, HETATM, DUMMY) that takes part in a
// calculation: neither left out (as alternate locations other than blank
// and "A" are) nor unselected.
bool takes_part(const PdbAtom* atom);

// True when the record lies in the range: an atom record of the range's
// chain (as read) whose residue number and insertion code lie from first to
// last in the order above. last.chain is not looked at: a range lies in
// one chain.
bool residue_in_range(const PdbAtom* atom, ResidueId first, ResidueId last);

// The chain byte (as read) of the file's chain called name: a full chain
// name of the file, or else a name of one character (none for the blank
// chain) that is the byte itself, unless that byte stands for a longer name
// of the file. -1 when the file has no such chain name.
int find_chain(const StructureFile* file, std::string_view name);

// True when the file holds an atom record of that chain byte (as read).
bool has_chain(const StructureFile* file, char chain);

// find_chain for a chain the file holds atoms of; -1 otherwise.
int find_held_chain(const StructureFile* file, std::string_view name);

// The full name of a chain byte: the file's long name for it, or the
// character itself.
std::string chain_name(const StructureFile* file, char chain);

// The insertion code as text: empty for none.
std::string insertion_text(char code);

}  // namespace quillax

#pragma GCC visibility pop
