/*
 * Writes one structure as a PDB entry, in two passes over the same kept helices, bonds and atoms.
 * The first pass measures every number and chain name that has to fit a fixed column and stops at
 * the first that does not, leaving a reason and an untouched stream. Only when it succeeds does
 * the second pass print the records. The atom line is assembled by hand in a stack buffer whose
 * size relies on those checks, so a field added to the output needs its check in the first pass
 * too.
 */
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "common/utils.hpp"
#include "structure/internal/entry_content.hpp"
#include "structure/residue_range.hpp"

// The PDB entry writer: header records, atom records in fixed columns, TER
// after each chain's polymer part, END.

namespace quillax {

namespace {

// Formats into a buffer of 32 characters; false when the text is wider
// than a field of width characters.
template <class... Args>
bool fits(char* buffer, std::size_t width, const char* format, Args... args) {
  // snprintf returns the length of the full text even when the buffer cuts it, so the comparison
  // holds for very wide values: 1e30 with three decimals counts as 35 characters though only 31
  // are stored. The stored text is what a refusal quotes.
  const int n = std::snprintf(buffer, 32, format, args...);
  return n >= 0 && static_cast<std::size_t>(n) <= width;
}

// Appends text right-aligned in a field of width characters (wider text
// as it is).
char* right_aligned(char* at, const char* text, int length, int width) {
  // Text as wide as the field or wider gets no padding and is not cut, so it would push later
  // columns to the right; callers check widths beforehand. No NUL is written.
  for (int k = length; k < width; ++k) *at++ = ' ';
  std::memcpy(at, text, static_cast<std::size_t>(length));
  return at + length;
}

char* fixed_field(char* at, double v, int decimals, int width) {
  char text[32];
  return right_aligned(at, text, fixed_text(text, v, decimals), width);
}

// The decimal text of v at out (room for 12 characters); its length.
int int_text(char* out, int v) {
  char digits[12];
  int k = 0;
  // Widened before negation, because the lowest int has no positive counterpart in int.
  long long n = v < 0 ? -static_cast<long long>(v) : v;
  // Digits come out lowest first and are reversed below. The test at the end lets zero produce one
  // digit.
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  int length = 0;
  if (v < 0) out[length++] = '-';
  while (k > 0) out[length++] = digits[--k];
  return length;
}

char* int_field(char* at, int v, int width) {
  char text[12];
  return right_aligned(at, text, int_text(text, v), width);
}

// A text field of at most size characters (it ends at a NUL), right-aligned.
char* name_field(char* at, const char* name, int size) {
  // The bounded length allows a name that fills its array with no NUL. Shorter names are padded on
  // the left: CA in four columns becomes two blanks and CA.
  return right_aligned(at, name, static_cast<int>(strnlen(name, static_cast<std::size_t>(size))), size);
}

// True when v with the decimals fits a field of width characters.
bool fixed_fits(double v, int decimals, int width) {
  char text[32];
  return fixed_text(text, v, decimals) <= width;
}

// The minus sign takes a column, so a width of 4 holds -999 to 9999.
bool int_fits(int v, int width) {
  char text[12];
  return int_text(text, v) <= width;
}

class PdbEntryWriter {
 public:
  PdbEntryWriter(FILE* stream, const EntryContent& content)
      : out_(stream), file_(content.file), content_(content) {}

  // On refusal the reason is moved out to the caller's string; on success that string is left
  // alone.
  bool write(std::string* reason) {
    if (!pdb_fits()) {
      *reason = std::move(reason_);
      return false;
    }
    write_pdb();
    return true;
  }

 private:
  void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), out_); }

  // Always returns false, so a check can record its reason and fail in one return statement.
  bool refuse(std::string reason) {
    reason_ = std::move(reason) + ": the PDB format cannot hold it (write mmCIF instead)";
    return false;
  }

  // A chain is a single byte in the atom, and chain_names may give a longer name for its slot. No
  // entry, or one of at most one character, loses nothing in the single chain column.
  bool pdb_chain_fits(char byte) {
    const char* full = file_->chain_names[chain_slot(byte)];
    if (full == nullptr || std::strlen(full) <= 1) return true;
    return refuse("chain name '" + std::string(full) + "' is longer than one character");
  }

  // Everything the fixed columns must hold is checked before anything is
  // written.
  bool pdb_fits() {
    char field[32];
    for (int i = 0; i < file_->atom_count; ++i) {
      if (!content_.kept(i)) continue;
      const PdbAtom* a = file_->atoms[i];
      if (!pdb_chain_fits(written_chain(a))) return false;
      // The quick test for the usual atom, which builds no strings. The slower checks below repeat
      // the same widths to find which field to name, so both must change together. Three decimals
      // in 8 columns allow -999.999 to 9999.999.
      if (int_fits(a->serial, 5) && int_fits(a->residue_number, 4) && fixed_fits(a->x, 3, 8) &&
          fixed_fits(a->y, 3, 8) && fixed_fits(a->z, 3, 8) && fixed_fits(a->occ, 2, 6) && fixed_fits(a->b, 2, 6))
        continue;
      const std::string where = "atom " + std::to_string(a->serial) + " (record " + std::to_string(i + 1) + ")";
      if (!fits(field, 5, "%d", a->serial)) return refuse(where + ": serial number " + std::to_string(a->serial));
      if (!fits(field, 4, "%d", a->residue_number))
        return refuse(where + ": residue number " + std::to_string(a->residue_number));
      for (double v : {a->x, a->y, a->z})
        if (!fits(field, 8, "%.3f", v)) return refuse(where + ": coordinate " + std::string(field));
      for (double v : {a->occ, a->b})
        if (!fits(field, 6, "%.2f", v)) return refuse(where + ": occupancy or B factor " + std::string(field));
    }
    for (int k = 0; k < file_->helix_count; ++k) {
      const HelixRecord& h = file_->helices[k];
      if (!content_.helices[static_cast<std::size_t>(k)]) continue;
      const std::string where = "helix " + std::to_string(h.serial);
      if (!pdb_chain_fits(h.first_chain) || !pdb_chain_fits(h.last_chain)) return false;
      if (trimmed(h.id, sizeof h.id).size() > 3) return refuse(where + ": identifier '" + h.id + "'");
      if (!fits(field, 3, "%d", h.serial)) return refuse(where + ": serial number");
      if (!fits(field, 4, "%d", h.first_number) || !fits(field, 4, "%d", h.last_number))
        return refuse(where + ": residue number");
      if (!fits(field, 2, "%d", h.helix_class) || !fits(field, 5, "%d", h.length))
        return refuse(where + ": class or length");
    }
    // Counts kept bonds only, as the writing loop does, so the number tested is the number
    // printed. The 1000th kept bond is refused.
    int serial = 0;
    for (const DisulphideBond& bond : content_.bonds)
      if (content_.bond_kept(bond) && !fits(field, 3, "%d", ++serial))
        return refuse("more than 999 disulphide bonds");
    return true;
  }

  void write_pdb() {
    char line[128];
    if (file_->header != nullptr && std::strncmp(file_->header, "HEADER", 6) == 0) {
      put(trimmed_line(file_->header));
      put("\n");
    }
    for (int k = 0; k < file_->helix_count; ++k) {
      const HelixRecord& h = file_->helices[k];
      if (!content_.helices[static_cast<std::size_t>(k)]) continue;
      // The precision in %3.3s cuts longer names and stops reading after three characters. The
      // trimmed identifier is copied to a string because %s needs a terminated text.
      std::snprintf(line, sizeof line, "HELIX  %3d %3.3s %3.3s %c %4d%c %3.3s %c %4d%c", h.serial,
                    std::string(trimmed(h.id, sizeof h.id)).c_str(), h.first_residue_name,
                    column_char(h.first_chain), h.first_number, column_char(h.first_insertion),
                    h.last_residue_name, column_char(h.last_chain), h.last_number,
                    column_char(h.last_insertion));
      put(line);
      // A precision of 0 prints a zero as blanks: class 0 with length 12 leaves the class columns
      // empty and still shows 12.
      if (h.helix_class != 0 || h.length != 0) {
        char tail[64];
        std::snprintf(tail, sizeof tail, "%2.0d%30s %5.0d", h.helix_class, "", h.length);
        put(tail);
      }
      put("\n");
    }
    int serial = 0;
    for (const DisulphideBond& bond : content_.bonds) {
      if (!content_.bond_kept(bond)) continue;
      const PdbAtom* a = bond.a;
      const PdbAtom* b = bond.b;
      std::snprintf(line, sizeof line, "SSBOND %3d %3.3s %c %4d%c   %3.3s %c %4d%c%23s  1555   1555 %5.2f\n", ++serial,
                    a->residue_name, written_chain(a), a->residue_number, column_char(a->insertion),
                    b->residue_name, written_chain(b), b->residue_number, column_char(b->insertion),
                    "", a == b ? 0.0 : atoms_distance(a, b));
      put(line);
    }
    const double* cell = file_->cell;
    if (std::any_of(cell, cell + 6, [](double v) { return v != 0.0; }) || file_->space_group[0] != '\0') {
      std::snprintf(line, sizeof line, "CRYST1%9.3f%9.3f%9.3f%7.2f%7.2f%7.2f %-11.11s\n", cell[0], cell[1],
                    cell[2], cell[3], cell[4], cell[5], file_->space_group);
      put(line);
    }
    if (has_scale(file_)) {
      for (int row = 0; row < 3; ++row) {
        // The first index of scale is the column and the second the row; scale[3] holds the
        // translation.
        std::snprintf(line, sizeof line, "SCALE%d    %10.6f%10.6f%10.6f     %10.5f\n", row + 1,
                      file_->scale[0][row], file_->scale[1][row], file_->scale[2][row], file_->scale[3][row]);
        put(line);
      }
    }
    // A negative model number means no MODEL and ENDMDL lines; model 0 still gets them.
    const bool model = file_->model_number >= 0;
    if (model) {
      std::snprintf(line, sizeof line, "MODEL     %4d\n", file_->model_number);
      put(line);
    }
    const PdbAtom* last_kept = nullptr;
    for (int i = 0; i < file_->atom_count; ++i) {
      if (!content_.kept(i)) continue;
      const PdbAtom* a = file_->atoms[i];
      // Compares neighbours among the kept atoms, and must come before the current atom is put out
      // so that TER follows the chain it closes.
      if (ends_chain(last_kept, a)) write_ter(last_kept);
      // "%s%5d %4.4s%c%3.3s %c%4d%c   %8.3f%8.3f%8.3f%6.2f%6.2f          %c%c\n"
      char* at = line;
      std::memcpy(at, record_word(a->record_type), 6);
      at = int_field(at + 6, a->serial, 5);
      *at++ = ' ';
      at = name_field(at, a->atom_name, 4);
      *at++ = column_char(a->alt_loc);
      at = name_field(at, a->residue_name, 3);
      *at++ = ' ';
      *at++ = written_chain(a);
      at = int_field(at, a->residue_number, 4);
      *at++ = column_char(a->insertion);
      std::memcpy(at, "   ", 3);
      at += 3;
      for (double v : {a->x, a->y, a->z}) at = fixed_field(at, v, 3, 8);
      at = fixed_field(at, a->occ, 2, 6);
      at = fixed_field(at, a->b, 2, 6);
      std::memcpy(at, "          ", 10);
      at += 10;
      *at++ = column_char(a->element[0]);
      *at++ = column_char(a->element[1]);
      *at++ = '\n';
      // The line has no terminating NUL, so its length comes from the write position.
      put(std::string_view(line, static_cast<std::size_t>(at - line)));
      last_kept = a;
    }
    // The last chain has no following atom to trigger its TER.
    if (ends_chain(last_kept, nullptr)) write_ter(last_kept);
    if (model) put("ENDMDL\n");
    put("END\n");
  }

  // A chain's polymer part ends after an ATOM record that is followed by no
  // ATOM record of the same chain.
  static bool ends_chain(const PdbAtom* previous, const PdbAtom* next) {
    // Only the directly following record counts: ATOM, HETATM, ATOM in one chain gives a TER after
    // each ATOM.
    if (previous == nullptr || previous->record_type != ATOM_RECORD) return false;
    return next == nullptr || next->record_type != ATOM_RECORD || written_chain(next) != written_chain(previous);
  }

  void write_ter(const PdbAtom* a) {
    char line[64];
    char serial[16] = "     ";
    // TER takes the number after its atom's. After 99999 that would need six columns, so the field
    // stays blank.
    if (a->serial >= -9999 && a->serial < 99999) std::snprintf(serial, sizeof serial, "%5d", a->serial + 1);
    std::snprintf(line, sizeof line, "TER   %5.5s      %3.3s %c%4d%c\n", serial, a->residue_name, written_chain(a),
                  a->residue_number, column_char(a->insertion));
    put(line);
  }

  FILE* out_;
  const StructureFile* file_;
  // Held by reference, so the content must outlive the writer.
  const EntryContent& content_;
  std::string reason_;
};

}  // namespace

// The stream stays open and belongs to the caller. The reason pointer must be valid, since a
// refusal writes through it.
bool write_pdb_entry(FILE* stream, const EntryContent& content, std::string* reason) {
  return PdbEntryWriter(stream, content).write(reason);
}

}  // namespace quillax
