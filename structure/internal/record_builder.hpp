// The one builder of the structures that the readers read: each reader parses
// its format into the fields below and hands them on, so that an atom comes
// out as the same record whatever the format it was read from; the builder
// also holds the structure of a read in progress and completes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "common/utils.hpp"
#include "structure/readpdb.hpp"
#include "structure/records.hpp"

namespace quillax {

// The fields of one atom as the PDB reader reads them from the columns of an
// atom line. A reader of another format fills them as a PDB line of the same
// atom would hold them (a blank for a column left empty).
struct AtomFields {
  int code = ATOM_RECORD;  // ATOM_RECORD, HETATM_RECORD or DUMMY_RECORD
  char record_name[6];     // columns 1-6
  char name_columns[4];    // columns 13-16: the atom name as a PDB line places it
  char alt_loc;            // column 17
  char residue_name[3];    // columns 18-20
  char chain;              // column 22, as read
  char insertion;          // column 27
  char element[2];         // columns 77-78
  int serial = 0;
  int residue_number = 0;
  double x = 0.0, y = 0.0, z = 0.0, occ = 0.0, b = 0.0;
  double surface = 0.0, volume = 0.0;
};

namespace record_builder_detail {

// The element symbols of two letters, each as two characters.
constexpr char TWO_LETTER_SYMBOLS[] =
    "HeLiBeNeNaMgAlSiClArCaScTiCrMnFeCoNiCuZnGaGeAsSeBrKrRbSrZrNbMoTcRuRhPdAgCdInSnSbTeXeCs"
    "BaLaCePrNdPmSmEuGdTbDyHoErTmYbLuHfTaReOsIrPtAuHgTlPbBiPoAtRnFrRaAcThPaNpPuAmCmBkCfEsFm"
    "MdNoLrRfDbSgBhHsMtDsRgCnNhFlMcLvTsOg";
// The element symbols of one letter, as a bit per letter (bit 0 for A), D
// for deuterium among them.
constexpr std::uint32_t letter_bits(const char* letters) {
  std::uint32_t bits = 0;
  for (; *letters != '\0'; ++letters) bits |= std::uint32_t{1} << (*letters - 'A');
  return bits;
}
constexpr std::uint32_t ONE_LETTER_SYMBOLS = letter_bits("BCDFHIKNOPSUVWY");

enum class ElementColumns { NONE, HYDROGEN, OTHER };

// What the element columns say about the atom: an element symbol
// right-aligned in them (either case) names a hydrogen (H or D) or another
// element; anything else (blank, a charge, a word that is no symbol) says
// nothing. Most atoms have a one-letter symbol, answered from a bit mask.
inline ElementColumns element_columns(const char (&element)[2]) {
  const char first = element[0];
  const char second = element[1];
  if (!is_letter(second)) return ElementColumns::NONE;
  const char b = upper_case(second);
  if (first == ' ') {
    if (b == 'H' || b == 'D') return ElementColumns::HYDROGEN;
    return (ONE_LETTER_SYMBOLS >> (b - 'A')) & 1 ? ElementColumns::OTHER : ElementColumns::NONE;
  }
  if (!is_letter(first)) return ElementColumns::NONE;
  const char a = upper_case(first);
  const char lower_b = lower_case(b);
  for (std::size_t k = 0; k + 1 < sizeof TWO_LETTER_SYMBOLS; k += 2)
    if (TWO_LETTER_SYMBOLS[k] == a && TWO_LETTER_SYMBOLS[k + 1] == lower_b)
      return ElementColumns::OTHER;
  return ElementColumns::NONE;
}

}  // namespace record_builder_detail

// True when the atom is passed over: a hydrogen or deuterium, unless options
// has READ_KEEP_HYDROGENS. When the element columns hold an element symbol
// (right-aligned, either case: " H", "HG", "Zn"), the atom is a hydrogen
// exactly when the symbol is H or D; otherwise the first letter of the name
// decides (column 13, or column 14 after a blank or a digit in column 13).
inline bool is_passed_over(const AtomFields& fields, int options) {
  using namespace record_builder_detail;
  if (options & READ_KEEP_HYDROGENS) return false;
  switch (element_columns(fields.element)) {
    case ElementColumns::HYDROGEN: return true;
    case ElementColumns::OTHER: return false;
    case ElementColumns::NONE: break;
  }
  char element = fields.name_columns[0];
  if (element == ' ' || is_digit(element)) element = fields.name_columns[1];
  return element == 'H' || element == 'D';
}

// The record of the atom, whether passed over or not: names, flags (the
// alternate location, the backbone mark of ATOM lines), the chain
// (lower-cased unless ATOM), the dictionary lookups, and the cysteine SG
// appended to the sulphur atoms. A fatal report of a lookup releases it.
PdbAtom* atom_record_from_fields(const AtomFields& fields);

// atom_record_from_fields, or none when the atom is passed over.
PdbAtom* build_atom_record(const AtomFields& fields, int options);

// Gives a built atom record another record type (ATOM, HETATM or DUMMY),
// with what the builder derives from it: the record name, the lookup chain
// and the backbone flag.
void change_record_type(PdbAtom* atom, int code);

// A record being made, released if a fatal report (an exception from a
// throwing exit routine) ends its making.
class PendingRecord {
 public:
  PendingRecord();
  ~PendingRecord();
  PendingRecord(const PendingRecord&) = delete;
  PendingRecord& operator=(const PendingRecord&) = delete;
  PdbAtom* get() const { return record_; }
  PdbAtom* release() { return std::exchange(record_, nullptr); }

 private:
  PdbAtom* record_;
};

// One read of a structure, whatever the format. Made at the start of the
// read: a fresh structure, which becomes current_file, and the per-read
// state reset (max_sg_atom 0, model_number -1, action_flag 0). The records
// go into a list that starts with room for 200 and doubles when full. When
// the read ends without finish (a fatal report through a throwing exit
// routine), everything read is released and current_file is none again.
class StructureRead {
 public:
  StructureRead();
  ~StructureRead();
  StructureRead(const StructureRead&) = delete;
  StructureRead& operator=(const StructureRead&) = delete;

  StructureFile* file() const { return file_; }
  int count() const { return count_; }
  // Appends a record, which the read owns from here on.
  void add(PdbAtom* record) {
    if (count_ == room_) grow(record);
    records_[count_++] = record;
  }
  // Remembers a header line when none is remembered yet (text of size
  // characters, a line end is added).
  void keep_header_line(const char* text, std::size_t size);
  // The number of the model read (-1: none), and whether a model ended the
  // read (action_flag 2), as ENDMDL ends a model of a PDB file.
  void set_model(int number, bool ended);
  // The end of every read: the scale inverted, the records handed to the
  // structure, the residues built, the SSBOND residues marked, the bridge
  // search when it is due, and link-up. current_file is none again and the
  // caller owns the structure.
  StructureFile* finish();

 private:
  // Doubles the room of the list; record is released if it cannot.
  void grow(PdbAtom* record);

  StructureFile* file_;
  PdbAtom** records_;
  int count_ = 0;
  int room_;
};

// Appends a residue (number, chain code, insertion code) to the SSBOND list.
void add_ssbond_residue(int number, int chain, int insertion);

// Records to expect from the rest of a regular file, or of the data of a
// compressed one, at bytes_per_record bytes a record; none for any other
// stream. Sizes the record blocks prepared ahead of a read.
std::size_t expected_records(FILE* stream, std::size_t bytes_per_record);

// The fatal report of memory exhausted while a structure is read.
[[noreturn]] void reader_out_of_memory();

}  // namespace quillax
