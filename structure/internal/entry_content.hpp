// What the PDB and mmCIF entry writers share: the records an entry holds
// (kept atom records, the helix records and disulphide bonds written with
// them), the columns of an atom as written, and the fixed-point text of a
// number.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "structure/records.hpp"

namespace quillax {

// A disulphide bond between two marked sulphurs (a == b for a sulphur whose
// partner is itself, through a symmetry mate).
struct DisulphideBond {
  const PdbAtom* a;
  const PdbAtom* b;
};

// The parts of a structure one write puts out. keep as for write_entry.
struct EntryContent {
  EntryContent(const StructureFile* file, const unsigned char* keep);

  // Record i of file->atoms is an atom record that is written.
  bool kept(int i) const;
  bool bond_kept(const DisulphideBond& bond) const;

  const StructureFile* file;
  const unsigned char* keep;
  std::vector<DisulphideBond> bonds;  // in file order of the first partner
  std::vector<char> helices;          // by helix record: written
};

// NUL as a blank.
inline char column_char(char c) { return c == '\0' ? ' ' : c; }

// The chain byte an atom was read with (the lookup chain for a record built
// in memory), NUL as a blank.
char written_chain(const PdbAtom* atom);

// The full name of a chain byte; the blank chain is the empty name.
std::string entry_chain_name(const StructureFile* file, char byte);

// "ATOM  ", "HETATM" or "DUMMY ".
const char* record_word(int record_type);

// Some scale matrix element or vector element is not zero.
bool has_scale(const StructureFile* file);

// text without its line ends.
std::string_view trimmed_line(const char* text);

// The text "%.*f" gives for v (decimals 0 to 6), at out (room for 32
// characters); its length. *exact: the text reads back as v.
int fixed_text(char* out, double v, int decimals, bool* exact = nullptr);

// The two formats, written to stream without a flush. The PDB writer
// checks every fixed column first: false (with the reason) and nothing
// written when the format cannot hold the structure.
bool write_pdb_entry(FILE* stream, const EntryContent& content, std::string* reason);
void write_mmcif_entry(FILE* stream, const EntryContent& content);

}  // namespace quillax
