#include "structure/internal/entry_content.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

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


bool record_kept(const StructureFile* file, const unsigned char* keep, int i) {
  return is_atom_record(file->atoms[i]->record_type) && (keep == nullptr || keep[i] != 0);
}

// The bonds of the marked sulphurs (ATOM_SS_BONDED, atom name SG): the
// closest pairs within BOND_PAIR_DISTANCE first, found through cells of that
// size, then what is left in file order. In file order of the first partner.
std::vector<DisulphideBond> disulphide_bonds(const StructureFile* file) {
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
  std::vector<DisulphideBond> bonds;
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

}  // namespace

EntryContent::EntryContent(const StructureFile* file, const unsigned char* keep)
    : file(file), keep(keep), bonds(disulphide_bonds(file)), helices(helices_written(file, keep)) {}

bool EntryContent::kept(int i) const { return record_kept(file, keep, i); }

bool EntryContent::bond_kept(const DisulphideBond& bond) const {
  return keep == nullptr || (keep[bond.a->index] != 0 && keep[bond.b->index] != 0);
}

char written_chain(const PdbAtom* atom) { return column_char(chain_as_read(atom)); }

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

bool has_scale(const StructureFile* file) {
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 3; ++i)
      if (file->scale[j][i] != 0.0) return true;
  return false;
}

std::string_view trimmed_line(const char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  return std::string_view(text, n);
}

// Plain values are formatted from their scaled integer, where the rounding
// of the scaled double cannot differ from that of v's exact value; the
// others go through snprintf.
int fixed_text(char* out, double v, int decimals, bool* exact) {
  static constexpr double POWER_OF_TEN[] = {1, 10, 100, 1000, 1e4, 1e5, 1e6};
  static constexpr long long INTEGER_POWER_OF_TEN[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  const double scaled = v * POWER_OF_TEN[decimals];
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
    if (exact != nullptr) *exact = r / static_cast<double>(INTEGER_POWER_OF_TEN[decimals]) == v;
    return length;
  }
  const int length = std::snprintf(out, 32, "%.*f", decimals, v);
  if (exact != nullptr) *exact = length > 0 && length < 32 && std::strtod(out, nullptr) == v;
  return length < 32 ? length : 31;
}

}  // namespace quillax
