/*
 * Turns the atom records of one model into a per-residue secondary-structure result, and turns
 * that result into state strings and helix records. assign_secondary_structure groups records into
 * residues, keeps those with a usable backbone, places their hydrogens and hands the list to
 * Assignment. That class works on positions in the kept list and translates them to indices of the
 * result's residues when it writes. Its steps share member arrays and run in a fixed order:
 * breaks, hydrogen bonds, sheets, helices with turns, bends and polyproline, then output. The
 * later steps read states left by the earlier ones, so their order decides which letter a residue
 * ends with.
 */
#include "analysis/secondary_structure.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/internal/ca_grid.hpp"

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
Vec cross(Vec a, Vec b) {
  return {a.y * b.z - b.y * a.z, a.z * b.x - b.z * a.x, a.x * b.y - b.x * a.y};
}
float length(Vec a) { return std::sqrt(dot(a, a)); }
float distance(Vec a, Vec b) { return length(a - b); }

constexpr float PI_F = 3.141592653589793f;

// Dihedral angle p1-p2-p3-p4 in degrees; 360 where undefined.
float dihedral(Vec p1, Vec p2, Vec p3, Vec p4) {
  // The axis is z; p and x are the normals of the two planes and y completes the frame, so u and v
  // are the cosine and sine parts of the angle. With p1 (1,0,0), p2 (0,0,0), p3 (0,0,1) and p4
  // (0,1,1), u is 0 and v is 1, which gives +90 degrees.
  const Vec v12 = p1 - p2, v43 = p4 - p3, z = p2 - p3;
  const Vec p = cross(z, v12), x = cross(z, v43), y = cross(z, x);
  float u = dot(x, x), v = dot(y, y);
  // Written as a negated test so that NaN is caught along with zero, which arises when p2, p3 and
  // p4 lie on one line.
  if (!(u > 0 && v > 0)) return 360.0f;
  u = dot(p, x) / std::sqrt(u);
  v = dot(p, y) / std::sqrt(v);
  if (u == 0 && v == 0) return 360.0f;
  return std::atan2(v, u) * 180.0f / PI_F;
}

// Cosine of the angle between p1 - p2 and p3 - p4; 0 where undefined.
float cosine(Vec p1, Vec p2, Vec p3, Vec p4) {
  const Vec a = p1 - p2, b = p3 - p4;
  // The product of the squared lengths needs one square root only, and a zero-length vector on
  // either side makes it 0, which the next line turns into the undefined value.
  const float d = dot(a, a) * dot(b, b);
  return d > 0 ? dot(a, b) / std::sqrt(d) : 0.0f;
}

Vec position(const PdbAtom* atom) {
  return {static_cast<float>(atom->x), static_cast<float>(atom->y), static_cast<float>(atom->z)};
}

// Tested again after narrowing, because a double such as 1e39 is finite but becomes infinite in
// the single precision used for the geometry.
bool finite(const PdbAtom* atom) {
  return std::isfinite(atom->x) && std::isfinite(atom->y) && std::isfinite(atom->z) &&
         std::isfinite(static_cast<float>(atom->x)) && std::isfinite(static_cast<float>(atom->y)) &&
         std::isfinite(static_cast<float>(atom->z));
}

// Atom name without its padding blanks equals want.
bool atom_named(const PdbAtom* atom, const char* want) {
  // The name is a field of up to four characters that may lack a NUL, so the scans are bounded by
  // 4. For " CA " begin is 1 and end is 3, which matches "CA"; "C A " is refused by the check of
  // the tail.
  const char* name = atom->atom_name;
  int i = 0;
  while (i < 4 && name[i] == ' ') ++i;
  const int begin = i;
  int end = begin;
  while (end < 4 && name[end] != '\0' && name[end] != ' ') ++end;
  for (int k = end; k < 4 && name[k] != '\0'; ++k)
    if (name[k] != ' ') return false;  // a name with an inner blank is no backbone name
  const std::size_t n = std::strlen(want);
  return static_cast<std::size_t>(end - begin) == n && std::memcmp(name + begin, want, n) == 0;
}

// The backbone of one residue that takes part.
struct Backbone {
  // This indexes the result's residues, whereas the algorithm's own indices are positions in the
  // vector of Backbone; the two differ as soon as one residue is left out.
  int residue;  // index into the result's residues
  Vec n, ca, c, o, h;
  // While this is false h holds zeros and must not be used as a position.
  bool has_h = false;
  bool proline = false;
  bool crowded = false;
};

// Residue group of the structure before the backbone test.
struct Group {
  // Pointers into the structure's own records, null until the first record of that name is met.
  const PdbAtom* n = nullptr;
  const PdbAtom* ca = nullptr;
  const PdbAtom* c = nullptr;
  const PdbAtom* o = nullptr;
  bool hetero = false;
  // All four backbone atoms, with finite coordinates.
  bool complete() const { return n && ca && c && o && finite(n) && finite(ca) && finite(c) && finite(o); }
};

// A ladder: its bridges (i[k], j[k]) in order of i; j ascends along a
// parallel ladder and descends along an antiparallel one.
struct Bridge {
  BridgeKind kind;
  std::vector<int> i, j;
  // Taking an end of j is enough because j is monotonic along a ladder. For the antiparallel
  // bridges (5,20), (6,19), (7,18) the low end is j.back(), 18, and the high end is j.front(), 20.
  // The ladder must hold at least one bridge.
  int j_low() const { return kind == BridgeKind::PARALLEL ? j.front() : j.back(); }
  int j_high() const { return kind == BridgeKind::PARALLEL ? j.back() : j.front(); }
};

// One assignment over the participating residues. It keeps references to the backbone list and the
// options, so both must outlive it, and it sets the crowded flags in the caller's list.
class Assignment {
 public:
  Assignment(std::vector<Backbone>& bb, std::vector<char> chains, const SecondaryOptions& options)
      : chain_(std::move(chains)), backbone_(bb), residue_count_(static_cast<int>(bb.size())), options_(options) {
    nh_o_.assign(residue_count_, {});
    o_hn_.assign(residue_count_, {});
    // One entry longer than the residue count, since it holds running sums that start with a 0.
    breaks_.assign(residue_count_ + 1, 0);
    state_.assign(residue_count_, ' ');
    turn_.assign(residue_count_, {' ', ' ', ' '});
    polyproline_.assign(residue_count_, ' ');
    partner_.assign(residue_count_, {});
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
  struct Bond {
    int partner = -1;
    double energy = 0;
  };
  // The two lowest energies offered so far. Empty slots have energy 0, so zero and positive
  // energies never enter, and the strict comparisons let the earlier of two equal offers stay
  // ahead. Offers of -1.2, -0.8 and -2.0 leave -2.0 and -1.2.
  struct Pair {
    Bond best[2];
    void offer(int partner, double energy) {
      if (energy < best[0].energy) {
        best[1] = best[0];
        best[0] = {partner, energy};
      } else if (energy < best[1].energy) {
        best[1] = {partner, energy};
      }
    }
  };
  // Two parallel slots per residue; ladder holds an index into the ladder list, and -1 marks a
  // free slot.
  struct BridgeSide {
    int partner[2] = {-1, -1};
    BridgeKind kind[2] = {BridgeKind::NONE, BridgeKind::NONE};
    int ladder[2] = {-1, -1};
  };

  // breaks_[k] counts the residues up to k that follow a break.
  void find_breaks() {
    for (int k = 0; k < residue_count_; ++k) {
      // Position 0 is tested first, which keeps k - 1 from running below the arrays.
      const bool brk = k == 0 || chain_[k] != chain_[k - 1] ||
                       distance(backbone_[k - 1].c, backbone_[k].n) > static_cast<float>(PEPTIDE_BOND_MAX);
      break_before_.push_back(brk);
      breaks_[k + 1] = breaks_[k] + (brk && k > 0 ? 1 : 0);
    }
  }

  // No break between positions a and b (a <= b).
  bool no_break(int a, int b) const {
    if (a > b) std::swap(a, b);
    // A break before position a itself lies outside the stretch and is subtracted away. With a
    // single break before position 3, the pair (2,3) gives 1 - 0 and is broken, while (3,5) gives
    // 1 - 1 and is whole.
    return breaks_[b + 1] - breaks_[a + 1] == 0;
  }

  // Offers the bond to both ends separately. A donor may therefore keep an acceptor that has
  // itself dropped that donor for two better ones; the bond tests read the donor's side, nh_o_.
  void energy(int donor, int acceptor) {
    const Backbone& d = backbone_[donor];
    if (!d.has_h) return;
    const Backbone& a = backbone_[acceptor];
    const float n[3] = {d.n.x, d.n.y, d.n.z}, h[3] = {d.h.x, d.h.y, d.h.z};
    const float c[3] = {a.c.x, a.c.y, a.c.z}, o[3] = {a.o.x, a.o.y, a.o.z};
    const double e = hbond_energy(n, h, c, o);
    nh_o_[donor].offer(acceptor, e);
    o_hn_[acceptor].offer(donor, e);
  }

  void hydrogen_bonds() {
    if (residue_count_ == 0) return;
    std::vector<std::array<float, 3>> alpha_carbons;
    alpha_carbons.reserve(backbone_.size());
    for (const Backbone& b : backbone_) alpha_carbons.push_back({b.ca.x, b.ca.y, b.ca.z});
    const CaGrid grid(alpha_carbons, HBOND_MAX_CA_DISTANCE);
    const float cutoff = static_cast<float>(HBOND_MAX_CA_DISTANCE);
    std::vector<int> near;
    for (int i = 0; i < residue_count_; ++i) {
      // A crowded residue opens no pairs with later positions, which bounds the work; the flag is
      // counted into the result by write().
      if (grid.crowded(i)) {
        backbone_[i].crowded = true;
        continue;
      }
      near.clear();
      grid.around(i, [&](int j) {
        // The grid only proposes neighbours; the exact distance decides here, and j > i takes each
        // pair once, with both bond directions handled below.
        if (j > i && distance(backbone_[i].ca, backbone_[j].ca) < cutoff) near.push_back(j);
      });
      // The order of the pairs decides between equal energies.
      std::sort(near.begin(), near.end());
      for (int j : near) {
        energy(i, j);
        // For j = i + 1 the reverse direction is left out: the N-H of j would be paired with the
        // C=O of the residue just before it, the very group from which that hydrogen was placed.
        if (j != i + 1) energy(j, i);
      }
    }
  }

  // N-H of donor bonded to C=O of acceptor.
  bool bonded(int donor, int acceptor) const {
    // The range check lets callers pass i - 1, i + 1 or an empty slot's -1 without testing first.
    if (donor < 0 || acceptor < 0 || donor >= residue_count_ || acceptor >= residue_count_) return false;
    const Pair& p = nh_o_[donor];
    return (p.best[0].partner == acceptor && p.best[0].energy < HBOND_MAX_ENERGY) ||
           (p.best[1].partner == acceptor && p.best[1].energy < HBOND_MAX_ENERGY);
  }
  // Hbond(x, y) of the paper: C=O of x to N-H of y.
  bool hb(int x, int y) const { return bonded(y, x); }

  BridgeKind bridge(int i, int j) const {
    // Both residues need a neighbour on each side, and the two triples must be unbroken, since the
    // patterns below reach one residue either way.
    if (i < 1 || j < 1 || i + 1 >= residue_count_ || j + 1 >= residue_count_) return BridgeKind::NONE;
    if (!no_break(i - 1, i + 1) || !no_break(j - 1, j + 1)) return BridgeKind::NONE;
    // For i = 5 and j = 20 the first pattern is N-H of 20 to C=O of 4 together with N-H of 6 to
    // C=O of 20; the second swaps the roles of i and j. Parallel is tested first and so wins where
    // both kinds fit.
    if ((hb(i - 1, j) && hb(j, i + 1)) || (hb(j - 1, i) && hb(i, j + 1)))
      return BridgeKind::PARALLEL;
    if ((hb(i, j) && hb(j, i)) || (hb(i - 1, j + 1) && hb(j - 1, i + 1)))
      return BridgeKind::ANTIPARALLEL;
    return BridgeKind::NONE;
  }

  // Finds bridges row by row in i and chains them into ladders, joins ladders across bulges, and
  // only then hands out partners and states, because a merge changes both the ladder numbers and
  // the bridge counts.
  void sheets() {
    std::vector<Bridge> ladders;
    // Ladders whose last bridge lies at i - 1 (ended) and at i (current):
    // the bridge (i, j) extends the one at (i - 1, j -+ 1) of the same kind.
    struct End {
      int j;
      BridgeKind kind;
      int ladder;
    };
    std::vector<End> ended, current;
    // Donors bonded to each acceptor: every bridge has a bond between one of
    // i-1, i, i+1 and one of j-1, j, j+1, so these give all partners j.
    std::vector<int> donor_start(residue_count_ + 1, 0), donors;
    for (int d = 0; d < residue_count_; ++d)
      for (int s = 0; s < 2; ++s)
        if (bonded(d, nh_o_[d].best[s].partner)) ++donor_start[nh_o_[d].best[s].partner + 1];
    // Running sums turn the counts into slices: the donors of acceptor a lie at donor_start[a] up
    // to donor_start[a + 1]. Counts of 2, 0 and 1 become the starts 0, 2, 2 and 3.
    for (int a = 0; a < residue_count_; ++a) donor_start[a + 1] += donor_start[a];
    donors.resize(donor_start[residue_count_]);
    {
      // A copy of the starts serves as write cursors, so that donor_start stays intact for the
      // lookups below.
      std::vector<int> fill(donor_start.begin(), donor_start.end() - 1);
      for (int d = 0; d < residue_count_; ++d)
        for (int s = 0; s < 2; ++s)
          if (bonded(d, nh_o_[d].best[s].partner)) donors[fill[nh_o_[d].best[s].partner]++] = d;
    }
    std::vector<int> candidates;
    // Proposes a bonded residue and its two neighbours as j. The lower bound i + 3 keeps the
    // triples round i and j from overlapping: with i = 10, a partner of 12 yields 13 alone, and 14
    // yields 13, 14 and 15.
    auto offer = [&](int i, int p) {
      for (int d = -1; d <= 1; ++d)
        if (p + d >= i + 3 && p + d < residue_count_ - 1) candidates.push_back(p + d);
    };
    // The bound follows from j being at least i + 3 and needing a residue after it.
    for (int i = 1; i + 4 < residue_count_; ++i) {
      candidates.clear();
      for (int r = i - 1; r <= i + 1; ++r) {
        for (int s = 0; s < 2; ++s)
          if (bonded(r, nh_o_[r].best[s].partner)) offer(i, nh_o_[r].best[s].partner);
        for (int m = donor_start[r]; m < donor_start[r + 1]; ++m) offer(i, donors[m]);
      }
      // Several bonds can propose the same j; without removing duplicates one bridge would enter a
      // ladder twice. The ascending order also fixes the order in which ladders are created and
      // thus their letters.
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      for (int j : candidates) {
        const BridgeKind kind = bridge(i, j);
        if (kind == BridgeKind::NONE) continue;
        // A parallel bridge (5,20) continues one at (4,19), an antiparallel one continues (4,21).
        const int prev_j = kind == BridgeKind::PARALLEL ? j - 1 : j + 1;
        int index = -1;
        for (const End& e : ended)
          if (e.j == prev_j && e.kind == kind) index = e.ladder;
        if (index >= 0) {
          ladders[index].i.push_back(i);
          ladders[index].j.push_back(j);
        } else {
          ladders.push_back({kind, {i}, {j}});
          index = static_cast<int>(ladders.size()) - 1;
        }
        current.push_back({j, kind, index});
      }
      // The bridges of this row become the ones the next row may extend. A row without bridges
      // leaves ended empty, so a gap in i closes the open ladders until the bulge step may join
      // them.
      std::swap(ended, current);
      current.clear();
    }
    // Bulge-linked ladders: a gap of fewer than 6 on one strand and fewer
    // than 3 on the other joins two ladders of one kind into one.
    for (std::size_t a = 0; a < ladders.size(); ++a) {
      for (std::size_t b = a + 1; b < ladders.size(); ++b) {
        Bridge& A = ladders[a];
        Bridge& B = ladders[b];
        // The ends are read afresh for each b, since A may have grown by a merge in the previous
        // step.
        const int ibi = A.i.front(), iei = A.i.back(), jbi = A.j_low(), jei = A.j_high();
        const int ibj = B.i.front(), iej = B.i.back(), jbj = B.j_low(), jej = B.j_high();
        if (ibj - iei >= 6) break;  // ladders are in order of their first i
        if (A.kind != B.kind || !no_break(std::min(ibi, ibj), std::max(iei, iej)) ||
            !no_break(std::min(jbi, jbj), std::max(jei, jej)) || (iei >= ibj && ibi <= iej))
          continue;
        // The gaps between the two ladders on either strand.
        const int gap_i = ibj - iei;
        const int gap_j = A.kind == BridgeKind::PARALLEL ? jbj - jei : jbi - jej;
        // Both conditions use differences of positions, not residues skipped. A parallel ladder
        // ending at (12,32) joins one starting at (14,36), differences 2 and 4, or at (17,34),
        // differences 5 and 2, but not one at (16,36), where both are 4. A difference of 0 or less
        // in j means the strands overlap or run the wrong way.
        if (gap_j <= 0 || !((gap_j < 6 && gap_i < 3) || gap_j < 3)) continue;
        // Appending B behind A keeps i ascending and j monotonic, as both gaps are positive here;
        // j_low and j_high rely on that.
        A.i.insert(A.i.end(), B.i.begin(), B.i.end());
        A.j.insert(A.j.end(), B.j.begin(), B.j.end());
        ladders.erase(ladders.begin() + static_cast<long>(b));
        // The erase moved the next ladder into slot b, so the index steps back to test it against
        // the enlarged A. It cannot wrap, because b is at least a + 1.
        --b;
      }
    }
    // Partners for the classic format, then the states: E for ladders of more
    // than one bridge (bulges included), B for a lone bridge.
    for (std::size_t l = 0; l < ladders.size(); ++l) {
      const Bridge& L = ladders[l];
      // A strand keeps one partner slot along a ladder: the second where
      // another ladder holds the first of any of its residues.
      auto slot_of = [&](const std::vector<int>& strand) {
        for (int r : strand)
          if (partner_[r].partner[0] >= 0) return 1;
        return 0;
      };
      // Both slots are chosen before any partner of this ladder is stored; otherwise its own
      // entries would look like those of another ladder.
      const int slot_i = slot_of(L.i), slot_j = slot_of(L.j);
      for (std::size_t k = 0; k < L.i.size(); ++k) {
        add_partner(L.i[k], L.j[k], L.kind, static_cast<int>(l), slot_i);
        add_partner(L.j[k], L.i[k], L.kind, static_cast<int>(l), slot_j);
      }
      const char state = L.i.size() > 1 ? 'E' : 'B';
      // The whole span is filled, so bulge residues without a bridge of their own get the state
      // too. An E is never lowered to B by a later lone bridge.
      for (int r = L.i.front(); r <= L.i.back(); ++r)
        if (state_[r] != 'E') state_[r] = state;
      for (int r = L.j_low(); r <= L.j_high(); ++r)
        if (state_[r] != 'E') state_[r] = state;
    }
    ladder_count_ = static_cast<int>(ladders.size());
    ladders_ = std::move(ladders);
  }

  void add_partner(int r, int partner, BridgeKind kind, int ladder, int slot) {
    BridgeSide& s = partner_[r];
    // The same partner in the same ladder is stored once; otherwise it would take up both slots.
    for (int k = 0; k < 2; ++k)
      if (s.partner[k] == partner && s.ladder[k] == ladder) return;
    if (s.partner[slot] >= 0) slot = 1 - slot;
    // With both slots taken the partner is dropped. The residue still counts for the ladder's
    // state and sheet, which are derived from the ladder's ends and not from these slots.
    if (s.partner[slot] >= 0) return;
    s.partner[slot] = partner;
    s.kind[slot] = kind;
    s.ladder[slot] = ladder;
  }

  // Column n - 3 holds the flags of n-turns, so n must be 3, 4 or 5.
  bool helix_start(int i, int n) const {
    const char f = turn_[i][n - 3];
    return f == '>' || f == 'X';
  }

  void helices() {
    for (int n = 3; n <= 5; ++n) {
      for (int i = 0; i + n < residue_count_; ++i) {
        // An n-turn is a bond from the N-H of i + n to the C=O of i within one unbroken piece.
        if (!no_break(i, i + n) || !bonded(i + n, i)) continue;
        turn_[i + n][n - 3] = '<';
        for (int j = i + 1; j < i + n; ++j)
          if (turn_[j][n - 3] == ' ') turn_[j][n - 3] = static_cast<char>('0' + n);
        // Starts are visited in ascending order, so a '<' found here comes from an earlier turn
        // ending at i, and the residue becomes 'X'. Digits fill blanks alone and never hide a
        // start or an end.
        turn_[i][n - 3] = turn_[i][n - 3] == '<' ? 'X' : '>';
      }
    }
    // Two 4-turns starting at consecutive residues make the minimal helix: starts at 5 and 6 mark
    // residues 6 to 9. The state is set unconditionally, so H replaces E and B.
    for (int i = 1; i + 4 < residue_count_; ++i)
      if (helix_start(i, 4) && helix_start(i - 1, 4))
        for (int j = i; j <= i + 3; ++j) state_[j] = 'H';
    for (int i = 1; i + 3 < residue_count_; ++i)
      if (helix_start(i, 3) && helix_start(i - 1, 3)) {
        bool empty = true;
        // A 3-10 helix is placed whole or not at all: one residue already in a strand or an alpha
        // helix blocks all three, while G is allowed so that overlapping minimal helices can
        // extend each other.
        for (int j = i; empty && j <= i + 2; ++j) empty = state_[j] == ' ' || state_[j] == 'G';
        if (empty)
          for (int j = i; j <= i + 2; ++j) state_[j] = 'G';
      }
    // A pi helix wins over an alpha helix, not over a 3-10 helix.
    for (int i = 1; i + 5 < residue_count_; ++i)
      if (helix_start(i, 5) && helix_start(i - 1, 5)) {
        bool empty = true;
        for (int j = i; empty && j <= i + 4; ++j)
          empty = state_[j] == ' ' || state_[j] == 'I' || state_[j] == 'H';
        if (empty)
          for (int j = i; j <= i + 4; ++j) state_[j] = 'I';
      }
    // Turns, then bends, where nothing else was assigned.
    for (int i = 1; i < residue_count_; ++i) {
      if (state_[i] != ' ') continue;
      bool turn = false;
      for (int n = 3; n <= 5 && !turn; ++n)
        for (int k = 1; k < n && !turn; ++k) turn = i >= k && helix_start(i - k, n);
      if (turn) state_[i] = 'T';
    }
    // Must come before the bends and the polyproline stretches, which read bend_, phi_ and psi_.
    // Polyproline runs last and fills only states that are still blank, so it ranks below a bend.
    angles();
    for (int i = 0; i < residue_count_; ++i)
      if (state_[i] == ' ' && bend_[i]) state_[i] = 'S';
    polyproline();
  }

  void angles() {
    // Values start as undefined, and those near a chain end or a break simply keep that value.
    phi_.assign(residue_count_, 360.0f);
    psi_.assign(residue_count_, 360.0f);
    kappa_.assign(residue_count_, 360.0f);
    alpha_.assign(residue_count_, 360.0f);
    tco_.assign(residue_count_, 0.0f);
    bend_.assign(residue_count_, false);
    for (int i = 0; i < residue_count_; ++i) {
      const Backbone& r = backbone_[i];
      if (i > 0 && no_break(i - 1, i)) {
        const Backbone& p = backbone_[i - 1];
        phi_[i] = dihedral(p.c, r.n, r.ca, r.c);
        tco_[i] = cosine(r.c, r.o, p.c, p.o);
      }
      if (i + 1 < residue_count_ && no_break(i, i + 1)) psi_[i] = dihedral(r.n, r.ca, r.c, backbone_[i + 1].n);
      // Kappa is undefined where the CA atoms coincide.
      if (i >= 2 && i + 2 < residue_count_ && no_break(i - 2, i + 2) && distance(r.ca, backbone_[i - 2].ca) > 0 &&
          distance(backbone_[i + 2].ca, r.ca) > 0) {
        const float ck = cosine(r.ca, backbone_[i - 2].ca, backbone_[i + 2].ca, r.ca);
        // Rounding can carry the cosine slightly past 1, for which acos would return NaN. A
        // straight CA trace gives 0 degrees and a right-angled one 90, which counts as a bend.
        kappa_[i] = std::acos(std::clamp(ck, -1.0f, 1.0f)) * 180.0f / PI_F;
        bend_[i] = kappa_[i] > 70.0f;
      }
      if (i >= 1 && i + 2 < residue_count_ && no_break(i - 1, i + 2))
        alpha_[i] = dihedral(backbone_[i - 1].ca, r.ca, backbone_[i + 1].ca, backbone_[i + 2].ca);
    }
  }

  // Stretches of residues with phi and psi near those of a polyproline II
  // helix (-75 and 145 degrees, 29 either way).
  void polyproline() {
    const int stretch = options_.polyproline_stretch;
    // A stretch below 1 switches the polyproline assignment off.
    if (stretch < 1) return;
    // The windows are -104 to -46 for phi and 116 to 174 for psi. The undefined value 360 falls
    // outside both, so chain ends and breaks stop a run.
    auto in_range = [&](int i) {
      return phi_[i] >= -75.0f - 29.0f && phi_[i] <= -75.0f + 29.0f && psi_[i] >= 145.0f - 29.0f &&
             psi_[i] <= 145.0f + 29.0f;
    };
    int run = 0;
    for (int i = 0; i < residue_count_; ++i) {
      run = in_range(i) ? run + 1 : 0;
      // From here on each further residue closes another window of the required length. With a
      // stretch of 3 and residues 10 to 14 in range, the windows starting at 10, 11 and 12 leave
      // the flags '>', '>', 'X', '<', '<'.
      if (run < stretch) continue;
      const int first = i - stretch + 1;
      polyproline_[i] = '<';
      for (int j = first + 1; j < i; ++j)
        if (polyproline_[j] == ' ') polyproline_[j] = 'P';
      polyproline_[first] = polyproline_[first] == '<' ? 'X' : '>';
      for (int j = first; j <= i; ++j)
        if (state_[j] == ' ') state_[j] = 'P';
    }
  }

  // Translates positions into residue indices and fills the result. Residues that took no part
  // keep their default values.
  void write(SecondaryStructure& out) {
    // Sheet labels: ladders that share residues form one sheet.
    std::vector<int> sheet(ladders_.size(), -1);
    {
      // Lists the ladders covering each residue, bulges included; a ladder is a node and a shared
      // residue a link in the search below.
      std::vector<std::vector<int>> ladders_of(residue_count_);
      for (std::size_t l = 0; l < ladders_.size(); ++l) {
        for (int r = ladders_[l].i.front(); r <= ladders_[l].i.back(); ++r)
          ladders_of[r].push_back(static_cast<int>(l));
        for (int r = ladders_[l].j_low(); r <= ladders_[l].j_high(); ++r)
          ladders_of[r].push_back(static_cast<int>(l));
      }
      int next = 0;
      std::vector<int> stack;
      for (std::size_t l = 0; l < ladders_.size(); ++l) {
        if (sheet[l] >= 0) continue;
        sheet[l] = next;
        // Collects everything reachable from ladder l with an explicit stack. If ladder 0 shares a
        // residue with 1, and 1 with 2, the three form one sheet even though 0 and 2 never touch.
        stack.assign(1, static_cast<int>(l));
        while (!stack.empty()) {
          const int m = stack.back();
          stack.pop_back();
          const Bridge& L = ladders_[m];
          for (const auto& [lo, hi] : {std::pair{L.i.front(), L.i.back()}, std::pair{L.j_low(), L.j_high()}})
            for (int r = lo; r <= hi; ++r)
              for (int o : ladders_of[r])
                if (sheet[o] < 0) {
                  sheet[o] = next;
                  stack.push_back(o);
                }
        }
        ++next;
      }
    }
    // Every residue of a ladder's strands (bulges included) is in its sheet.
    std::vector<int> sheet_of(residue_count_, -1);
    for (std::size_t l = 0; l < ladders_.size(); ++l) {
      // Ladders that meet in a residue have the same sheet number by now, so the order of these
      // writes does not matter.
      for (int r = ladders_[l].i.front(); r <= ladders_[l].i.back(); ++r) sheet_of[r] = sheet[l];
      for (int r = ladders_[l].j_low(); r <= ladders_[l].j_high(); ++r) sheet_of[r] = sheet[l];
    }
    for (int k = 0; k < residue_count_; ++k) {
      SecondaryResidue& r = out.residues[backbone_[k].residue];
      r.assigned = true;
      // Labels repeat after 26 sheets: sheet 26 is 'A' again, so equal letters do not prove one
      // sheet in a large structure.
      if (sheet_of[k] >= 0) r.sheet = static_cast<char>('A' + sheet_of[k] % 26);
      r.state = state_[k];
      std::memcpy(r.turn, turn_[k].data(), 3);
      r.polyproline = polyproline_[k];
      r.bend = bend_[k];
      r.break_before = break_before_[k];
      r.has_hydrogen = backbone_[k].has_h;
      if (r.has_hydrogen) {
        r.hydrogen[0] = backbone_[k].h.x;
        r.hydrogen[1] = backbone_[k].h.y;
        r.hydrogen[2] = backbone_[k].h.z;
      }
      r.phi = phi_[k];
      r.psi = psi_[k];
      r.kappa = kappa_[k];
      r.alpha = alpha_[k];
      r.tco = tco_[k];
      // The exact comparison works because 360 is stored as is and a computed dihedral stays
      // within -180 to 180.
      r.chirality = alpha_[k] == 360.0f ? ' ' : (alpha_[k] < 0 ? '-' : '+');
      for (int s = 0; s < 2; ++s) {
        const Bond& a = nh_o_[k].best[s];
        const Bond& d = o_hn_[k].best[s];
        // Bond partners are positions here and must be mapped to residue indices; -1 passes
        // through. The energy is copied even when it is too weak to count as a bond.
        r.nh_o[s] = {a.partner >= 0 ? backbone_[a.partner].residue : -1, a.energy};
        r.o_hn[s] = {d.partner >= 0 ? backbone_[d.partner].residue : -1, d.energy};
        const BridgeSide& b = partner_[k];
        r.bridge_partner[s] = b.partner[s] >= 0 ? backbone_[b.partner[s]].residue : -1;
        r.bridge_kind[s] = b.kind[s];
        if (b.ladder[s] >= 0) {
          // Letters wrap after 26 ladders, so ladder 27 is written 'B' or 'b'.
          const char letter = static_cast<char>('A' + b.ladder[s] % 26);
          r.ladder[s] = b.kind[s] == BridgeKind::PARALLEL ? static_cast<char>(letter - 'A' + 'a')
                                                          : letter;
        }
      }
    }
    out.assigned_count = residue_count_;
    for (const Backbone& b : backbone_) out.crowded_count += b.crowded ? 1 : 0;
    // Helix segments: runs of one helix state within an unbroken piece.
    for (int k = 0; k < residue_count_;) {
      const char s = state_[k];
      if (s != 'H' && s != 'G' && s != 'I') {
        ++k;
        continue;
      }
      // Extends the run while the state stays the same and no break intervenes, so helices of one
      // type on both sides of a break become two segments.
      int e = k;
      while (e + 1 < residue_count_ && state_[e + 1] == s && !break_before_[e + 1]) ++e;
      const SecondaryResidue& f = out.residues[backbone_[k].residue];
      const SecondaryResidue& l = out.residues[backbone_[e].residue];
      out.helices.push_back({f.id, l.id, backbone_[k].residue, backbone_[e].residue, s, e - k + 1});
      k = e + 1;
    }
  }

  std::vector<char> chain_;  // chain byte per position
  std::vector<Backbone>& backbone_;
  const int residue_count_;
  const SecondaryOptions& options_;
  // Indexed by donor and by acceptor respectively.
  std::vector<Pair> nh_o_, o_hn_;
  std::vector<int> breaks_;
  // Set for position 0 as well, unlike the running count in breaks_.
  std::vector<bool> break_before_;
  std::vector<char> state_;
  std::vector<std::array<char, 3>> turn_;
  std::vector<char> polyproline_;
  std::vector<BridgeSide> partner_;
  std::vector<Bridge> ladders_;
  int ladder_count_ = 0;
  std::vector<float> phi_, psi_, kappa_, alpha_, tco_;
  std::vector<bool> bend_;
};

}  // namespace

double hbond_energy(const float n[3], const float h[3], const float c[3], const float o[3]) {
  const Vec N{n[0], n[1], n[2]}, H{h[0], h[1], h[2]}, C{c[0], c[1], c[2]}, O{o[0], o[1], o[2]};
  constexpr float MIN_DISTANCE = 0.5f;
  constexpr double MIN_ENERGY = -9.9;
  constexpr float COUPLING = 0.084f * 332.0f;
  // With N-O 3, C-H 3, O-H 2 and C-N 4 the sum is 9.296 + 9.296 - 13.944 - 6.972, an energy of
  // -2.324.
  const float ho = distance(H, O), hc = distance(H, C), nc = distance(N, C), no = distance(N, O);
  // The negated test also catches NaN distances, which give 0 and hence no bond, while atoms that
  // are too close get the floor value.
  if (!(ho >= MIN_DISTANCE && hc >= MIN_DISTANCE && nc >= MIN_DISTANCE && no >= MIN_DISTANCE))
    return std::isnan(ho + hc + nc + no) ? 0.0 : MIN_ENERGY;
  const float e = COUPLING / no + COUPLING / hc - COUPLING / ho - COUPLING / nc;
  // Kept to three decimals: a bond at -0.5004 is no bond.
  const double rounded = std::round(static_cast<double>(e) * 1000.0) / 1000.0;
  return rounded < MIN_ENERGY ? MIN_ENERGY : rounded;
}

SecondaryStructure assign_secondary_structure(const StructureFile* file,
                                              const SecondaryOptions& options) {
  SecondaryStructure out;
  if (file == nullptr || file->atoms == nullptr || file->atom_count <= 0) return out;
  std::vector<Group> groups;
  // Residue groups: runs of atom records with one chain, number and insertion.
  const PdbAtom* last = nullptr;
  for (int i = 0; i < file->atom_count; ++i) {
    const PdbAtom* a = file->atoms[i];
    // Skipped entries do not update last, so a null or another record type between two atoms of a
    // residue does not split it.
    if (a == nullptr || !is_atom_record(a->record_type)) continue;
    if (last == nullptr || chain_as_read(a) != chain_as_read(last) ||
        a->residue_number != last->residue_number || a->insertion != last->insertion) {
      SecondaryResidue r;
      // The result stores a missing insertion code as a blank, while the grouping above compares
      // the raw bytes.
      r.id = {chain_as_read(a), a->residue_number, a->insertion == '\0' ? ' ' : a->insertion};
      std::memcpy(r.name, a->residue_name, 3);
      r.name[3] = '\0';
      r.first_atom = i;
      out.residues.push_back(r);
      groups.emplace_back();
      groups.back().hetero = a->record_type != ATOM_RECORD;
    }
    // Moves with each accepted record. The range may span skipped entries, so a reader of it must
    // test them again.
    out.residues.back().end_atom = i + 1;
    last = a;
    Group& g = groups.back();
    // A slot once filled is not replaced, which is how the first alternate location wins.
    if (!g.n && atom_named(a, "N")) g.n = a;
    else if (!g.ca && atom_named(a, "CA")) g.ca = a;
    else if (!g.c && atom_named(a, "C")) g.c = a;
    else if (!g.o && atom_named(a, "O")) g.o = a;
  }
  // A HETATM residue takes part when it is peptide-bonded within its chain.
  auto linked = [&](std::size_t from, std::size_t to) {
    // Dereferences the C and N atoms, so both groups must be known to be complete before the call;
    // the conditions below test that first.
    return out.residues[from].id.chain == out.residues[to].id.chain &&
           distance(position(groups[from].c), position(groups[to].n)) <=
               static_cast<float>(PEPTIDE_BOND_MAX);
  };
  std::vector<Backbone> bb;
  std::vector<char> chains;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const Group& g = groups[k];
    if (!g.complete()) continue;
    if (g.hetero) {
      // The neighbour needs a complete backbone but may itself be a HETATM residue, so two such
      // residues bonded to each other both take part.
      const bool before = k > 0 && groups[k - 1].complete() && linked(k - 1, k);
      const bool after = k + 1 < groups.size() && groups[k + 1].complete() && linked(k, k + 1);
      if (!before && !after) continue;
    }
    Backbone b;
    b.residue = static_cast<int>(k);
    b.n = position(g.n);
    b.ca = position(g.ca);
    b.c = position(g.c);
    b.o = position(g.o);
    b.proline = std::strcmp(out.residues[k].name, "PRO") == 0;
    // The previous entry is the last residue that took part, not necessarily the one before it in
    // the file or in the same chain.
    if (!bb.empty() && !b.proline) {
      const Backbone& p = bb.back();
      const Vec co = p.c - p.o;
      const float d = length(co);
      // Where C and O coincide there is no direction and the hydrogen is put on N. The energy
      // terms then cancel in pairs to 0, so no bond arises unless atoms are too close.
      b.h = d > 0 ? b.n + co / d : b.n;
      b.has_h = true;
    }
    bb.push_back(b);
    chains.push_back(out.residues[k].id.chain);
  }
  Assignment work(bb, std::move(chains), options);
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
