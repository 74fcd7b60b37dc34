#include "analysis/secondary_structure.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <span>
#include <utility>

#include "analysis/internal/ca_grid.hpp"
#include "analysis/internal/lanes.hpp"

namespace quillax {

namespace {

// The arithmetic is in single precision, as the reference keeps its
// coordinates.
struct Vec {
  float x = 0, y = 0, z = 0;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator/(Vec a, float s) { return {a.x / s, a.y / s, a.z / s}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(Vec a) { return std::sqrt(dot(a, a)); }
float distance(Vec a, Vec b) { return length(a - b); }

constexpr float PI_F = 3.141592653589793f;

// Cosine of the angle between a and b, of squared lengths aa and bb; 0
// where undefined.
float cosine(Vec a, Vec b, float aa, float bb) {
  const float d = aa * bb;
  return d > 0 ? dot(a, b) / std::sqrt(d) : 0.0f;
}
// Cosine of the angle between p1 - p2 and p3 - p4; 0 where undefined.
float cosine(Vec p1, Vec p2, Vec p3, Vec p4) {
  const Vec a = p1 - p2, b = p3 - p4;
  return cosine(a, b, dot(a, a), dot(b, b));
}

// Points by axis, one lane each.
struct LaneVec {
  Lanes x, y, z;
};
LaneVec operator-(const LaneVec& a, const LaneVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Lanes dot(const LaneVec& a, const LaneVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
LaneVec cross(const LaneVec& a, const LaneVec& b) {
  return {a.y * b.z - b.y * a.z, a.z * b.x - b.z * a.x, a.x * b.y - b.x * a.y};
}

// Dihedral angles p1-p2-p3-p4, three at once, one a lane, each as in one
// float: the angle is atan2(v, u), undefined where a lane is not in
// defined (a mask) or u and v are 0.
struct Dihedrals {
  Lanes u, v;
  int defined;
  bool undefined(int k) const { return !(defined & 1 << k) || (u[k] == 0 && v[k] == 0); }
  // Bit k where lane k is defined.
  int known() const { return defined & ~lane_mask((u == 0.0f) & (v == 0.0f)); }
  // Lane k in degrees, 360 where undefined.
  float degrees(int k) const { return undefined(k) ? 360.0f : std::atan2(v[k], u[k]) * 180.0f / PI_F; }
};
[[gnu::always_inline]] inline Dihedrals dihedrals(const LaneVec& p1, const LaneVec& p2, const LaneVec& p3, const LaneVec& p4) {
  const LaneVec v12 = p1 - p2, v43 = p4 - p3, z = p2 - p3;
  const LaneVec p = cross(z, v12), x = cross(z, v43), y = cross(z, x);
  const Lanes xx = dot(x, x), yy = dot(y, y);
  return {dot(p, x) / sqrt_lanes(xx), dot(p, y) / sqrt_lanes(yy), lane_mask(xx > 0.0f) & lane_mask(yy > 0.0f)};
}

// The PP-II ranges of phi and psi in degrees: -75 and 145, 29 either way.
constexpr float PHI_PP_LOW = -75.0f - 29.0f, PHI_PP_HIGH = -75.0f + 29.0f;
constexpr float PSI_PP_LOW = 145.0f - 29.0f, PSI_PP_HIGH = 145.0f + 29.0f;

// The bits of a float lane as an int lane, and back.
IntLanes lane_bits(Lanes v) { return std::bit_cast<IntLanes>(v); }
Lanes bits_lane(IntLanes v) { return std::bit_cast<Lanes>(v); }
Lanes abs_lanes(Lanes v) { return bits_lane(lane_bits(v) & 0x7fffffff); }

// An arc of directions from low to high degrees (less than 180 apart): a
// direction (u, v) lies in it where the sines of its angles to either end,
// (u, v) x the end times the length, are both positive.
struct Arc {
  Lanes low_cos, low_sin, high_cos, high_sin;  // in every lane
  Arc(float low, float high)
      : low_cos(Lanes{} + static_cast<float>(std::cos(low * std::numbers::pi / 180))),
        low_sin(Lanes{} + static_cast<float>(std::sin(low * std::numbers::pi / 180))),
        high_cos(Lanes{} + static_cast<float>(std::cos(high * std::numbers::pi / 180))),
        high_sin(Lanes{} + static_cast<float>(std::sin(high * std::numbers::pi / 180))) {}
  // Bit k of inside where atan2(v[k], u[k]) in degrees, rounded as
  // Dihedrals::degrees rounds it, is inside [low, high], of outside where
  // it is outside; neither where the direction is too close to an end for
  // the sines to tell. A margin of 1e-4 radians (0.006 degrees) covers the
  // roundings of the sines in float (under 1e-6 of the length) and of the
  // float angle (under 1e-4 degrees) many times over.
  void holds(Lanes u, Lanes v, int& inside, int& outside) const {
    const Lanes margin = 1e-4f * (abs_lanes(u) + abs_lanes(v));
    const Lanes from_low = v * low_cos - u * low_sin, to_high = u * high_sin - v * high_cos;
    inside = lane_mask((from_low > margin) & (to_high > margin));
    outside = lane_mask((from_low < -margin) | (to_high < -margin));
  }
};

// The bend threshold: kappa is above 70 degrees where the cosine it comes
// from is below cos(70 degrees); 1e-5 either way (6e-4 degrees) covers
// the roundings of acos and of the float angle, and those of the bounds
// in float (under 3e-8).
constexpr float BEND_DEGREES = 70.0f;
constexpr double COS_BEND = 0.34202014332566873, BEND_MARGIN = 1e-5;
constexpr float COS_BEND_BELOW = static_cast<float>(COS_BEND - BEND_MARGIN),
                COS_BEND_ABOVE = static_cast<float>(COS_BEND + BEND_MARGIN);

// The atoms of a bond in the order of its distances r(OH), r(CH), r(CN),
// r(ON): the donor's H, H, N, N and the acceptor's O, C, C, O, by axis.
struct BondAtoms {
  Lanes x, y, z;
};
BondAtoms donor_atoms(Vec n, Vec h) {
  return {Lanes{h.x, h.x, n.x, n.x}, Lanes{h.y, h.y, n.y, n.y}, Lanes{h.z, h.z, n.z, n.z}};
}
BondAtoms acceptor_atoms(Vec c, Vec o) {
  return {Lanes{o.x, c.x, c.x, o.x}, Lanes{o.y, c.y, c.y, o.y}, Lanes{o.z, c.z, c.z, o.z}};
}

// The bond energy of the donor N-H and the acceptor C=O (as hbond_energy)
// in thousandths of kcal/mol, rounded half away from zero, at least -9900;
// sign receives a number of the sign of the unrounded energy (that of a
// zero), or NaN where a distance is NaN (the energy is then 0). Each lane
// computes a distance as distance() does.
inline std::int64_t energy_thousandths(const BondAtoms& donor, const BondAtoms& acceptor, float& sign) {
  constexpr float MIN_DISTANCE = 0.5f;
  constexpr std::int64_t MIN_ENERGY = -9900;
  constexpr float COUPLING = 0.084f * 332.0f;
  const Lanes dx = donor.x - acceptor.x, dy = donor.y - acceptor.y, dz = donor.z - acceptor.z;
  const Lanes r = sqrt_lanes(dx * dx + dy * dy + dz * dz);  // r(OH), r(CH), r(CN), r(ON)
  if (lane_mask(r >= MIN_DISTANCE) != 0xf) {
    sign = std::isnan(r[0] + r[1] + r[2] + r[3]) ? std::numeric_limits<float>::quiet_NaN() : -1.0f;
    return std::isnan(sign) ? 0 : MIN_ENERGY;
  }
  const Lanes q = COUPLING / r;
  const float e = q[3] + q[1] - q[0] - q[2];
  sign = e;
  // As std::round(x), halves away from zero, without a call or a branch:
  // x = e * 1000 is exact, with at most 34 significant bits, and each term
  // is at most COUPLING / MIN_DISTANCE, so |x| < 2^17: |x| + 0.5 is exact
  // from |x| >= 0.5 on and below 1 under it, and the conversion truncates.
  const double x = static_cast<double>(e) * 1000.0;
  const auto k = static_cast<std::int64_t>(std::fabs(x) + 0.5);
  return std::max(x < 0 ? -k : k, MIN_ENERGY);
}

// Which of two bonds may have an energy below limit thousandths: bit 0
// the first, bit 1 the second. A bond is ruled out where a lower bound of
// 1000 times its unrounded energy (as energy_thousandths computes it), from
// estimates of the reciprocal distances, lies above limit and no distance
// is NaN or below MIN_DISTANCE.
//   Each estimate is within 1.5 * 2^-12 of its reciprocal, so each term is
// within 3.7e-4 of itself with the roundings of either side, and the
// energy within 3.7e-4 of the sum S of the four terms: 1000 E - 0.4 S, the
// repelling terms weighed 999.6 and the attracting ones -1000.4, is below
// 1000 E by more than the float roundings of the weighed sum.
inline int may_bond(const BondAtoms& donor0, const BondAtoms& acceptor0, const BondAtoms& donor1,
                    const BondAtoms& acceptor1, float limit) {
  constexpr float MIN_SQUARED = 0.5f * 0.5f;
  constexpr float COUPLING = 0.084f * 332.0f;
  // r(OH), r(CH), r(CN), r(ON)
  constexpr Lanes WEIGHTS = {-1000.4f * COUPLING, 999.6f * COUPLING, -1000.4f * COUPLING, 999.6f * COUPLING};
  auto squared = [](const BondAtoms& d, const BondAtoms& a) {
    const Lanes dx = d.x - a.x, dy = d.y - a.y, dz = d.z - a.z;
    return dx * dx + dy * dy + dz * dz;
  };
  const Lanes d0 = squared(donor0, acceptor0), d1 = squared(donor1, acceptor1);
  const Lanes w0 = WEIGHTS * rsqrt_estimate_lanes(d0), w1 = WEIGHTS * rsqrt_estimate_lanes(d1);
  // The two sums in lanes 0 and 2.
  const Lanes halves = __builtin_shufflevector(w0, w1, 0, 2, 4, 6) + __builtin_shufflevector(w0, w1, 1, 3, 5, 7);
  const Lanes sums = halves + __builtin_shufflevector(halves, halves, 1, 0, 3, 2);
  const int above = lane_mask(sums > limit);
  // Without a branch: which is which is no pattern to predict.
  const int ruled_out0 = (above & 1) & (lane_mask(d0 >= MIN_SQUARED) == 0xf);
  const int ruled_out1 = (above >> 2 & 1) & (lane_mask(d1 >= MIN_SQUARED) == 0xf);
  return (ruled_out0 ^ 1) | (ruled_out1 ^ 1) << 1;
}

Vec position(const PdbAtom* atom) {
  return {static_cast<float>(atom->x), static_cast<float>(atom->y), static_cast<float>(atom->z)};
}

// The backbone atoms N, CA, C and O.
enum Slot { SLOT_N, SLOT_CA, SLOT_C, SLOT_O, NO_SLOT };

// Four name bytes as one word, the first byte lowest.
constexpr std::uint32_t word_of(const char* b) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[3])) << 24;
}

// The backbone atom an atom name stands for: the name without its padding
// blanks (the name ends at a NUL; a name with an inner blank is none).
Slot backbone_slot(const char* name) {
  constexpr std::uint32_t BLANKS = 0x20202020;
  std::uint32_t w = word_of(name);
  // First the names as the readers keep them: three characters, blanks
  // after the name, and a NUL.
  switch (w) {
    case word_of("N  "): return SLOT_N;
    case word_of("CA "): return SLOT_CA;
    case word_of("C  "): return SLOT_C;
    case word_of("O  "): return SLOT_O;
    default: break;
  }
  // Then none where the first byte is not a blank (a NUL there is no name)
  // and the second is not a blank, an 'A' or a NUL: no backbone name
  // starts so.
  const std::uint32_t second = w >> 8 & 0xff;
  if ((w & 0xff) != ' ' && second != ' ' && second != 'A' && second != 0) return NO_SLOT;
  // From the first NUL on, blanks: the word is the name padded.
  const std::uint32_t nul = (w - 0x01010101) & ~w & 0x80808080;
  if (nul != 0) {
    const int keep = __builtin_ctz(nul) / 8 * 8;
    const std::uint64_t low = (std::uint64_t{1} << keep) - 1;
    w = static_cast<std::uint32_t>((w & low) | (BLANKS & ~low));
  }
  if (w == BLANKS) return NO_SLOT;
  // The leading blanks shifted out, blanks in at the end.
  const int lead = __builtin_ctz(w ^ BLANKS) / 8 * 8;
  w = static_cast<std::uint32_t>((w >> lead) | (std::uint64_t{BLANKS} << (32 - lead)));
  switch (w) {
    case word_of("N   "): return SLOT_N;
    case word_of("CA  "): return SLOT_CA;
    case word_of("C   "): return SLOT_C;
    case word_of("O   "): return SLOT_O;
    default: return NO_SLOT;
  }
}

// The backbone atoms of a residue group: a run of atom records
// [first, end) of one chain (as read), number and insertion.
struct Backbone {
  const PdbAtom* atom[4] = {};  // by Slot, the first of each name

  // The first record of each name in atoms [first, end), where the other
  // records are of the group or no atom records.
  Backbone(const PdbAtom* const* atoms, int first, int end) {
    // Most files give N, CA, C and O as the first four records, each named
    // as the readers keep names: one test for all four.
    if (end - first >= 4) {
      const PdbAtom* const* q = atoms + first;
      if ((q[0] != nullptr) & (q[1] != nullptr) & (q[2] != nullptr) & (q[3] != nullptr)) {
        const bool usual = is_atom_record(q[0]->record_type) & is_atom_record(q[1]->record_type) &
                           is_atom_record(q[2]->record_type) & is_atom_record(q[3]->record_type) &
                           (word_of(q[0]->atom_name) == word_of("N  ")) &
                           (word_of(q[1]->atom_name) == word_of("CA ")) &
                           (word_of(q[2]->atom_name) == word_of("C  ")) & (word_of(q[3]->atom_name) == word_of("O  "));
        if (usual) {
          for (int s = 0; s < 4; ++s) atom[s] = q[s];
          return;
        }
      }
    }
    // The slots found (a bit each): once all four are, the names of the
    // rest of the run change nothing.
    unsigned found = 0;
    for (int i = first; i < end && found != 0xf; ++i) {
      const PdbAtom* a = atoms[i];
      if (a == nullptr || !is_atom_record(a->record_type)) continue;
      const Slot slot = backbone_slot(a->atom_name);
      if (slot != NO_SLOT && (found >> slot & 1) == 0) {
        atom[slot] = a;
        found |= 1u << slot;
      }
    }
  }

  // The positions of all four backbone atoms, false where one is missing or
  // not finite in single precision (so not finite as read too).
  bool positions(Vec (&at)[4]) const {
    if ((atom[0] == nullptr) | (atom[1] == nullptr) | (atom[2] == nullptr) | (atom[3] == nullptr)) return false;
    for (int s = 0; s < 4; ++s) at[s] = position(atom[s]);
    // All at once: v - v is 0 for a finite v, NaN for the others.
    const Lanes x = {at[0].x, at[1].x, at[2].x, at[3].x}, y = {at[0].y, at[1].y, at[2].y, at[3].y},
                z = {at[0].z, at[1].z, at[2].z, at[3].z};
    return lane_mask((x - x) + (y - y) + (z - z) == 0.0f) == 0xf;
  }
};

struct BridgeSide {
  int partner[2] = {-1, -1};
  BridgeKind kind[2] = {BridgeKind::NONE, BridgeKind::NONE};
  int ladder[2] = {-1, -1};
};

// One residue that takes part: its backbone and what the assignment finds.
struct Residue {
  // The atoms of its bonds as the energies take them (H at 0 where it has
  // none), and its CA.
  BondAtoms donor, acceptor;
  Vec ca;
  Vec n() const { return {donor.x[2], donor.y[2], donor.z[2]}; }
  Vec h() const { return {donor.x[0], donor.y[0], donor.z[0]}; }
  Vec c() const { return {acceptor.x[1], acceptor.y[1], acceptor.z[1]}; }
  Vec o() const { return {acceptor.x[0], acceptor.y[0], acceptor.z[0]}; }
  int index;  // into the result's residues
  int piece = 0;  // breaks up to here: no break lies between residues of one piece
  char chain;
  bool crowded = false;
  // From state to has_h as a record has them, written as one block.
  char state = ' ';
  char turn[3] = {' ', ' ', ' '};
  char polyproline = ' ';
  bool bend = false;
  bool break_before = false;
  bool has_h = false;
  std::uint32_t turns = 0;  // the n-turns from here, bit 8 (n - 3)
  bool in_turn = false;  // inside a turn
  int sheet = -1;
  float phi = 360.0f, psi = 360.0f, kappa = 360.0f, alpha = 360.0f, tco = 0.0f;
  BridgeSide partner;
};

// The bond of a partner as one integer: the energy in thousandths above the
// partner + 1, so that keys order by energy, then by partner.
std::int64_t bond_key(std::int64_t thousandths, int partner) {
  return thousandths * (std::int64_t{1} << 32) + partner + 1;
}

// The two best bonds of one side of a residue: the two lowest negative
// energies, the lower partner first between equal ones, whatever the order
// of the offers (each partner is offered once).
struct Pair {
  std::int64_t best[2] = {0, 0};  // energy 0 and partner -1: none
  void offer(std::int64_t key) {
    best[1] = std::min(best[1], std::max(best[0], key));
    best[0] = std::min(best[0], key);
  }
  int partner(int s) const { return static_cast<int>(best[s] & 0xffffffff) - 1; }
  double energy(int s) const { return static_cast<double>(best[s] >> 32) / 1000.0; }
};

// Both sides of a residue, and the acceptors its N-H is bonded to (energy
// below HBOND_MAX_ENERGY; -1 for none).
struct Bonds {
  Pair nh_o, o_hn;
  int accepted[2] = {-1, -1};
};

// A bridge of a ladder, the next bridge of the ladder (-1 for none), and
// the ladder it was found in.
struct Bridge {
  int i, j, next, ladder;
};

// A ladder: its bridges (i, j) in order of i, linked from first to last; j
// ascends along a parallel ladder and descends along an antiparallel one.
struct Ladder {
  BridgeKind kind;
  int first, last;  // bridges
  int size;
};

// The turn flags of n = 3, 4, 5 by a window of n-turns (bit k the turn
// from k residues back, k = 0 to n): '>' one starts, '<' one ends, 'X'
// both, n inside one, ' ' none.
constexpr std::array<std::array<char, 64>, 3> TURN_FLAGS = [] {
  std::array<std::array<char, 64>, 3> flags{};
  for (int n = 3; n <= 5; ++n)
    for (int w = 0; w < 64; ++w) {
      const bool start = (w & 1) != 0, end = (w >> n & 1) != 0, inside = (w & ((1 << n) - 2)) != 0;
      flags[n - 3][w] = start ? (end ? 'X' : '>') : end ? '<' : inside ? static_cast<char>('0' + n) : ' ';
    }
  return flags;
}();

// The bytes of a residue's flags, from the state to whether it has a
// hydrogen, laid out alike in a record and in a Residue.
constexpr std::size_t FLAG_BYTES = offsetof(SecondaryResidue, has_hydrogen) + 1 - offsetof(SecondaryResidue, state);
static_assert(FLAG_BYTES == 8 && offsetof(SecondaryResidue, turn) - offsetof(SecondaryResidue, state) == 1 &&
              offsetof(SecondaryResidue, polyproline) - offsetof(SecondaryResidue, state) == 4 &&
              offsetof(SecondaryResidue, bend) - offsetof(SecondaryResidue, state) == 5 &&
              offsetof(SecondaryResidue, break_before) - offsetof(SecondaryResidue, state) == 6);
static_assert(offsetof(Residue, turn) - offsetof(Residue, state) == 1 &&
              offsetof(Residue, polyproline) - offsetof(Residue, state) == 4 &&
              offsetof(Residue, bend) - offsetof(Residue, state) == 5 &&
              offsetof(Residue, break_before) - offsetof(Residue, state) == 6 &&
              offsetof(Residue, has_h) - offsetof(Residue, state) == 7);

// A result's record as it starts, copied whole (a copy is cheaper than an
// object built member by member).
constexpr SecondaryResidue NO_RESIDUE{};

class Assignment {
 public:
  // Over the residues that take part, with room for their bonds.
  Assignment(std::span<Residue> residues, Bonds* bonds, const SecondaryOptions& options)
      : res_(residues), count_(static_cast<int>(residues.size())), options_(options), full_(!options.states_only),
        bonds_(bonds, residues.size()) {
    std::uninitialized_value_construct_n(bonds, residues.size());
  }

  // The order matters: bonds feed the bridges and turns, and helices() must find the strand states
  // in place because an alpha helix overwrites them while the other helices give way to them. Call
  // it once per object, as find_breaks appends to break_before_.
  void run(SecondaryStructure& out) {
    find_breaks();
    hydrogen_bonds();
    sheets();
    helices();
    write(out);
  }

 private:
  void find_breaks() {
    if (count_ == 0) return;
    res_[0].break_before = true;
    res_[0].piece = 0;
    for (int k = 1; k < count_; ++k) {
      Residue& r = res_[k];
      const Residue& p = res_[k - 1];
      r.break_before = (r.chain != p.chain) | (distance(p.c(), r.n()) > static_cast<float>(PEPTIDE_BOND_MAX));
      r.piece = p.piece + r.break_before;
    }
  }

  // No break between positions a and b.
  bool no_break(int a, int b) const { return res_[a].piece == res_[b].piece; }

  // The energy in thousandths of the bond of the N-H of donor to the C=O
  // of acceptor; 0 (no bond) from a donor without its hydrogen, and from
  // the N-H of i + 1 to the C=O of i.
  std::int64_t energy(int donor, int acceptor) const {
    if (!res_[donor].has_h || donor == acceptor + 1) return 0;
    float sign;
    return energy_thousandths(res_[donor].donor, res_[acceptor].acceptor, sign);
  }

  // The bonds of a batch of pairs for the states alone (room and maybe:
  // the list of the pairs that may bond, kept from batch to batch). Out of
  // line: the pair search around it keeps the same code whatever the
  // rest of the assignment.
  [[gnu::noinline]] void offer_bonds(std::span<const CaGrid::Pair> pairs, std::unique_ptr<std::uint64_t[]>& maybe,
                                     std::size_t& room) {
    constexpr float NO_BOND = HBOND_MAX_ENERGY * 1000;
    if (room < 2 * pairs.size()) {
      room = 2 * pairs.size();
      maybe.reset(new std::uint64_t[room]);
    }
    std::uint64_t* const out = maybe.get();
    std::size_t m = 0;
    for (const CaGrid::Pair p : pairs) {
      const Residue& r = res_[p.i];
      const Residue& q = res_[p.j];
      const std::uint64_t i = static_cast<std::uint32_t>(p.i), j = static_cast<std::uint32_t>(p.j);
      const int may = may_bond(r.donor, q.acceptor, q.donor, r.acceptor, NO_BOND);
      out[m] = i << 32 | j;
      m += static_cast<std::size_t>(may & 1);
      out[m] = j << 32 | i;
      m += static_cast<std::size_t>(may >> 1);
    }
    // A donor needs its hydrogen, and no bond goes to the C=O before
    // it: a key of 0 changes no side.
    for (std::size_t k = 0; k < m; ++k) {
      const int donor = static_cast<int>(out[k] >> 32), acceptor = static_cast<int>(out[k] & 0xffffffff);
      const Residue& d = res_[donor];
      float sign;
      const std::int64_t key = bond_key(energy_thousandths(d.donor, res_[acceptor].acceptor, sign), acceptor);
      bonds_[donor].nh_o.offer(d.has_h & (donor != acceptor + 1) ? key : 0);
    }
  }

  void hydrogen_bonds() {
    if (count_ == 0) return;
    CaGrid grid(&res_[0].ca.x, sizeof(Residue), static_cast<std::size_t>(count_), HBOND_MAX_CA_DISTANCE);
    for (int i = 0; i < count_; ++i) res_[i].crowded = grid.crowded(i);
    if (!full_) {
      // The states need bonds alone, below HBOND_MAX_ENERGY: an energy
      // whose lower bound is above that (in thousandths: it rounds to no
      // bond) is not computed. The pairs (donor, acceptor) of a batch that
      // may bond are gathered without a branch, then their energies taken
      // in one loop.
      std::size_t room = 0;
      std::unique_ptr<std::uint64_t[]> maybe;
      grid.close_pairs([&](std::span<const CaGrid::Pair> pairs) { offer_bonds(pairs, maybe, room); });
    } else {
      // The energies of a batch first, then the offers: no chain of offers
      // holds the energies up.
      std::size_t room = 0;
      std::unique_ptr<std::int64_t[]> energies;
      grid.close_pairs([&](std::span<const CaGrid::Pair> pairs) {
        if (room < 2 * pairs.size()) {
          room = 2 * pairs.size();
          energies.reset(new std::int64_t[room]);
        }
        std::int64_t* const e = energies.get();
        for (std::size_t k = 0; k < pairs.size(); ++k) {
          e[2 * k] = energy(pairs[k].i, pairs[k].j);
          e[2 * k + 1] = energy(pairs[k].j, pairs[k].i);
        }
        for (std::size_t k = 0; k < pairs.size(); ++k) {
          const CaGrid::Pair p = pairs[k];
          Bonds& i = bonds_[p.i];
          Bonds& j = bonds_[p.j];
          i.nh_o.offer(bond_key(e[2 * k], p.j));
          j.o_hn.offer(bond_key(e[2 * k], p.i));
          j.nh_o.offer(bond_key(e[2 * k + 1], p.i));
          i.o_hn.offer(bond_key(e[2 * k + 1], p.j));
        }
      });
    }
    // The bonds listed too, without a branch, in order of the donor: the
    // donor's side (2 donor + its slot) above the acceptor; the list has
    // room after them for the bridges' offers.
    list_.reset(new std::int64_t[8 * static_cast<std::size_t>(count_)]);
    std::int64_t* const list = list_.get();
    // A bond is below HBOND_MAX_ENERGY where its thousandths are below
    // MAX_BOND, that is where its key (the thousandths above 32 bits) is
    // below MAX_KEY: an integer test, no division, no branch.
    constexpr std::int64_t MAX_BOND = static_cast<std::int64_t>(HBOND_MAX_ENERGY * 1000);
    static_assert(MAX_BOND / 1000.0 == HBOND_MAX_ENERGY);
    constexpr std::int64_t MAX_KEY = MAX_BOND * (std::int64_t{1} << 32);
    std::size_t m = 0;
    std::int64_t side = 0;  // 2 donor + slot, above 32 bits
    for (Bonds& b : bonds_)
      for (int s = 0; s < 2; ++s, side += std::int64_t{1} << 32) {
        const std::int64_t key = b.nh_o.best[s], below = key < MAX_KEY;
        const std::int64_t acceptor = (key & 0xffffffff & -below) - 1;
        b.accepted[s] = static_cast<int>(acceptor);
        list[m] = side | acceptor;
        m += static_cast<std::size_t>(below);
      }
    bond_count_ = m;
  }

  // N-H of donor bonded to C=O of acceptor, both in the list.
  bool bonded(int donor, int acceptor) const {
    const int(&a)[2] = bonds_[donor].accepted;
    return (a[0] == acceptor) | (a[1] == acceptor);
  }
  // Hbond(x, y) of the paper: C=O of x to N-H of y.
  bool hb(int x, int y) const { return bonded(y, x); }

  // The bonds taken together without a branch: which hold is no pattern
  // to predict.
  // No bridge joins residues closer than 3, nor takes an end of the list.
  BridgeKind bridge(int i, int j) const {
    if (i < 1 || j < i + 3 || j + 1 >= count_) return BridgeKind::NONE;
    const int linked = no_break(i - 1, i + 1) & no_break(j - 1, j + 1);
    const int parallel = (hb(i - 1, j) & hb(j, i + 1)) | (hb(j - 1, i) & hb(i, j + 1));
    const int antiparallel = (hb(i, j) & hb(j, i)) | (hb(i - 1, j + 1) & hb(j - 1, i + 1));
    static_assert(static_cast<int>(BridgeKind::PARALLEL) == 1 && static_cast<int>(BridgeKind::ANTIPARALLEL) == 2);
    return static_cast<BridgeKind>(linked * (parallel | (antiparallel & (parallel ^ 1)) << 1));
  }

  int first_i(const Ladder& l) const { return bridges_[l.first].i; }
  int last_i(const Ladder& l) const { return bridges_[l.last].i; }
  int j_low(const Ladder& l) const { return bridges_[l.kind == BridgeKind::PARALLEL ? l.first : l.last].j; }
  int j_high(const Ladder& l) const { return bridges_[l.kind == BridgeKind::PARALLEL ? l.last : l.first].j; }

  void sheets() {
    // Bridges (i, j), i < j: each pattern of bonds of a bridge holds
    // hb(i - 1, j), hb(i, j) or hb(i - 1, j + 1) with i and j either way
    // round, and the pattern's other bond with it, so a bond hb(x, y) gives
    // {x + 1, y} where hb(y, x + 2) holds too, {x, y} where hb(y, x) does
    // and {x + 1, y - 1} where hb(y - 2, x + 2) does; the last two come
    // from either bond of their pattern, and are taken from the one with
    // x < y. bridge() tells the kind of each (and rules out those across a
    // break).
    // The offers are gathered without a branch (which bonds make bridges is
    // no pattern to predict), after the bonds: three from each.
    const int n = count_;
    const Bonds* const bonds = bonds_.data();
    const std::int64_t* const bond = list_.get();
    std::int64_t* const out = list_.get() + bond_count_;
    std::size_t m = 0;
    for (std::size_t k = 0; k < bond_count_; ++k) {
      const int y = static_cast<int>(bond[k] >> 33), x = static_cast<int>(bond[k] & 0xffffffff);
      // Residue x + 2 read at 0 where it is not in the list.
      const int near = x + 2 < n;
      const int(&to)[2] = bonds[(x + 2) & -near].accepted;
      const int(&from)[2] = bonds[x].accepted;
      out[m] = std::int64_t{std::min(x + 1, y)} << 32 | std::max(x + 1, y);
      m += static_cast<std::size_t>(near & ((to[0] == y) | (to[1] == y)));
      out[m] = std::int64_t{x + 1} << 32 | (y - 1);
      m += static_cast<std::size_t>(near & (x + 2 < y) & ((to[0] == y - 2) | (to[1] == y - 2)));
      out[m] = std::int64_t{x} << 32 | y;
      m += static_cast<std::size_t>((x < y) & ((from[0] == y) | (from[1] == y)));
    }
    // By i, then j, each once.
    std::sort(out, out + m);
    m = static_cast<std::size_t>(std::unique(out, out + m) - out);
    bridges_.reserve(m);
    ladders_.reserve(m);
    // The bridges whose i is at - 1 (ended) and at (current): the bridge
    // (i, j) extends the ladder of the one at (i - 1, j -+ 1) of its kind.
    int at = -1, ended = 0, current = 0, end = 0;  // [ended, current) and [current, end)
    for (std::size_t k = 0; k < m; ++k) {
      const int i = static_cast<int>(out[k] >> 32), j = static_cast<int>(out[k] & 0xffffffff);
      const BridgeKind kind = bridge(i, j);
      if (kind == BridgeKind::NONE) continue;
      if (i != at) {
        ended = at == i - 1 ? current : end;
        current = end;
        at = i;
      }
      const int prev_j = kind == BridgeKind::PARALLEL ? j - 1 : j + 1;
      int index = -1;
      for (int e = ended; e < current; ++e)
        if (bridges_[e].j == prev_j && ladders_[bridges_[e].ladder].kind == kind) index = bridges_[e].ladder;
      const int b = end++;
      if (index >= 0) {
        bridges_[ladders_[index].last].next = b;
        ladders_[index].last = b;
        ++ladders_[index].size;
      } else {
        index = static_cast<int>(ladders_.size());
        ladders_.push_back({kind, b, b, 1});
      }
      bridges_.push_back({i, j, -1, index});
    }
    // Bulge-linked ladders: a gap of fewer than 6 on one strand and fewer
    // than 3 on the other joins two ladders of one kind into one.
    for (std::size_t a = 0; a < ladders_.size(); ++a) {
      for (std::size_t b = a + 1; b < ladders_.size(); ++b) {
        Ladder& A = ladders_[a];
        const Ladder& B = ladders_[b];
        const int ibi = first_i(A), iei = last_i(A), jbi = j_low(A), jei = j_high(A);
        const int ibj = first_i(B), iej = last_i(B), jbj = j_low(B), jej = j_high(B);
        if (ibj - iei >= 6) break;  // ladders are in order of their first i
        if (A.kind != B.kind || !no_break(std::min(ibi, ibj), std::max(iei, iej)) ||
            !no_break(std::min(jbi, jbj), std::max(jei, jej)) || (iei >= ibj && ibi <= iej))
          continue;
        // The gaps between the two ladders on either strand.
        const int gap_i = ibj - iei;
        const int gap_j = A.kind == BridgeKind::PARALLEL ? jbj - jei : jbi - jej;
        if (gap_j <= 0 || !((gap_j < 6 && gap_i < 3) || gap_j < 3)) continue;
        bridges_[A.last].next = B.first;
        A.last = B.last;
        A.size += B.size;
        ladders_.erase(ladders_.begin() + static_cast<long>(b));
        --b;
      }
    }
    // Partners for the classic format, then the states: E for ladders of more
    // than one bridge (bulges included), B for a lone bridge.
    for (std::size_t l = 0; l < ladders_.size(); ++l) {
      const Ladder& L = ladders_[l];
      // A strand keeps one partner slot along a ladder: the second where
      // another ladder holds the first of any of its residues.
      int slot_i = 0, slot_j = 0;
      for (int b = L.first; b >= 0; b = bridges_[b].next) {
        if (res_[bridges_[b].i].partner.partner[0] >= 0) slot_i = 1;
        if (res_[bridges_[b].j].partner.partner[0] >= 0) slot_j = 1;
      }
      for (int b = L.first; b >= 0; b = bridges_[b].next) {
        add_partner(bridges_[b].i, bridges_[b].j, L.kind, static_cast<int>(l), slot_i);
        add_partner(bridges_[b].j, bridges_[b].i, L.kind, static_cast<int>(l), slot_j);
      }
      const char state = L.size > 1 ? 'E' : 'B';
      // The states so far are ' ', 'B' and 'E', in order: E stays.
      for (int r = first_i(L); r <= last_i(L); ++r) res_[r].state = std::max(res_[r].state, state);
      for (int r = j_low(L); r <= j_high(L); ++r) res_[r].state = std::max(res_[r].state, state);
    }
  }

  void add_partner(int r, int partner, BridgeKind kind, int ladder, int slot) {
    BridgeSide& s = res_[r].partner;
    for (int k = 0; k < 2; ++k)
      if (s.partner[k] == partner && s.ladder[k] == ladder) return;
    if (s.partner[slot] >= 0) slot = 1 - slot;
    if (s.partner[slot] >= 0) return;
    s.partner[slot] = partner;
    s.kind[slot] = kind;
    s.ladder[slot] = ladder;
  }

  void helices() {
    // The n-turns (n = 3, 4, 5) from each residue i, bit 8 (n - 3) of its
    // turns: the N-H of i + n bonded to the C=O of i, with no break between.
    // Without a branch: which bonds make turns is no pattern to predict.
    for (int d = 0; d < count_; ++d)
      for (int a : bonds_[d].accepted) {
        const int n = d - a;
        const bool near = (a >= 0) & (n >= 3) & (n <= 5);
        Residue& at = res_[near ? a : d];
        const bool turn = near & (at.piece == res_[d].piece);
        at.turns |= static_cast<std::uint32_t>(turn) << 8 * (near ? n - 3 : 0);
      }
    // A window of the turns of each n over the residue and the n before it,
    // in a byte each (bit k the n-turn from k back), gives its turn flags,
    // whether a turn holds it inside and alpha helices: two 4-turns in a
    // row from i - 1 and i make i to i + 3 H.
    constexpr unsigned WINDOWS = 0x3f1f0f;
    constexpr unsigned INSIDE = 0x1e0e06;  // from 1 to n - 1 back
    // The i of two 3-turns and of two 5-turns in a row, gathered without a
    // branch.
    std::vector<int> pairs(2 * static_cast<std::size_t>(count_));
    int* const pairs3 = pairs.data();
    int* const pairs5 = pairs3 + count_;
    int count3 = 0, count5 = 0;
    unsigned window = 0;
    for (int i = 0; i < count_; ++i) {
      Residue& r = res_[i];
      window = (window << 1 & WINDOWS) | r.turns;
      for (int n = 3; n <= 5; ++n) r.turn[n - 3] = TURN_FLAGS[n - 3][window >> 8 * (n - 3) & 0x3f];
      r.in_turn = (window & INSIDE) != 0;
      const unsigned twice = window & window >> 1;
      r.state = twice & 0xf00 ? 'H' : r.state;
      pairs3[count3] = i;
      count3 += static_cast<int>(twice & 1);
      pairs5[count5] = i;
      count5 += static_cast<int>(twice >> 16 & 1);
    }
    for (const int i : std::span<const int>(pairs3, static_cast<std::size_t>(count3))) {
      bool empty = true;
      for (int j = i; empty && j <= i + 2; ++j) empty = res_[j].state == ' ' || res_[j].state == 'G';
      if (empty)
        for (int j = i; j <= i + 2; ++j) res_[j].state = 'G';
    }
    // A pi helix wins over an alpha helix, not over a 3-10 helix.
    for (const int i : std::span<const int>(pairs5, static_cast<std::size_t>(count5))) {
      bool empty = true;
      for (int j = i; empty && j <= i + 4; ++j)
        empty = res_[j].state == ' ' || res_[j].state == 'I' || res_[j].state == 'H';
      if (empty)
        for (int j = i; j <= i + 4; ++j) res_[j].state = 'I';
    }
    angles();
  }

  // The angles of each residue, its bend and whether phi and psi lie in
  // the PP-II ranges; for the states alone, the bend and the ranges only,
  // decided for four residues at once where the cosine and the sines tell,
  // the angles computed where they cannot. Four residues at a time, a lane
  // each, from copies of the N, CA and C positions and the pieces by axis.
  // Then, in order of the residues, turns, bends and PP-II stretches where
  // nothing else was assigned.
  void angles() {
    static const Arc phi_pp(PHI_PP_LOW, PHI_PP_HIGH), psi_pp(PSI_PP_LOW, PSI_PP_HIGH);
    // Two unused positions before the first residue and six after the
    // last: every load of four from two before to two after lies inside.
    // Their positions are 0, their pieces -1 before and -2 after, none of
    // a residue's.
    constexpr int BEFORE = 2, AFTER = 6;
    const std::size_t length = static_cast<std::size_t>(count_) + BEFORE + AFTER;
    const std::unique_ptr<float[]> axes(new float[10 * length]);
    float* const n_axes[3] = {&axes[0], &axes[length], &axes[2 * length]};
    float* const ca_axes[3] = {&axes[3 * length], &axes[4 * length], &axes[5 * length]};
    float* const c_axes[3] = {&axes[6 * length], &axes[7 * length], &axes[8 * length]};
    float* const pieces = &axes[9 * length];
    for (std::size_t k = 0; k < 9; ++k) {
      std::fill_n(&axes[k * length], BEFORE, 0.0f);
      std::fill_n(&axes[k * length + BEFORE + static_cast<std::size_t>(count_)], AFTER, 0.0f);
    }
    std::fill_n(pieces, BEFORE, std::bit_cast<float>(-1));
    std::fill_n(pieces + BEFORE + count_, AFTER, std::bit_cast<float>(-2));
    for (int i = 0; i < count_; ++i) {
      const Residue& r = res_[i];
      const Vec n = r.n(), c = r.c();
      const float nv[3] = {n.x, n.y, n.z}, cav[3] = {r.ca.x, r.ca.y, r.ca.z}, cv[3] = {c.x, c.y, c.z};
      for (int k = 0; k < 3; ++k) {
        n_axes[k][i + BEFORE] = nv[k];
        ca_axes[k][i + BEFORE] = cav[k];
        c_axes[k][i + BEFORE] = cv[k];
      }
      pieces[i + BEFORE] = std::bit_cast<float>(r.piece);
    }
    // The positions of residues i to i + 3, moved by shift.
    auto four = [&](float* const (&axis)[3], int i, int shift) {
      LaneVec v;
      std::memcpy(&v.x, axis[0] + i + BEFORE + shift, sizeof v.x);
      std::memcpy(&v.y, axis[1] + i + BEFORE + shift, sizeof v.y);
      std::memcpy(&v.z, axis[2] + i + BEFORE + shift, sizeof v.z);
      return v;
    };
    auto four_pieces = [&](int i, int shift) {
      IntLanes v;
      std::memcpy(&v, pieces + i + BEFORE + shift, sizeof v);
      return v;
    };
    // The PP-II ranges held by the residues up to here; a stretch of no
    // residues would hold everywhere, and marks none.
    const int stretch = options_.polyproline_stretch < 1 ? count_ + 1 : options_.polyproline_stretch;
    int run = 0;
    for (int i0 = 0; i0 < count_; i0 += 4) {
      const int lanes = std::min(4, count_ - i0);
      // Bit k where residue i0 + k lies in the PP-II ranges and is bent.
      int pp = 0, bend = 0;
      const LaneVec n = four(n_axes, i0, 0), ca = four(ca_axes, i0, 0), c = four(c_axes, i0, 0);
      const LaneVec c_before = four(c_axes, i0, -1), n_after = four(n_axes, i0, 1);
      const Dihedrals phis = dihedrals(c_before, n, ca, c), psis = dihedrals(n, ca, c, n_after);
      // Kappa: the cosine of the angle between CA(i) - CA(i - 2) and
      // CA(i + 2) - CA(i); undefined where the CA atoms coincide (a
      // distance of 0, whose square is 0).
      const LaneVec before = ca - four(ca_axes, i0, -2), after = four(ca_axes, i0, 2) - ca;
      const Lanes bbs = dot(before, before), aas = dot(after, after), d = bbs * aas;
      const Lanes cks = bits_lane(lane_bits(dot(before, after) / sqrt_lanes(d)) & (d > 0.0f));
      // Bit k where residue i0 + k has phi (no break from the residue
      // before), psi (none to the residue after) and kappa (none from two
      // before to two after, and neither distance 0).
      const IntLanes piece = four_pieces(i0, 0), piece_before = four_pieces(i0, -1);
      const int has_phi = lane_mask(piece == piece_before), has_psi = lane_mask(piece == four_pieces(i0, 1)),
                has_kappa = lane_mask((four_pieces(i0, -2) == four_pieces(i0, 2)) & (bbs > 0.0f) & (aas > 0.0f));
      if (!full_) {
        // Inside both ranges, or outside one; the angles where the sines
        // cannot tell and neither is outside, the angle where the cosine
        // cannot tell (rare: the branch is predicted).
        int phi_in, phi_out, psi_in, psi_out;
        phi_pp.holds(phis.u, phis.v, phi_in, phi_out);
        psi_pp.holds(psis.u, psis.v, psi_in, psi_out);
        const int angled = has_phi & has_psi & phis.known() & psis.known();
        pp = angled & phi_in & psi_in;
        const int pp_open = angled & ~(phi_out | psi_out | pp);
        const int below = lane_mask(cks < COS_BEND_BELOW), above = lane_mask(cks > COS_BEND_ABOVE);
        bend = has_kappa & below;
        const int bend_open = has_kappa & ~(below | above);
        for (int open = (pp_open | bend_open) & ((1 << lanes) - 1); open != 0; open &= open - 1) {
          const int k = std::countr_zero(static_cast<unsigned>(open));
          if (pp_open >> k & 1) pp |= in_pp_range(phis.degrees(k), psis.degrees(k)) << k;
          if (bend_open >> k & 1) bend |= (kappa_degrees(cks[k]) > BEND_DEGREES) << k;
        }
      } else {
        const Dihedrals alphas = dihedrals(four(ca_axes, i0, -1), ca, four(ca_axes, i0, 1), four(ca_axes, i0, 2));
        const int has_alpha = lane_mask(piece_before == four_pieces(i0, 2));  // none from one before to two after
        for (int k = 0; k < lanes; ++k) {
          const int i = i0 + k;
          Residue& r = res_[i];
          if (has_phi >> k & 1) {
            r.phi = phis.degrees(k);
            const Residue& p = res_[i - 1];
            r.tco = cosine(r.c(), r.o(), p.c(), p.o());
          }
          if (has_psi >> k & 1) r.psi = psis.degrees(k);
          if (has_alpha >> k & 1) r.alpha = alphas.degrees(k);
          pp |= in_pp_range(r.phi, r.psi) << k;
          if (has_kappa >> k & 1) {
            r.kappa = kappa_degrees(cks[k]);
            bend |= (r.kappa > BEND_DEGREES) << k;
          }
        }
      }
      for (int k = 0; k < lanes; ++k) {
        const int i = i0 + k;
        Residue& r = res_[i];
        r.bend = bend >> k & 1;
        const char other = r.in_turn ? 'T' : r.bend ? 'S' : ' ';
        r.state = r.state == ' ' ? other : r.state;
        run = (run + 1) & -(pp >> k & 1);
        if (run >= stretch) polyproline(i, stretch);
      }
    }
  }

  // Kappa in degrees from its cosine.
  static float kappa_degrees(float cosine) { return std::acos(std::clamp(cosine, -1.0f, 1.0f)) * 180.0f / PI_F; }

  static bool in_pp_range(float phi, float psi) {
    return phi >= PHI_PP_LOW && phi <= PHI_PP_HIGH && psi >= PSI_PP_LOW && psi <= PSI_PP_HIGH;
  }

  // The stretch of residues that ends at last with phi and psi near those
  // of a polyproline II helix.
  void polyproline(int last, int stretch) {
    const int first = last - stretch + 1;
    res_[last].polyproline = '<';
    for (int j = first + 1; j < last; ++j)
      if (res_[j].polyproline == ' ') res_[j].polyproline = 'P';
    res_[first].polyproline = res_[first].polyproline == '<' ? 'X' : '>';
    for (int j = first; j <= last; ++j)
      if (res_[j].state == ' ') res_[j].state = 'P';
  }

  // Sheet labels: ladders that share residues form one sheet, numbered in
  // order of their first ladder; every residue of a ladder's strands
  // (bulges included) is in its sheet. The residues keep the last ladder
  // over them. In room for 3 * ladders + 1 ints: the work of the labelling,
  // then the list returned, ' ' and the labels by ladder, then ' ' and the
  // ladders' letters (' ' for ladder -1, none). Out of line, as the
  // records' writer: inlined into run(), they change the compiler's code
  // for the bond search there, at a cost.
  [[gnu::noinline]] const char* label_sheets(int* room) const {
    const std::size_t count = ladders_.size();
    int* const root = room;
    int* const sheet = root + count;
    for (std::size_t l = 0; l < count; ++l) {
      root[l] = static_cast<int>(l);
      sheet[l] = -1;
    }
    auto find = [&](int l) {
      while (root[l] != l) l = root[l] = root[root[l]];
      return l;
    };
    // The last ladder over each residue joins the next one over it.
    for (std::size_t l = 0; l < count; ++l) {
      const Ladder& L = ladders_[l];
      for (const auto& [lo, hi] : {std::pair{first_i(L), last_i(L)}, std::pair{j_low(L), j_high(L)}})
        for (int r = lo; r <= hi; ++r) {
          if (res_[r].sheet >= 0) root[find(res_[r].sheet)] = find(static_cast<int>(l));
          res_[r].sheet = static_cast<int>(l);
        }
    }
    char* const label = reinterpret_cast<char*>(sheet + count);
    char* const letter = label + count + 1;
    label[0] = letter[0] = ' ';
    int next = 0;
    for (std::size_t l = 0; l < count; ++l) {
      int& s = sheet[find(static_cast<int>(l))];
      if (s < 0) s = next++;
      label[l + 1] = static_cast<char>('A' + s % 26);
      // Lower case for a parallel ladder.
      letter[l + 1] = static_cast<char>((ladders_[l].kind == BridgeKind::PARALLEL ? 'a' : 'A') + l % 26);
    }
    return label;
  }

  // The records of the residues that took part (the rest as they start);
  // labels as label_sheets() makes them. The sheet label and the hydrogen
  // are written whether a residue has them or not (without, the values a
  // record starts with), since which residues have them is no pattern to
  // predict. The lists are read through local pointers, which stores to
  // the records cannot change.
  template <bool FULL>
  [[gnu::noinline]] void write_residues(SecondaryStructure& out, const char* labels) const {
    const Residue* const res = res_.data();
    const Bonds* const bonds = bonds_.data();
    SecondaryResidue* const records = out.residues.data();
    const char* const sheet_label = labels + 1;
    const char* const ladder_letter = labels + ladders_.size() + 2;
    int crowded = 0;
    for (int k = 0; k < count_; ++k) {
      const Residue& w = res[k];
      SecondaryResidue& r = records[w.index];
      r.assigned = true;
      r.sheet = sheet_label[w.sheet];
      std::memcpy(&r.state, &w.state, FLAG_BYTES);
      // At 0 without a hydrogen.
      const Vec h = w.h();
      r.hydrogen[0] = h.x;
      r.hydrogen[1] = h.y;
      r.hydrogen[2] = h.z;
      if (FULL) {
        r.phi = w.phi;
        r.psi = w.psi;
        r.kappa = w.kappa;
        r.alpha = w.alpha;
        r.tco = w.tco;
        r.chirality = w.alpha == 360.0f ? ' ' : (w.alpha < 0 ? '-' : '+');
      }
      if (FULL) {
        const Bonds& b = bonds[k];
        for (int s = 0; s < 2; ++s) {
          const int a = b.nh_o.partner(s), d = b.o_hn.partner(s);
          r.nh_o[s] = {a >= 0 ? res[a].index : -1, b.nh_o.energy(s)};
          r.o_hn[s] = {d >= 0 ? res[d].index : -1, b.o_hn.energy(s)};
        }
      }
      // Either partner (both are -1 where there is none; residues with
      // partners come in runs). A side without one has kind NONE and
      // ladder -1, its partner's index read at residue 0 and turned to -1.
      const BridgeSide& p = w.partner;
      if ((p.partner[0] & p.partner[1]) >= 0)
        for (int s = 0; s < 2; ++s) {
          const int q = p.partner[s], none = q >> 31;
          r.bridge_partner[s] = res[q & ~none].index | none;
          r.bridge_kind[s] = p.kind[s];
          r.ladder[s] = ladder_letter[p.ladder[s]];
        }
      crowded += w.crowded ? 1 : 0;
    }
    out.crowded_count += crowded;
    // The states' bonds: those below HBOND_MAX_ENERGY alone, from their
    // list (the rest as a record starts, partner -1 and energy 0).
    if (!FULL) {
      const std::int64_t* const bond = list_.get();
      for (std::size_t k = 0; k < bond_count_; ++k) {
        const int side = static_cast<int>(bond[k] >> 32), y = side >> 1, s = side & 1;
        records[res[y].index].nh_o[s] = {res[bond[k] & 0xffffffff].index, bonds[y].nh_o.energy(s)};
      }
    }
  }

  void write(SecondaryStructure& out) {
    // The labelling's room on the stack for up to 64 ladders.
    constexpr std::size_t ROOM = 64;
    const std::size_t count = ladders_.size();
    int local[3 * ROOM + 1];
    const std::unique_ptr<int[]> heap(count > ROOM ? new int[3 * count + 1] : nullptr);
    const char* const labels = label_sheets(count > ROOM ? heap.get() : local);
    if (full_)
      write_residues<true>(out, labels);
    else
      write_residues<false>(out, labels);
    out.assigned_count = count_;
    // Helix segments: runs of one helix state within an unbroken piece.
    for (int k = 0; k < count_;) {
      const char s = res_[k].state;
      if (s != 'H' && s != 'G' && s != 'I') {
        ++k;
        continue;
      }
      int e = k;
      while (e + 1 < count_ && res_[e + 1].state == s && !res_[e + 1].break_before) ++e;
      const SecondaryResidue& f = out.residues[res_[k].index];
      const SecondaryResidue& l = out.residues[res_[e].index];
      out.helices.push_back({f.id, l.id, res_[k].index, res_[e].index, s, e - k + 1});
      k = e + 1;
    }
  }

  std::span<Residue> res_;
  const int count_;
  const SecondaryOptions& options_;
  const bool full_;  // more than the states
  std::span<Bonds> bonds_;
  std::vector<Bridge> bridges_;
  std::vector<Ladder> ladders_;
  std::unique_ptr<std::int64_t[]> list_;  // the bonds, then the bridges' offers
  std::size_t bond_count_ = 0;
};

}  // namespace

double hbond_energy(const float n[3], const float h[3], const float c[3], const float o[3]) {
  // Kept to three decimals: a bond at -0.5004 is no bond.
  float sign;
  const std::int64_t e = energy_thousandths(donor_atoms({n[0], n[1], n[2]}, {h[0], h[1], h[2]}),
                                            acceptor_atoms({c[0], c[1], c[2]}, {o[0], o[1], o[2]}), sign);
  return std::isnan(sign) ? 0.0 : std::copysign(static_cast<double>(e) / 1000.0, sign);
}

SecondaryStructure assign_secondary_structure(const StructureFile* file,
                                              const SecondaryOptions& options) {
  SecondaryStructure out;
  if (file == nullptr || file->atoms == nullptr || file->atom_count <= 0) return out;
  const int atom_count = file->atom_count;
  const PdbAtom* const* const atoms = file->atoms;
  // The groups: runs of atom records with one chain (as read), number and
  // insertion; group k starts at atom starts[k]. Found in one loop without
  // a branch on where a group ends: each record's position is written over
  // the slot after the last group, which it opens where its key differs
  // from that of the record before.
  constexpr int ROOM_ON_STACK = 2048;
  int on_stack[ROOM_ON_STACK + 1];
  std::unique_ptr<int[]> on_heap;
  int* starts = on_stack;
  if (atom_count > ROOM_ON_STACK) {
    on_heap.reset(new int[static_cast<std::size_t>(atom_count) + 1]);
    starts = on_heap.get();
  }
  // The count in a local of the loop alone: the lambdas below take count
  // by reference, and a count in memory would hold each store up.
  const int count = [&] {
    int groups = 0;
    // No key has its top bits set.
    std::uint64_t current = ~std::uint64_t{0};
    for (int i = 0; i < atom_count; ++i) {
      const PdbAtom* a = atoms[i];
      if (a == nullptr || !is_atom_record(a->record_type)) continue;
      const std::uint64_t key = static_cast<std::uint32_t>(a->residue_number) |
                                std::uint64_t{static_cast<unsigned char>(a->insertion)} << 32 |
                                std::uint64_t{static_cast<unsigned char>(chain_as_read(a))} << 40;
      starts[groups] = i;
      groups += key != current;
      current = key;
    }
    return groups;
  }();
  // Group k ends after its last atom record: before the records that are
  // none (such as TER) ahead of the next group.
  auto end_of = [&](int k) {
    int e = k + 1 < count ? starts[k + 1] : atom_count;
    while (atoms[e - 1] == nullptr || !is_atom_record(atoms[e - 1]->record_type)) --e;
    return e;
  };
  // A HETATM residue takes part when it is peptide-bonded within its chain.
  auto linked = [&](int from, int to) {
    const Backbone before(atoms, starts[from], end_of(from)), after(atoms, starts[to], end_of(to));
    Vec at[4], to_at[4];
    return before.positions(at) && after.positions(to_at) &&
           chain_as_read(atoms[starts[from]]) == chain_as_read(atoms[starts[to]]) &&
           distance(at[SLOT_C], to_at[SLOT_N]) <= static_cast<float>(PEPTIDE_BOND_MAX);
  };
  // Every record as it starts, then each written where it differs.
  out.residues.resize(static_cast<std::size_t>(count), NO_RESIDUE);
  SecondaryResidue* const records = out.residues.data();
  // The residues that take part and their bonds in one block, with room
  // for every group.
  static_assert(sizeof(Residue) % alignof(Bonds) == 0 && alignof(Residue) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  const std::size_t room = static_cast<std::size_t>(count);
  const std::unique_ptr<unsigned char[]> block(new unsigned char[room * (sizeof(Residue) + sizeof(Bonds))]);
  Residue* const residues = reinterpret_cast<Residue*>(block.get());
  int taking = 0;  // residues that take part so far
  // C - O of the last of them (0 before the first, which has no hydrogen).
  Vec prior_co;
  for (int k = 0; k < count; ++k) {
    const PdbAtom* a = atoms[starts[k]];
    SecondaryResidue& r = records[k];
    const char chain = chain_as_read(a);
    r.id = {chain, a->residue_number, a->insertion == '\0' ? ' ' : a->insertion};
    std::memcpy(r.name, a->residue_name, 3);
    r.first_atom = starts[k];
    r.end_atom = end_of(k);
    Vec at[4];
    if (!Backbone(atoms, starts[k], r.end_atom).positions(at)) continue;
    if (a->record_type != ATOM_RECORD && !(k > 0 && linked(k - 1, k)) && !(k + 1 < count && linked(k, k + 1)))
      continue;
    const Vec n = at[SLOT_N], c = at[SLOT_C], o = at[SLOT_O];
    // The hydrogen along C=O of the residue before, away from it; none for
    // the first and for a proline.
    constexpr std::uint32_t NAME_BYTES = 0xffffff;
    const bool has_h = (taking > 0) & ((word_of(a->residue_name) & NAME_BYTES) != (word_of("PRO") & NAME_BYTES));
    const float d = length(prior_co);
    const Vec placed = d > 0 ? n + prior_co / d : n;
    prior_co = c - o;
    new (residues + taking++) Residue{.donor = donor_atoms(n, has_h ? placed : Vec{}),
                                      .acceptor = acceptor_atoms(c, o),
                                      .ca = at[SLOT_CA],
                                      .index = k,
                                      .chain = chain,
                                      .has_h = has_h,
                                      .partner = {}};
  }
  Assignment work(std::span<Residue>(residues, static_cast<std::size_t>(taking)),
                  reinterpret_cast<Bonds*>(block.get() + room * sizeof(Residue)), options);
  work.run(out);
  return out;
}

// An index into this string counts participating residues and differs from an index into residues
// once one was left out.
std::string state_string(const SecondaryStructure& result) {
  std::string s;
  s.reserve(static_cast<std::size_t>(result.assigned_count));
  for (const SecondaryResidue& r : result.residues)
    if (r.assigned) s.push_back(r.state);
  return s;
}

std::vector<HelixRecord> assigned_helix_records(const SecondaryStructure& result, int min_residues) {
  std::vector<HelixRecord> records;
  for (const HelixSegment& h : result.helices) {
    if (h.length < min_residues) continue;
    HelixRecord r{};
    // Numbers count the records kept, not the segments seen: lengths 12 (H), 3 (G) and 8 (H) with
    // a minimum of 4 give "H1" and "H2".
    std::snprintf(r.id, sizeof r.id, "%c%d", h.type, static_cast<int>(records.size()) + 1);
    r.serial = static_cast<int>(records.size()) + 1;
    r.helix_class = h.type == 'H' ? 1 : h.type == 'G' ? 5 : 3;
    r.length = h.length;
    // The fourth byte copied is the terminating NUL.
    std::memcpy(r.first_residue_name, result.residues[h.first_index].name, 4);
    r.first_chain = h.first.chain;
    r.first_insertion = h.first.insertion;
    r.first_number = h.first.number;
    std::memcpy(r.last_residue_name, result.residues[h.last_index].name, 4);
    r.last_chain = h.last.chain;
    r.last_insertion = h.last.insertion;
    r.last_number = h.last.number;
    records.push_back(r);
  }
  return records;
}

// Returns a pointer to static text that the caller must not free, or null, which has to be checked
// before printing.
const char* helix_class_name(int helix_class) {
  static const char* const names[] = {"alpha",      "omega",      "pi",         "gamma",
                                      "3-10",       "left-alpha", "left-omega", "left-gamma",
                                      "2-7-ribbon", "polyproline"};
  return helix_class >= 1 && helix_class <= 10 ? names[helix_class - 1] : nullptr;
}

}  // namespace quillax
