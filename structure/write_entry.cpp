#include "structure/write_entry.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/helix_axis.hpp"
#include "common/utils.hpp"
#include "structure/residue_range.hpp"

namespace quillax {

namespace {

// Partners of a disulphide bond are taken as pairs of marked sulphurs no
// further apart than this; marked sulphurs left over (bonds to a symmetry
// mate, or a residue whose partner is missing) are paired in file order.
constexpr double BOND_PAIR_DISTANCE = 3.0;
// Sulphurs of different residues stand 2 A apart at the least: a cube of
// 3 A holds a few of them.
constexpr std::ptrdiff_t MAX_SULPHURS_PER_CELL = 16;

char column_char(char c) { return c == '\0' ? ' ' : c; }

// The chain byte an atom was read with (the lookup chain for a record built
// in memory), NUL as a blank.
char written_chain(const PdbAtom* atom) { return column_char(chain_as_read(atom)); }

// The full name of a chain byte; the blank chain is the empty name.
std::string entry_chain_name(const StructureFile* file, char byte) {
  if (file->chain_names[chain_slot(byte)] == nullptr && (byte == ' ' || byte == '\0')) return "";
  return chain_name(file, byte);
}

const char* record_word(int record_type) {
  switch (record_type) {
    case HETATM_RECORD: return "HETATM";
    case DUMMY_RECORD: return "DUMMY ";
    default: return "ATOM  ";
  }
}

bool kept(const StructureFile* file, const unsigned char* keep, int i) {
  return is_atom_record(file->atoms[i]->record_type) && (keep == nullptr || keep[i] != 0);
}

// A disulphide bond between two marked sulphurs (a == b for a sulphur whose
// partner is itself, through a symmetry mate).
struct Bond {
  const PdbAtom* a;
  const PdbAtom* b;
};

// The bonds of the marked sulphurs (ATOM_SS_BONDED, atom name SG): the
// closest pairs within BOND_PAIR_DISTANCE first, found through cells of that
// size, then what is left in file order. In file order of the first partner.
std::vector<Bond> disulphide_bonds(const StructureFile* file) {
  std::vector<const PdbAtom*> sulphurs;
  for (int i = 0; i < file->atom_count; ++i) {
    const PdbAtom* a = file->atoms[i];
    if (is_atom_record(a->record_type) && (a->flags & ATOM_SS_BONDED) && trimmed(a->atom_name, 4) == "SG")
      sulphurs.push_back(a);
  }
  const std::size_t n = sulphurs.size();
  auto cell = [](double v) {
    const double c = std::floor(v / BOND_PAIR_DISTANCE);
    return static_cast<std::int64_t>(std::clamp(c, -1e6, 1e6));
  };
  auto key = [](std::int64_t x, std::int64_t y, std::int64_t z) {
    return static_cast<std::uint64_t>(((x + (1 << 21)) << 42) | ((y + (1 << 21)) << 21) | (z + (1 << 21)));
  };
  // Sulphurs by cell, sorted by the cell's key.
  std::vector<std::pair<std::uint64_t, std::size_t>> cells;
  for (std::size_t k = 0; k < n; ++k) {
    const PdbAtom* a = sulphurs[k];
    if (std::isfinite(a->x) && std::isfinite(a->y) && std::isfinite(a->z))
      cells.push_back({key(cell(a->x), cell(a->y), cell(a->z)), k});
  }
  std::sort(cells.begin(), cells.end());
  // A cell holding more sulphurs than atoms fit in it (a damaged or made-up
  // file) takes no part in the distance pairing: the work stays linear, and
  // its sulphurs are paired with what is left.
  auto crowded = [&](std::vector<std::pair<std::uint64_t, std::size_t>>::const_iterator at) {
    const auto end = std::upper_bound(at, cells.cend(), std::pair<std::uint64_t, std::size_t>{at->first, SIZE_MAX});
    return end - at > MAX_SULPHURS_PER_CELL;
  };
  struct Candidate {
    double distance;
    std::size_t i, j;
  };
  std::vector<Candidate> candidates;
  for (auto home = cells.cbegin(); home != cells.cend();) {
    const auto run_end =
        std::upper_bound(home, cells.cend(), std::pair<std::uint64_t, std::size_t>{home->first, SIZE_MAX});
    if (run_end - home > MAX_SULPHURS_PER_CELL) {
      home = run_end;
      continue;
    }
    for (; home != run_end; ++home) {
      const std::size_t i = home->second;
      const PdbAtom* a = sulphurs[i];
      const std::int64_t x = cell(a->x), y = cell(a->y), z = cell(a->z);
      for (std::int64_t dx = -1; dx <= 1; ++dx)
        for (std::int64_t dy = -1; dy <= 1; ++dy)
          for (std::int64_t dz = -1; dz <= 1; ++dz) {
            const std::uint64_t k = key(x + dx, y + dy, z + dz);
            auto at = std::lower_bound(cells.cbegin(), cells.cend(), std::pair<std::uint64_t, std::size_t>{k, 0});
            if (at == cells.cend() || at->first != k || crowded(at)) continue;
            for (; at != cells.cend() && at->first == k; ++at) {
              const std::size_t j = at->second;
              if (j <= i || sulphurs[j]->residue == a->residue) continue;
              const double d = atoms_distance(a, sulphurs[j]);
              if (d <= BOND_PAIR_DISTANCE) candidates.push_back({d, i, j});
            }
          }
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& p, const Candidate& q) {
    if (p.distance != q.distance) return p.distance < q.distance;
    return p.i != q.i ? p.i < q.i : p.j < q.j;
  });
  std::vector<std::size_t> partner(n, n);
  for (const Candidate& c : candidates) {
    if (partner[c.i] != n || partner[c.j] != n) continue;
    partner[c.i] = c.j;
    partner[c.j] = c.i;
  }
  std::size_t waiting = n;
  for (std::size_t k = 0; k < n; ++k) {
    if (partner[k] != n) continue;
    if (waiting == n) {
      waiting = k;
    } else {
      partner[waiting] = k;
      partner[k] = waiting;
      waiting = n;
    }
  }
  if (waiting != n) partner[waiting] = waiting;
  std::vector<Bond> bonds;
  for (std::size_t k = 0; k < n; ++k)
    if (partner[k] >= k) bonds.push_back({sulphurs[k], sulphurs[partner[k]]});
  return bonds;
}

// Which helix records are written: with a selection, those whose residue
// range (residue_in_range) holds atom records, every one of them kept. The
// atom records are counted by chain and residue order once, so that each
// record's range is two binary searches.
std::vector<char> helices_written(const StructureFile* file, const unsigned char* keep) {
  std::vector<char> written(static_cast<std::size_t>(file->helix_count > 0 ? file->helix_count : 0), 1);
  if (keep == nullptr) return written;
  auto key = [](int number, char insertion) {
    return static_cast<long long>(number) * 512 + insertion_rank(insertion) + 1;
  };
  struct Entry {
    int slot;
    long long key;
    int left_out;
    bool operator<(const Entry& o) const { return slot != o.slot ? slot < o.slot : key < o.key; }
  };
  std::vector<Entry> entries;
  for (int i = 0; i < file->atom_count; ++i) {
    const PdbAtom* a = file->atoms[i];
    if (!is_atom_record(a->record_type)) continue;
    entries.push_back({chain_slot(chain_as_read(a)), key(a->residue_number, a->insertion), keep[i] == 0 ? 1 : 0});
  }
  std::sort(entries.begin(), entries.end());
  std::vector<int> left_before(entries.size() + 1, 0);
  for (std::size_t k = 0; k < entries.size(); ++k) left_before[k + 1] = left_before[k] + entries[k].left_out;
  for (int k = 0; k < file->helix_count; ++k) {
    const HelixRecord& h = file->helices[k];
    if (h.first_chain != h.last_chain) {
      written[static_cast<std::size_t>(k)] = 0;
      continue;
    }
    const int slot = chain_slot(h.first_chain);
    const auto lo = std::lower_bound(entries.begin(), entries.end(), Entry{slot, key(h.first_number, h.first_insertion), 0});
    const auto hi = std::upper_bound(entries.begin(), entries.end(), Entry{slot, key(h.last_number, h.last_insertion), 0});
    const auto from = lo - entries.begin(), to = hi - entries.begin();
    written[static_cast<std::size_t>(k)] = to > from && left_before[static_cast<std::size_t>(to)] == left_before[static_cast<std::size_t>(from)];
  }
  return written;
}

bool bond_kept(const unsigned char* keep, const Bond& bond) {
  return keep == nullptr || (keep[bond.a->index] != 0 && keep[bond.b->index] != 0);
}

// Formats into a buffer of 32 characters; false when the text is wider
// than a field of width characters.
template <class... Args>
bool fits(char* buffer, std::size_t width, const char* format, Args... args) {
  const int n = std::snprintf(buffer, 32, format, args...);
  return n >= 0 && static_cast<std::size_t>(n) <= width;
}

// The text "%.*f" gives for v (decimals 0 to 6), at out (room for 32
// characters); its length. *exact: the text reads back as v. Plain values
// are formatted from their scaled integer, where the rounding of the
// scaled double cannot differ from that of v's exact value; the others go
// through snprintf.
int fixed_text(char* out, double v, int decimals, bool* exact = nullptr) {
  static constexpr double kScale[] = {1, 10, 100, 1000, 1e4, 1e5, 1e6};
  static constexpr long long kIntScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  const double scaled = v * kScale[decimals];
  const double r = std::nearbyint(scaled);
  if (std::fabs(scaled) < 1e9 && std::fabs(std::fabs(scaled - r) - 0.5) > 1e-6) {
    long long n = static_cast<long long>(r < 0 ? -r : r);
    char digits[24];
    int k = 0;
    for (int d = 0; d < decimals; ++d, n /= 10) digits[k++] = static_cast<char>('0' + n % 10);
    long long whole = n;
    do {
      digits[k++] = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole > 0);
    int length = 0;
    if (std::signbit(v)) out[length++] = '-';
    for (int d = k - 1; d >= decimals; --d) out[length++] = digits[d];
    if (decimals > 0) out[length++] = '.';
    for (int d = decimals - 1; d >= 0; --d) out[length++] = digits[d];
    out[length] = '\0';
    if (exact != nullptr) *exact = r / static_cast<double>(kIntScale[decimals]) == v;
    return length;
  }
  const int length = std::snprintf(out, 32, "%.*f", decimals, v);
  if (exact != nullptr) *exact = length > 0 && length < 32 && std::strtod(out, nullptr) == v;
  return length < 32 ? length : 31;
}

// Appends text right-aligned in a field of width characters (wider text
// as it is).
char* right_aligned(char* at, const char* text, int length, int width) {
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
  long long n = v < 0 ? -static_cast<long long>(v) : v;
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
  return right_aligned(at, name, static_cast<int>(strnlen(name, static_cast<std::size_t>(size))), size);
}

// True when v with the decimals fits a field of width characters.
bool fixed_fits(double v, int decimals, int width) {
  char text[32];
  return fixed_text(text, v, decimals) <= width;
}

bool int_fits(int v, int width) {
  char text[12];
  return int_text(text, v) <= width;
}

class EntryWriter {
 public:
  EntryWriter(FILE* stream, const StructureFile* file, const unsigned char* keep)
      : out_(stream), file_(file), keep_(keep), bonds_(disulphide_bonds(file)),
        helices_(helices_written(file, keep)) {}

  EntryWriteResult pdb() {
    if (!pdb_fits()) return failure();
    write_pdb();
    return finished();
  }

  EntryWriteResult mmcif() {
    write_mmcif();
    return finished();
  }

 private:
  EntryWriteResult failure() {
    EntryWriteResult r;
    r.reason = reason_;
    return r;
  }

  EntryWriteResult finished() {
    EntryWriteResult r;
    if (std::fflush(out_) != 0 || std::ferror(out_)) {
      r.system_error = errno != 0 ? errno : EIO;
      r.reason = std::strerror(r.system_error);
      return r;
    }
    r.written = true;
    return r;
  }

  void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), out_); }

  // ------------------------------------------------------------- PDB

  bool refuse(std::string reason) {
    reason_ = std::move(reason) + ": the PDB format cannot hold it (write mmCIF instead)";
    return false;
  }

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
      if (!kept(file_, keep_, i)) continue;
      const PdbAtom* a = file_->atoms[i];
      if (!pdb_chain_fits(written_chain(a))) return false;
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
      if (!helices_[static_cast<std::size_t>(k)]) continue;
      const std::string where = "helix " + std::to_string(h.serial);
      if (!pdb_chain_fits(h.first_chain) || !pdb_chain_fits(h.last_chain)) return false;
      if (trimmed(h.id, sizeof h.id).size() > 3) return refuse(where + ": identifier '" + h.id + "'");
      if (!fits(field, 3, "%d", h.serial)) return refuse(where + ": serial number");
      if (!fits(field, 4, "%d", h.first_number) || !fits(field, 4, "%d", h.last_number))
        return refuse(where + ": residue number");
      if (!fits(field, 2, "%d", h.helix_class) || !fits(field, 5, "%d", h.length))
        return refuse(where + ": class or length");
    }
    int serial = 0;
    for (const Bond& bond : bonds_)
      if (bond_kept(keep_, bond) && !fits(field, 3, "%d", ++serial))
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
      if (!helices_[static_cast<std::size_t>(k)]) continue;
      std::snprintf(line, sizeof line, "HELIX  %3d %3.3s %3.3s %c %4d%c %3.3s %c %4d%c", h.serial,
                    std::string(trimmed(h.id, sizeof h.id)).c_str(), h.first_residue_name,
                    column_char(h.first_chain), h.first_number, column_char(h.first_insertion),
                    h.last_residue_name, column_char(h.last_chain), h.last_number,
                    column_char(h.last_insertion));
      put(line);
      if (h.helix_class != 0 || h.length != 0) {
        char tail[64];
        std::snprintf(tail, sizeof tail, "%2.0d%30s %5.0d", h.helix_class, "", h.length);
        put(tail);
      }
      put("\n");
    }
    int serial = 0;
    for (const Bond& bond : bonds_) {
      if (!bond_kept(keep_, bond)) continue;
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
    if (has_scale()) {
      for (int row = 0; row < 3; ++row) {
        std::snprintf(line, sizeof line, "SCALE%d    %10.6f%10.6f%10.6f     %10.5f\n", row + 1,
                      file_->scale[0][row], file_->scale[1][row], file_->scale[2][row], file_->scale[3][row]);
        put(line);
      }
    }
    const bool model = file_->model_number >= 0;
    if (model) {
      std::snprintf(line, sizeof line, "MODEL     %4d\n", file_->model_number);
      put(line);
    }
    const PdbAtom* last_kept = nullptr;
    for (int i = 0; i < file_->atom_count; ++i) {
      if (!kept(file_, keep_, i)) continue;
      const PdbAtom* a = file_->atoms[i];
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
      put(std::string_view(line, static_cast<std::size_t>(at - line)));
      last_kept = a;
    }
    if (ends_chain(last_kept, nullptr)) write_ter(last_kept);
    if (model) put("ENDMDL\n");
    put("END\n");
  }

  // A chain's polymer part ends after an ATOM record that is followed by no
  // ATOM record of the same chain.
  static bool ends_chain(const PdbAtom* previous, const PdbAtom* next) {
    if (previous == nullptr || previous->record_type != ATOM_RECORD) return false;
    return next == nullptr || next->record_type != ATOM_RECORD || written_chain(next) != written_chain(previous);
  }

  void write_ter(const PdbAtom* a) {
    char line[64];
    char serial[16] = "     ";
    if (a->serial >= -9999 && a->serial < 99999) std::snprintf(serial, sizeof serial, "%5d", a->serial + 1);
    std::snprintf(line, sizeof line, "TER   %5.5s      %3.3s %c%4d%c\n", serial, a->residue_name, written_chain(a),
                  a->residue_number, column_char(a->insertion));
    put(line);
  }

  bool has_scale() const {
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 3; ++i)
        if (file_->scale[j][i] != 0.0) return true;
    return false;
  }

  static std::string_view trimmed_line(const char* text) {
    std::size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    return std::string_view(text, n);
  }

  // ----------------------------------------------------------- mmCIF

  // A value as a CIF token: bare where that reads back as the same text,
  // else quoted; "." for the empty text.
  static void cif_value(std::string& out, std::string_view v) {
    if (v.empty()) {
      out += '.';
      return;
    }
    bool bare = v != "." && v != "?" && std::strchr("_#$'\"[];", v[0]) == nullptr;
    for (char c : v)
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') bare = false;
    if (bare) {
      std::string lower(v.substr(0, 7));
      for (char& c : lower) c = lower_case(c);
      for (const char* word : {"data_", "loop_", "save_", "global_", "stop_"})
        if (lower.compare(0, std::strlen(word), word) == 0) bare = false;
    }
    if (bare) {
      out += v;
      return;
    }
    const char quote = v.find('\'') == std::string_view::npos ? '\'' : '"';
    if (v.find(quote) == std::string_view::npos && v.find('\n') == std::string_view::npos) {
      out += quote;
      out += v;
      out += quote;
      return;
    }
    out += "\n;";
    out += v;
    out += "\n;\n";
  }

  // A number with the given decimals where that reads back as the same
  // value, else its shortest exact form.
  static void cif_number(std::string& out, double v, int decimals) {
    char buffer[64];
    if (!std::isfinite(v)) {
      out += '?';
      return;
    }
    bool exact = false;
    const int n = fixed_text(buffer, v, decimals, &exact);
    if (exact) {
      out.append(buffer, static_cast<std::size_t>(n));
      return;
    }
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, r.ptr);
  }

  static void cif_int(std::string& out, int v) { out += std::to_string(v); }

  void cif_insertion(std::string& out, char c) {
    if (c == ' ' || c == '\0')
      out += '?';
    else
      cif_value(out, std::string_view(&c, 1));
  }

  void cif_chain(std::string& out, char byte) {
    const std::string name = entry_chain_name(file_, byte);
    cif_value(out, name);
  }

  void flush(std::string& out, bool force = false) {
    if (force || out.size() > (1 << 16)) {
      put(out);
      out.clear();
    }
  }

  std::string entry_id() const {
    const char* h = file_->header;
    if (h != nullptr && std::strncmp(h, "data_", 5) == 0) {
      std::string_view id = trimmed_line(h + 5);
      if (!id.empty()) return std::string(id);
    }
    if (h != nullptr && std::strncmp(h, "HEADER", 6) == 0 && std::strlen(h) >= 66) {
      std::string_view id = trimmed(h + 62, 4);
      if (!id.empty()) return std::string(id);
    }
    return "quillax";
  }

  void write_mmcif() {
    std::string out;
    const std::string id = entry_id();
    out += "data_" + id + "\n#\n";
    const double* cell = file_->cell;
    if (std::any_of(cell, cell + 6, [](double v) { return v != 0.0; })) {
      static const char* const items[] = {"length_a", "length_b", "length_c", "angle_alpha", "angle_beta", "angle_gamma"};
      out += "_cell.entry_id ";
      cif_value(out, id);
      out += '\n';
      for (int k = 0; k < 6; ++k) {
        out += "_cell.";
        out += items[k];
        out += ' ';
        cif_number(out, cell[k], k < 3 ? 3 : 2);
        out += '\n';
      }
      out += "#\n";
    }
    if (file_->space_group[0] != '\0') {
      out += "_symmetry.entry_id ";
      cif_value(out, id);
      out += "\n_symmetry.space_group_name_H-M ";
      cif_value(out, file_->space_group);
      out += "\n#\n";
    }
    if (has_scale()) {
      out += "_atom_sites.entry_id ";
      cif_value(out, id);
      out += '\n';
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          out += "_atom_sites.fract_transf_matrix[" + std::to_string(i + 1) + "][" + std::to_string(j + 1) + "] ";
          cif_number(out, file_->scale[j][i], 6);
          out += '\n';
        }
      for (int i = 0; i < 3; ++i) {
        out += "_atom_sites.fract_transf_vector[" + std::to_string(i + 1) + "] ";
        cif_number(out, file_->scale[3][i], 5);
        out += '\n';
      }
      out += "#\n";
    }
    write_helices(out);
    write_bonds(out);
    write_atoms(out);
    flush(out, true);
  }

  void write_helices(std::string& out) {
    bool any = false;
    for (int k = 0; k < file_->helix_count; ++k) {
      const HelixRecord& h = file_->helices[k];
      if (!helices_[static_cast<std::size_t>(k)]) continue;
      if (!any) {
        out +=
            "loop_\n_struct_conf.conf_type_id\n_struct_conf.id\n_struct_conf.pdbx_PDB_helix_id\n"
            "_struct_conf.beg_label_comp_id\n_struct_conf.beg_label_asym_id\n_struct_conf.beg_label_seq_id\n"
            "_struct_conf.pdbx_beg_PDB_ins_code\n_struct_conf.end_label_comp_id\n_struct_conf.end_label_asym_id\n"
            "_struct_conf.end_label_seq_id\n_struct_conf.pdbx_end_PDB_ins_code\n_struct_conf.beg_auth_comp_id\n"
            "_struct_conf.beg_auth_asym_id\n_struct_conf.beg_auth_seq_id\n_struct_conf.end_auth_comp_id\n"
            "_struct_conf.end_auth_asym_id\n_struct_conf.end_auth_seq_id\n_struct_conf.pdbx_PDB_helix_class\n"
            "_struct_conf.pdbx_PDB_helix_length\n";
        any = true;
      }
      // A record without an identifier goes by its serial number.
      std::string helix_id(trimmed(h.id, sizeof h.id));
      if (helix_id.empty()) helix_id = std::to_string(h.serial);
      const std::string first_name(trimmed(h.first_residue_name, 4));
      const std::string last_name(trimmed(h.last_residue_name, 4));
      out += "HELX_P HELX_P" + std::to_string(k + 1) + ' ';
      cif_value(out, helix_id);
      for (int pass = 0; pass < 2; ++pass) {
        // Label items (no sequence index known), then author items.
        out += ' ';
        cif_value(out, first_name);
        out += ' ';
        cif_chain(out, h.first_chain);
        out += ' ';
        if (pass == 0) {
          out += "? ";
          cif_insertion(out, h.first_insertion);
        } else {
          cif_int(out, h.first_number);
        }
        out += ' ';
        cif_value(out, last_name);
        out += ' ';
        cif_chain(out, h.last_chain);
        out += ' ';
        if (pass == 0) {
          out += "? ";
          cif_insertion(out, h.last_insertion);
        } else {
          cif_int(out, h.last_number);
        }
      }
      out += ' ';
      if (h.helix_class != 0) cif_int(out, h.helix_class); else out += '?';
      out += ' ';
      if (h.length != 0) cif_int(out, h.length); else out += '?';
      out += '\n';
    }
    if (any) out += "#\n";
  }

  void write_bonds(std::string& out) {
    int serial = 0;
    for (const Bond& bond : bonds_) {
      if (!bond_kept(keep_, bond)) continue;
      if (serial == 0)
        out +=
            "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n"
            "_struct_conn.ptnr1_label_asym_id\n_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_seq_id\n"
            "_struct_conn.ptnr1_label_atom_id\n_struct_conn.pdbx_ptnr1_PDB_ins_code\n"
            "_struct_conn.ptnr1_auth_asym_id\n_struct_conn.ptnr1_auth_comp_id\n_struct_conn.ptnr1_auth_seq_id\n"
            "_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n_struct_conn.ptnr2_label_seq_id\n"
            "_struct_conn.ptnr2_label_atom_id\n_struct_conn.pdbx_ptnr2_PDB_ins_code\n"
            "_struct_conn.ptnr2_auth_asym_id\n_struct_conn.ptnr2_auth_comp_id\n_struct_conn.ptnr2_auth_seq_id\n"
            "_struct_conn.pdbx_dist_value\n";
      out += "disulf" + std::to_string(++serial) + " disulf";
      for (const PdbAtom* a : {bond.a, bond.b}) {
        const std::string residue(trimmed(a->residue_name, 4));
        out += ' ';
        cif_chain(out, written_chain(a));
        out += ' ';
        cif_value(out, residue);
        out += " ? SG ";
        cif_insertion(out, a->insertion);
        out += ' ';
        cif_chain(out, written_chain(a));
        out += ' ';
        cif_value(out, residue);
        out += ' ';
        cif_int(out, a->residue_number);
      }
      out += ' ';
      cif_number(out, bond.a == bond.b ? 0.0 : atoms_distance(bond.a, bond.b), 3);
      out += '\n';
    }
    if (serial > 0) out += "#\n";
  }

  void write_atoms(std::string& out) {
    out +=
        "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
        "_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_seq_id\n"
        "_atom_site.pdbx_PDB_ins_code\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
        "_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n_atom_site.auth_seq_id\n_atom_site.auth_comp_id\n"
        "_atom_site.auth_asym_id\n_atom_site.auth_atom_id\n_atom_site.pdbx_PDB_model_num\n";
    const int model = file_->model_number >= 0 ? file_->model_number : 1;
    // The label sequence index: the place of an ATOM residue in its chain.
    int sequence[CHAIN_SLOTS] = {};
    const PdbAtom* previous[CHAIN_SLOTS] = {};
    std::string chains[CHAIN_SLOTS];
    bool named[CHAIN_SLOTS] = {};
    for (int i = 0; i < file_->atom_count; ++i) {
      if (!kept(file_, keep_, i)) continue;
      const PdbAtom* a = file_->atoms[i];
      const char chain = written_chain(a);
      const int slot = chain_slot(chain);
      if (!named[slot]) {
        cif_chain(chains[slot], chain);
        named[slot] = true;
      }
      out += trimmed(record_word(a->record_type), 6);
      out += ' ';
      cif_int(out, a->serial);
      out += ' ';
      const std::string_view element = trimmed(a->element, 2);
      if (element.empty()) out += '?'; else cif_value(out, element);
      out += ' ';
      const std::string_view name = trimmed(a->atom_name, 4);
      cif_value(out, name);
      out += ' ';
      if (a->alt_loc == ' ' || a->alt_loc == '\0') out += '.'; else cif_value(out, std::string_view(&a->alt_loc, 1));
      out += ' ';
      const std::string_view residue = trimmed(a->residue_name, 4);
      cif_value(out, residue);
      out += ' ';
      out += chains[slot];
      out += ' ';
      if (a->record_type == ATOM_RECORD) {
        const PdbAtom* p = previous[slot];
        if (p == nullptr || p->residue_number != a->residue_number || p->insertion != a->insertion) ++sequence[slot];
        previous[slot] = a;
        cif_int(out, sequence[slot]);
      } else {
        out += '.';
      }
      out += ' ';
      cif_insertion(out, a->insertion);
      for (double v : {a->x, a->y, a->z}) {
        out += ' ';
        cif_number(out, v, 3);
      }
      out += ' ';
      cif_number(out, a->occ, 2);
      out += ' ';
      cif_number(out, a->b, 2);
      out += ' ';
      cif_int(out, a->residue_number);
      out += ' ';
      cif_value(out, residue);
      out += ' ';
      out += chains[slot];
      out += ' ';
      cif_value(out, name);
      out += ' ';
      cif_int(out, model);
      out += '\n';
      flush(out);
    }
    out += "#\n";
  }

  FILE* out_;
  const StructureFile* file_;
  const unsigned char* keep_;
  std::vector<Bond> bonds_;
  std::vector<char> helices_;  // by helix record: written
  std::string reason_;
};

bool ends_with(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  for (std::size_t k = 0; k < tail.size(); ++k)
    if (lower_case(text[text.size() - tail.size() + k]) != tail[k]) return false;
  return true;
}

// Removes what a failed write left at path: a regular file only (a device
// or a FIFO written to stays).
void remove_partial_file(const char* path) {
  struct stat status;
  if (::stat(path, &status) == 0 && S_ISREG(status.st_mode)) std::remove(path);
}

// gzip output through a stdio stream.
ssize_t gzip_write(void* cookie, const char* data, size_t size) {
  if (size == 0) return 0;
  const int n = gzwrite(static_cast<gzFile>(cookie), data, static_cast<unsigned>(size));
  if (n <= 0) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  return n;
}

int gzip_close(void* cookie) {
  errno = 0;
  const int rc = gzclose(static_cast<gzFile>(cookie));
  if (rc == Z_OK) return 0;
  if (errno == 0) errno = EIO;
  return EOF;
}

}  // namespace

bool entry_format_of_name(const char* path, EntryFormat* format, bool* compressed) {
  std::string_view name(path);
  const bool gz = ends_with(name, ".gz");
  if (gz) name.remove_suffix(3);
  if (ends_with(name, ".pdb") || ends_with(name, ".ent")) {
    *format = EntryFormat::pdb;
  } else if (ends_with(name, ".cif")) {
    *format = EntryFormat::mmcif;
  } else {
    return false;
  }
  *compressed = gz;
  return true;
}

EntryWriteResult write_entry(FILE* stream, const StructureFile* file, EntryFormat format,
                             const unsigned char* keep) {
  EntryWriter writer(stream, file, keep);
  return format == EntryFormat::pdb ? writer.pdb() : writer.mmcif();
}

EntryWriteResult write_entry_file(const char* path, const StructureFile* file, const unsigned char* keep) {
  EntryFormat format;
  bool compressed;
  if (!entry_format_of_name(path, &format, &compressed)) {
    EntryWriteResult r;
    r.reason = "the name ends in none of .pdb, .ent, .cif (each with or without .gz)";
    return r;
  }
  return write_entry_file(path, file, format, compressed, keep);
}

EntryWriteResult write_entry_file(const char* path, const StructureFile* file, EntryFormat format,
                                  bool compressed, const unsigned char* keep) {
  EntryWriteResult r;
  auto failed = [&](int error) {
    r.written = false;
    r.system_error = error != 0 ? error : EIO;
    r.reason = std::strerror(r.system_error);
    return r;
  };
  errno = 0;
  FILE* stream = nullptr;
  if (compressed) {
    gzFile gz = gzopen(path, "wb");
    if (gz == nullptr) return failed(errno);
    stream = fopencookie(gz, "w", cookie_io_functions_t{nullptr, gzip_write, nullptr, gzip_close});
    if (stream == nullptr) {
      const int error = errno;
      gzclose(gz);
      remove_partial_file(path);
      return failed(error);
    }
  } else {
    stream = std::fopen(path, "w");
    if (stream == nullptr) return failed(errno);
  }
  errno = 0;
  r = write_entry(stream, file, format, keep);
  errno = 0;
  const bool closed = std::fclose(stream) == 0;
  if (r.written && !closed) failed(errno);
  if (!r.written) remove_partial_file(path);
  return r;
}

}  // namespace quillax
