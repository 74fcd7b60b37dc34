// Builds small structures in memory, record by record, the way the reader
// lays them out (calloc'ed records in a malloc'ed list of a calloc'ed
// structure), so that free_file_records releases them.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "structure/manipulate.hpp"
#include "structure/records.hpp"

namespace quillax::test {

// An atom record. name is the 4 columns 13 to 16 of a PDB line: with a blank
// first column it is stored as 3 characters and a NUL, else as 4 characters
// with no terminator.
inline PdbAtom* make_atom(int record_type, const char* name, const char* residue, char chain,
                          int number, char insertion = ' ', ResidueType* type = nullptr) {
  auto* a = static_cast<PdbAtom*>(std::calloc(1, sizeof(PdbAtom)));
  a->record_type = record_type;
  std::memcpy(a->record_name, record_type == ATOM_RECORD ? "ATOM  " : "HETATM", 7);
  std::memcpy(a->residue_name, residue, 3);
  if (name[0] == ' ') {
    std::memcpy(a->atom_name, name + 1, 3);
    a->atom_name[3] = '\0';
  } else {
    std::memcpy(a->atom_name, name, 4);
  }
  a->chain = chain;
  a->residue_number = number;
  a->insertion = insertion;
  a->residue_type = type;
  a->occ = 1.0;
  return a;
}

inline PdbAtom* make_atom(const char* name, const char* residue, char chain, int number,
                          char insertion = ' ', ResidueType* type = nullptr) {
  return make_atom(ATOM_RECORD, name, residue, chain, number, insertion, type);
}

// A kept non-atom record owning a copy of its line.
inline PdbAtom* make_text_record(int record_type, const char* text) {
  auto* r = static_cast<PdbAtom*>(std::calloc(1, sizeof(PdbAtom)));
  r->record_type = record_type;
  r->text = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(r->text, text);
  return r;
}

inline StructureFile* make_file(const std::vector<PdbAtom*>& records) {
  auto* f = static_cast<StructureFile*>(std::calloc(1, sizeof(StructureFile)));
  f->atoms = static_cast<PdbAtom**>(std::malloc((records.size() + 1) * sizeof(PdbAtom*)));
  for (std::size_t i = 0; i < records.size(); ++i) f->atoms[i] = records[i];
  f->atom_count = static_cast<int>(records.size());
  return f;
}

// Owns a structure for the length of a test.
struct OwnedFile {
  StructureFile* file;
  explicit OwnedFile(StructureFile* f) : file(f) {}
  explicit OwnedFile(const std::vector<PdbAtom*>& records) : file(make_file(records)) {}
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  ~OwnedFile() { free_file_records(file); }
  StructureFile* operator->() const { return file; }
  operator StructureFile*() const { return file; }
};

}  // namespace quillax::test
