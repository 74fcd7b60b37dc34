/*
 * Measures helix shape from alpha carbons, and the mutual placement of helices. Carbons gathered
 * from a range are split into runs at chain breaks; add_run turns each run into windows, origins
 * and bends appended to one shared HelixGeometry, and the statistics and the global axis are taken
 * from those once all runs are in. NaN marks undefined values throughout, and later steps skip it.
 * Separately, helix_pairs joins the geometry of two axes, given by their tips, with residue
 * contacts counted by a neighbour search over the atoms of all helices.
 */
#include "analysis/helix_geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "analysis/neighbour_search.hpp"
#include "geometry/NRVects.hpp"
#include "geometry/little-nr.hpp"

namespace quillax {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double DEGREES = 180.0 / 3.14159265358979323846;

// Three-vectors are one-based (elements 1 to 3) for the vector operations.
void load(NRVect3 v, const double xyz[3]) {
  v[0] = 0.0;
  v[1] = xyz[0];
  v[2] = xyz[1];
  v[3] = xyz[2];
}
void store(const NRVect3 v, double xyz[3]) {
  xyz[0] = v[1];
  xyz[1] = v[2];
  xyz[2] = v[3];
}
void set_nan(double xyz[3]) { xyz[0] = xyz[1] = xyz[2] = NaN; }

// Rounding can push a cosine slightly past 1 or -1, where acos would give NaN; the clamp prevents
// that. A cosine that is already NaN stays NaN.
double angle_degrees(double cosine) { return std::acos(std::clamp(cosine, -1.0, 1.0)) * DEGREES; }

// Mean and sample standard deviation of the values that are numbers.
void mean_sd(const std::vector<double>& values, double* mean, double* sd) {
  // NaN entries count neither in the sums nor in n: 98, NaN, 100, 102 gives mean 100 and sd sqrt(8
  // / 2) = 2.
  double sum = 0.0;
  std::size_t n = 0;
  for (double v : values)
    if (!std::isnan(v)) sum += v, ++n;
  *mean = n > 0 ? sum / static_cast<double>(n) : NaN;
  if (n < 2) {
    *sd = NaN;
    return;
  }
  double squares = 0.0;
  for (double v : values)
    if (!std::isnan(v)) squares += (v - *mean) * (v - *mean);
  *sd = std::sqrt(squares / static_cast<double>(n - 1));
}

// The windows and origins of one run of carbons [begin, end).
void add_run(const HelixCarbon* carbons, std::size_t begin, std::size_t end, int run,
             HelixGeometry* g) {
  const std::size_t n = end - begin;
  // Bisector at each carbon but the run's ends.
  std::vector<std::array<double, 4>> bisector(n);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    NRVect3 p, q, r, before, after;
    load(p, carbons[begin + i - 1].xyz);
    load(q, carbons[begin + i].xyz);
    load(r, carbons[begin + i + 1].xyz);
    VectSub_1is2minus3(before, p, q);
    VectSub_1is2minus3(after, r, q);
    VectTranslate_1by2(before, after);
    std::copy(before, before + 4, bisector[i].begin());
  }
  // The windows of earlier runs are already in the list; this marks where this run's begin, so
  // that bends never pair windows across a chain break.
  const std::size_t first_window = g->windows.size();
  for (std::size_t i = 0; i + 3 < n; ++i) {
    HelixWindow w;
    w.first = carbons[begin + i].residue;
    w.run = run;
    w.carbon = static_cast<int>(begin + i);
    w.bend = NaN;
    const double* a = bisector[i + 1].data();
    const double* b = bisector[i + 2].data();
    NRVect3 cross;
    NR_cross_1eq2x3(cross, a, b);
    const double la = NR_length(a), lb = NR_length(b), lc = NR_length(cross);
    // Written as a negation so that NaN lengths fail too. A zero cross product also covers
    // bisectors that are parallel or opposite, so below the cosine is away from 1 and neither the
    // twist nor the radius's divisor is zero.
    if (!(la > 0.0 && lb > 0.0 && lc > 0.0) || !std::isfinite(lc)) {
      w.twist = w.rise = w.turn_residues = w.radius = NaN;
      set_nan(w.axis);
      set_nan(w.origin);
    } else {
      NRVect3 axis = {0.0, cross[1] / lc, cross[2] / lc, cross[3] / lc};
      // For example |a| = |b| = 5.4 at a twist of 100 degrees: the cosine is -0.174, so there are
      // 360 / 100 = 3.6 residues per turn and the radius is 5.4 / (2 * 1.174) = 2.3.
      const double cosine = NR_dotprod(a, b) / (la * lb);
      w.twist = angle_degrees(cosine);
      w.turn_residues = 360.0 / w.twist;
      w.radius = std::sqrt(la * lb) / (2.0 * (1.0 - cosine));
      NRVect3 p2, p3, step;
      load(p2, carbons[begin + i + 1].xyz);
      load(p3, carbons[begin + i + 2].xyz);
      VectSub_1is2minus3(step, p3, p2);
      w.rise = std::fabs(NR_dotprod(step, axis));
      store(axis, w.axis);
      for (int k = 0; k < 3; ++k) w.origin[k] = p2[k + 1] + w.radius * a[k + 1] / la;
    }
    g->windows.push_back(w);
    // An origin is added even when it is NaN, which keeps n - 2 origins per run; fit_axis passes
    // over such entries.
    g->origins.push_back({carbons[begin + i + 1].residue, {w.origin[0], w.origin[1], w.origin[2]}});
  }
  // The run's last origin, at its last carbon but one, from the last window.
  if (n >= 4) {
    // With n >= 4 the loop above added at least one window, so back() belongs to this run. Its
    // second bisector is the one at n - 2, and a radius that is a number guarantees that lb is
    // above zero.
    const HelixWindow& last = g->windows.back();
    const double* b = bisector[n - 2].data();
    const double lb = NR_length(b);
    HelixOrigin o{carbons[end - 2].residue, {NaN, NaN, NaN}};
    if (!std::isnan(last.radius))
      for (int k = 0; k < 3; ++k) o.xyz[k] = carbons[end - 2].xyz[k] + last.radius * b[k + 1] / lb;
    g->origins.push_back(o);
  }
  // This run's windows are the last in the list, so the list's end is also the run's end. Seven
  // carbons give four windows and hence one bend, between the first and the fourth.
  for (std::size_t k = first_window; k + 3 < g->windows.size(); ++k) {
    HelixWindow& w = g->windows[k];
    const HelixWindow& on = g->windows[k + 3];
    if (std::isnan(w.twist) || std::isnan(on.twist)) continue;
    NRVect3 u, v;
    load(u, w.axis);
    load(v, on.axis);
    w.bend = angle_degrees(NR_dotprod(u, v));
  }
}

// The principal axis of the origins that are numbers, in double precision:
// the single-precision eigenvector of the largest eigenvalue, refined by
// power iteration on the covariance matrix. False when the origins do not
// spread.
bool fit_axis(const std::vector<HelixOrigin>& origins, NRVect3 centroid, NRVect3 axis) {
  int n = 0;
  for (const HelixOrigin& o : origins)
    if (!std::isnan(o.xyz[0])) ++n;
  if (n < 2) return false;
  // Replays the same points for each calculation that needs them. It must skip exactly the origins
  // left out of n, or the mean and the covariance would be divided by the wrong count.
  auto each = [&](auto&& visit) {
    for (const HelixOrigin& o : origins)
      if (!std::isnan(o.xyz[0])) visit(o.xyz[0], o.xyz[1], o.xyz[2]);
  };
  NR_MeanOfPoints(centroid, n, each);
  NRArray<double**> C(1, 3, 1, 3), V(1, 3, 1, 3);
  NR_CovarMat33OfPoints(C.get(), centroid, n, each);
  NRVect3 values;
  DiagMatrix33(C, values, V);
  const int k = LargestElementIndex(values, 3);
  // No positive eigenvalue means that the origins coincide and define no direction.
  if (!(values[k] > 0.0)) return false;
  // The eigenvectors are the columns of V, so the second index picks the one with the largest
  // eigenvalue.
  NRVect3 v = {0.0, V[1][k], V[2][k], V[3][k]};
  NR_Normalize(v);
  // Each multiplication by C strengthens the component along the largest eigenvalue. A covariance
  // matrix has no negative eigenvalues, so the vector does not flip sign between steps and the
  // change can shrink to nothing. After 100 steps the current vector is taken as it is.
  for (int step = 0; step < 100; ++step) {
    NRVect3 w;
    VectRotate_1is2times3(w, C, v);
    const double length = NR_length(w);
    if (!(length > 0.0)) return false;
    for (int i = 1; i <= 3; ++i) w[i] /= length;
    NRVect3 change;
    VectSub_1is2minus3(change, w, v);
    CopyNRVect3_1to2(w, v);
    if (NR_length(change) < 1e-15) break;
  }
  // The sign of the result is arbitrary here; helix_geometry_of_carbons turns it from N to C.
  CopyNRVect3_1to2(v, axis);
  return true;
}

// The point of the line (centroid, unit axis) level with p.
void project(const NRVect3 centroid, const NRVect3 axis, const double p[3], double out[3]) {
  NRVect3 q, offset;
  load(q, p);
  VectSub_1is2minus3(offset, q, centroid);
  const double along = NR_dotprod(offset, axis);
  for (int k = 0; k < 3; ++k) out[k] = centroid[k + 1] + along * axis[k + 1];
}

}  // namespace

HelixGeometry helix_geometry_of_carbons(const HelixCarbon* carbons, std::size_t count) {
  HelixGeometry g;
  g.carbons = static_cast<int>(count);
  std::size_t begin = 0;
  // The loop goes one past the last carbon so that the final run is closed as well; that case is
  // settled first, so carbons[count] is never read.
  for (std::size_t i = 1; i <= count; ++i) {
    bool broken = i == count;
    if (!broken) {
      NRVect3 p, q, d;
      load(p, carbons[i - 1].xyz);
      load(q, carbons[i].xyz);
      VectSub_1is2minus3(d, q, p);
      // The negated comparison makes a NaN distance a break too.
      broken = !(NR_length(d) <= HELIX_BREAK_DISTANCE);
    }
    if (!broken) continue;
    // Shorter runs give no windows and take no run index. Runs of 5, 3 and 5 carbons become run 0,
    // nothing, and run 1.
    if (i - begin >= 4) add_run(carbons, begin, i, g.runs++, &g);
    begin = i;
  }

  std::vector<double> twist, rise, turn, radius, bend;
  for (const HelixWindow& w : g.windows) {
    twist.push_back(w.twist);
    rise.push_back(w.rise);
    turn.push_back(w.turn_residues);
    radius.push_back(w.radius);
    bend.push_back(w.bend);
  }
  mean_sd(twist, &g.twist_mean, &g.twist_sd);
  mean_sd(rise, &g.rise_mean, &g.rise_sd);
  mean_sd(turn, &g.turn_residues_mean, &g.turn_residues_sd);
  mean_sd(radius, &g.radius_mean, &g.radius_sd);
  double unused;
  mean_sd(bend, &g.bend_mean, &unused);
  g.bend_max = NaN;
  for (const HelixWindow& w : g.windows) {
    // The flag lets the first defined bend in, since a comparison with the initial NaN would be
    // false. The strict comparison keeps the earliest of equal bends.
    if (std::isnan(w.bend) || (g.has_bend_max && !(w.bend > g.bend_max))) continue;
    g.bend_max = w.bend;
    // A bend joins the windows starting at carbons c and c + 3, which share just carbon c + 3.
    // That carbon exists because a defined bend needs the later window.
    g.bend_max_at = carbons[w.carbon + 3].residue;
    g.has_bend_max = true;
  }

  set_nan(g.axis);
  set_nan(g.n_tip);
  set_nan(g.c_tip);
  NRVect3 centroid, axis;
  // A successful fit implies at least one run of four carbons, so carbons[0] and carbons[count -
  // 1] below are valid. Otherwise the axis and tips keep their NaN.
  if (fit_axis(g.origins, centroid, axis)) {
    // From the N- to the C-terminus: along the first origin to the last.
    const HelixOrigin* first = nullptr;
    const HelixOrigin* last = nullptr;
    for (const HelixOrigin& o : g.origins) {
      if (std::isnan(o.xyz[0])) continue;
      if (first == nullptr) first = &o;
      last = &o;
    }
    NRVect3 a, b, d;
    load(a, first->xyz);
    load(b, last->xyz);
    VectSub_1is2minus3(d, b, a);
    if (NR_dotprod(d, axis) < 0.0)
      for (int k = 1; k <= 3; ++k) axis[k] = -axis[k];
    g.has_axis = true;
    store(axis, g.axis);
    // The tips come from the outermost carbons of the whole helix, even if those lie in a run too
    // short to give origins.
    project(centroid, axis, carbons[0].xyz, g.n_tip);
    project(centroid, axis, carbons[count - 1].xyz, g.c_tip);
  }
  return g;
}

std::vector<HelixCarbon> helix_carbons(const StructureFile* file, ResidueId first, ResidueId last,
                                       const RangeIndex* index) {
  std::vector<HelixCarbon> carbons;
  if (file == nullptr || file->atoms == nullptr) return carbons;
  // Both ways of finding records go through this one filter, so an index changes the cost and not
  // the rules.
  auto take = [&](const PdbAtom* atom) {
    if (!residue_in_range(atom, first, last) || !takes_part(atom) || !is_axis_atom(atom, AxisAtoms::CA))
      return;
    const ResidueId residue{first.chain, atom->residue_number, atom->insertion};
    // Only the carbon taken last is compared, so repeats are dropped when no other residue's
    // carbon was taken in between.
    if (!carbons.empty() && compare_residues(carbons.back().residue.number, carbons.back().residue.insertion,
                                             residue.number, residue.insertion) == 0)
      return;
    carbons.push_back({residue, {atom->x, atom->y, atom->z}});
  };
  if (index != nullptr) {
    for (const PdbAtom* atom : index->records(first, last)) take(atom);
  } else {
    for (int i = 0; i < file->atom_count; ++i) take(file->atoms[i]);
  }
  return carbons;
}

HelixGeometry helix_geometry(const StructureFile* file, ResidueId first, ResidueId last,
                             const RangeIndex* index) {
  const std::vector<HelixCarbon> carbons = helix_carbons(file, first, last, index);
  return helix_geometry_of_carbons(carbons.data(), carbons.size());
}

HelixPairGeometry helix_pair_geometry(const double n_a[3], const double c_a[3], const double n_b[3],
                                      const double c_b[3]) {
  NRVect3 p, q, d1, d2, r, end;
  load(p, n_a);
  load(q, n_b);
  load(end, c_a);
  VectSub_1is2minus3(d1, end, p);
  load(end, c_b);
  VectSub_1is2minus3(d2, end, q);
  VectSub_1is2minus3(r, p, q);
  HelixPairGeometry out{NaN, NaN, NaN};

  // Segments p + s d1 and q + t d2, s and t from 0 to 1.
  const double a = NR_dotprod(d1, d1), e = NR_dotprod(d2, d2), f = NR_dotprod(d2, r);
  double s = 0.0, t = 0.0;
  if (a > 0.0 || e > 0.0) {
    if (!(a > 0.0)) {
      t = std::clamp(f / e, 0.0, 1.0);
    } else {
      const double c = NR_dotprod(d1, r);
      if (!(e > 0.0)) {
        s = std::clamp(-c / a, 0.0, 1.0);
      } else {
        const double b = NR_dotprod(d1, d2);
        const double denominator = a * e - b * b;
        // Parallel segments: any s will do before t is clamped.
        s = denominator > 1e-12 * a * e ? std::clamp((b * f - c * e) / denominator, 0.0, 1.0) : 0.0;
        // The best t for the chosen s. If it falls outside the segment, t is moved to that end and
        // s is solved again for the fixed point, since the earlier s was best only for the
        // unclamped t.
        t = (b * s + f) / e;
        if (t < 0.0) {
          t = 0.0;
          s = std::clamp(-c / a, 0.0, 1.0);
        } else if (t > 1.0) {
          t = 1.0;
          s = std::clamp((b - c) / a, 0.0, 1.0);
        }
      }
    }
  }
  NRVect3 gap;
  for (int k = 1; k <= 3; ++k) gap[k] = (p[k] + s * d1[k]) - (q[k] + t * d2[k]);
  out.segment_distance = NR_length(gap);

  // Lines: along their common normal, or (parallel lines, or a line that is
  // a point) the distance of a point of one from the other.
  NRVect3 normal;
  NR_cross_1eq2x3(normal, d1, d2);
  const double ln = NR_length(normal);
  const double l1 = std::sqrt(a), l2 = std::sqrt(e);
  // ln / (l1 * l2) is the sine of the angle between the lines, so the threshold does not depend on
  // how long the helices are. Below it the normal is too short to give a reliable direction.
  if (ln > 1e-12 * l1 * l2) {
    out.line_distance = std::fabs(NR_dotprod(r, normal)) / ln;
  } else if (l1 > 0.0 || l2 > 0.0) {
    NRVect3 off;
    // The length of r x d divided by that of d is the part of r perpendicular to the line. The
    // direction must come from an axis with length, hence the choice.
    NR_cross_1eq2x3(off, r, l1 > 0.0 ? d1 : d2);
    out.line_distance = NR_length(off) / (l1 > 0.0 ? l1 : l2);
  } else {
    out.line_distance = NR_length(r);
  }

  if (l1 > 0.0 && l2 > 0.0) {
    // The torsion sign: the normal u x v against the way from A to B (-r).
    const double sine = ln / (l1 * l2);
    const double cosine = NR_dotprod(d1, d2) / (l1 * l2);
    // atan2 keeps its precision near 0 and 180 degrees, where acos loses it. The sine is not
    // negative, so the sign comes from the next line alone. Swapping the helices reverses both r
    // and the normal, which leaves their product and the angle unchanged.
    const double angle = std::atan2(sine, cosine) * DEGREES;
    out.crossing_angle = NR_dotprod(r, normal) > 0.0 ? -angle : angle;
  }
  return out;
}

double axis_tilt(const double direction[3], const double reference[3]) {
  NRVect3 u, v;
  load(u, direction);
  load(v, reference);
  const double lu = NR_length(u), lv = NR_length(v);
  if (!(lu > 0.0 && lv > 0.0) || !std::isfinite(lu) || !std::isfinite(lv)) return NaN;
  // A line has no sense of direction, so the absolute value folds the angle into 0 to 90: a cosine
  // of -0.5 gives 60 degrees, not 120.
  return angle_degrees(std::fabs(NR_dotprod(u, v)) / (lu * lv));
}

std::vector<int> helix_contacts(const StructureFile* file, const ResidueId* firsts,
                                const ResidueId* lasts, std::size_t count, double cutoff) {
  std::vector<int> table(count * count, 0);
  if (file == nullptr || file->atoms == nullptr || count < 2) return table;
  // Every atom of every helix, with its helix and its residue (number and
  // insertion code).
  // One pass over the atoms: the helices sorted by chain and first
  // residue, with the latest last residue among the helices up to each, so
  // that the helices holding an atom are found by a binary search and a
  // short walk back (ranges may overlap).
  std::vector<std::size_t> order(count);
  for (std::size_t h = 0; h < count; ++h) order[h] = h;
  // Chains are compared as unsigned char because the sign of plain char depends on the platform.
  // The binary search below must use this same order.
  auto before = [&](std::size_t a, std::size_t b) {
    if (firsts[a].chain != firsts[b].chain)
      return static_cast<unsigned char>(firsts[a].chain) < static_cast<unsigned char>(firsts[b].chain);
    return compare_residues(firsts[a].number, firsts[a].insertion, firsts[b].number,
                            firsts[b].insertion) < 0;
  };
  std::sort(order.begin(), order.end(), before);
  std::vector<std::size_t> latest(count);  // index into order of the latest last so far in a chain
  // For ranges 1-50, 10-20 and 30-40 of one chain, latest is 0 at all three places. An atom of
  // residue 45 is therefore still traced back to 1-50, although the two nearer ranges end before
  // it.
  for (std::size_t k = 0; k < count; ++k) {
    latest[k] = k;
    if (k > 0 && firsts[order[k - 1]].chain == firsts[order[k]].chain) {
      const ResidueId& a = lasts[order[latest[k - 1]]];
      const ResidueId& b = lasts[order[k]];
      if (compare_residues(a.number, a.insertion, b.number, b.insertion) > 0) latest[k] = latest[k - 1];
    }
  }
  std::vector<double> xyz;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> owner;
  for (int i = 0; i < file->atom_count; ++i) {
    const PdbAtom* atom = file->atoms[i];
    if (!takes_part(atom)) continue;
    const char chain = chain_as_read(atom);
    // Past the helices of the chain whose first residue is not after the atom's.
    std::size_t end = std::upper_bound(order.begin(), order.end(), atom, [&](const PdbAtom* a, std::size_t h) {
                        const char c = firsts[h].chain;
                        if (chain != c) return static_cast<unsigned char>(chain) < static_cast<unsigned char>(c);
                        return compare_residues(a->residue_number, a->insertion, firsts[h].number,
                                                firsts[h].insertion) < 0;
                      }) - order.begin();
    // The residue number takes the bits above the low eight, and the insertion code those eight:
    // 27 with code A gives 27 * 256 + 65 = 6977. The step through uint32 stops a negative number
    // from spreading its sign into the upper bits. The key serves to tell residues apart, not to
    // order them by number.
    const std::uint64_t residue =
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(atom->residue_number)) << 8 |
        static_cast<unsigned char>(atom->insertion);
    for (std::size_t k = end; k-- > 0;) {
      const std::size_t h = order[k];
      if (firsts[h].chain != chain) break;
      const ResidueId& reach = lasts[order[latest[k]]];
      // Here no earlier helix of the chain reaches the atom either, so the walk ends. A helix that
      // merely misses the atom itself is skipped instead, because one further back may still hold
      // it.
      if (compare_residues(reach.number, reach.insertion, atom->residue_number, atom->insertion) < 0) break;
      if (!residue_in_range(atom, firsts[h], lasts[h])) continue;
      // An atom is entered once for each helix that holds it. Entry i of owner describes the three
      // coordinates from xyz[3 * i], so both lists must grow together.
      xyz.insert(xyz.end(), {atom->x, atom->y, atom->z});
      owner.push_back({h, residue});
    }
  }
  // Residue pairs (helix, residue, helix, residue), the lower helix first.
  std::vector<std::array<std::uint64_t, 4>> pairs;
  const NeighbourSearch search(xyz.data(), owner.size(), cutoff);
  search.for_each_pair([&](std::size_t i, std::size_t j, double) {
    auto a = owner[i], b = owner[j];
    if (a.first == b.first) return;
    // With the lower helix first, a residue pair has one form whichever atom the search names
    // first, and only the upper triangle of the table is filled.
    if (a.first > b.first) std::swap(a, b);
    pairs.push_back({a.first, a.second, b.first, b.second});
  });
  // Many atom pairs can join the same two residues. Sorting puts equal entries side by side, which
  // unique needs in order to reduce each residue pair to one count.
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  for (const auto& p : pairs) ++table[p[0] * count + p[2]];
  return table;
}

std::vector<HelixPair> helix_pairs(const StructureFile* file, const ResidueId* firsts,
                                   const ResidueId* lasts, const HelixAxis* axes, std::size_t count,
                                   double cutoff) {
  // The table is computed once for all pairs; with three helices, pair (1, 2) reads entry 1 * 3 +
  // 2 = 5.
  const std::vector<int> contacts = helix_contacts(file, firsts, lasts, count, cutoff);
  std::vector<HelixPair> pairs;
  for (std::size_t a = 0; a < count; ++a)
    for (std::size_t b = a + 1; b < count; ++b)
      pairs.push_back({a, b,
                       helix_pair_geometry(axes[a].n_tip, axes[a].c_tip, axes[b].n_tip, axes[b].c_tip),
                       contacts[a * count + b]});
  return pairs;
}

}  // namespace quillax
