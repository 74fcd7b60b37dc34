// The shape of a helix from its alpha carbons (the HELANAL method of
// Bansal, Kumar and Velavan, 2000), and the geometry of pairs of helices:
// crossing angle, distances of their axes, residues in contact, and the
// tilt of an axis against a reference direction.
//
// Local geometry. The alpha carbons of a helix, in file order, one per
// residue, form unbroken runs: two consecutive carbons farther apart than
// HELIX_BREAK_DISTANCE mark a chain break. Every window of four
// consecutive carbons p1..p4 of a run gives, with the bisectors
// a = (p1 - p2) + (p3 - p2) at p2 and b = (p2 - p3) + (p4 - p3) at p3:
//   axis          the unit vector along a x b (the local helix axis);
//   twist         the angle between a and b, in degrees;
//   turn_residues 360 / twist, the residues per turn;
//   rise          |(p3 - p2) . axis|, in angstroms (positive for either hand);
//   radius        sqrt(|a| |b|) / (2 (1 - cos twist)), in angstroms;
//   origin        p2 + radius a / |a|, the point of the axis level with p2.
// A run of n carbons has n - 3 windows and n - 2 origins: one for each of
// its carbons but the first and the last, the last of them
// p3 + radius b / |b| of the run's last window. The bend of a window is
// the angle between its axis and that of the window three on in the same
// run, in degrees. A window whose carbons are collinear or coincident has
// no axis: its values are not numbers (NaN), and so are the bends that
// need it; it is left out of the means.
//
// The helix's global axis is the line of best fit through all its origins
// (their principal axis, through their centroid), pointing from the N- to
// the C-terminus; its tips are the points of that line level with the
// first and the last carbon of the helix.
#pragma once
#pragma GCC visibility push(default)

#include <cstddef>
#include <vector>

#include "helix_axis.hpp"

namespace quillax {

// Consecutive alpha carbons farther apart than this (in angstroms) belong
// to different runs: the chain is broken between them.
constexpr double HELIX_BREAK_DISTANCE = 4.2;

// One alpha carbon of a helix.
struct HelixCarbon {
  ResidueId residue;
  double xyz[3];
};

// One window of four consecutive alpha carbons of a run.
struct HelixWindow {
  ResidueId first;  // residue of the window's first carbon
  int run;          // index of the run among the helix's runs of four or more carbons
  int carbon;       // index of the window's first carbon among the helix's carbons
  double twist;
  double rise;
  double turn_residues;
  double radius;
  double axis[3];
  double origin[3];  // at the window's second carbon
  double bend;       // NaN where the run has no window three on
};

// One local origin: the point of the axis level with a carbon.
struct HelixOrigin {
  ResidueId residue;
  double xyz[3];
};

// The geometry of one helix. Means and standard deviations are over the
// windows that have an axis (bends: over the bends that are defined); a
// standard deviation is that of a sample (divisor n - 1). Undefined values
// are NaN: all of them when the helix has no run of four carbons, the
// standard deviations with fewer than two values, the bends with fewer
// than seven carbons in every run.
struct HelixGeometry {
  int carbons = 0;  // alpha carbons taken
  int runs = 0;     // runs of four or more carbons
  std::vector<HelixWindow> windows;
  std::vector<HelixOrigin> origins;
  double twist_mean, twist_sd;
  double rise_mean, rise_sd;
  double turn_residues_mean, turn_residues_sd;
  double radius_mean, radius_sd;
  double bend_mean;
  double bend_max;       // the largest bend
  ResidueId bend_max_at; // the residue at the middle of the largest bend: the window's fourth carbon
  bool has_bend_max = false;
  bool has_axis = false;  // false: fewer than two distinct origins
  double axis[3];         // unit, N to C
  double n_tip[3];
  double c_tip[3];
};

// The geometry of carbons given in helix order (at most one per residue).
HelixGeometry helix_geometry_of_carbons(const HelixCarbon* carbons, std::size_t count);

// The alpha carbons of a range of a structure (the atoms that
// is_axis_atom takes as CA, with the range rule and the selection rule of
// helix_axis), in file order, the first of each residue.
// An index of the structure finds them without a pass over all records.
std::vector<HelixCarbon> helix_carbons(const StructureFile* file, ResidueId first, ResidueId last,
                                       const RangeIndex* index = nullptr);

// The geometry of the range's alpha carbons.
HelixGeometry helix_geometry(const StructureFile* file, ResidueId first, ResidueId last,
                             const RangeIndex* index = nullptr);

// Two helix axes, each given by its tips (N then C). The crossing angle is
// the dihedral angle between the two directions (N to C) about the line of
// their closest approach, taken as a torsion angle from a point ahead on
// axis A through the closest points on A and on B to a point ahead on B:
// looking from A to B along that line, the angle by which A's direction
// turns clockwise onto B's, from -180 to 180 degrees. It does not depend on
// which helix is A. Parallel axes give 0 and antiparallel ones 180
// exactly; axes whose lines meet give the angle between them (0 to 180).
// segment_distance is the least distance between the two segments from tip
// to tip, line_distance that between the two infinite lines (for parallel
// lines, the distance of one from the other). An axis whose tips coincide
// has no direction: the angle is NaN and its line is the point.
struct HelixPairGeometry {
  double crossing_angle;
  double segment_distance;
  double line_distance;
};
HelixPairGeometry helix_pair_geometry(const double n_a[3], const double c_a[3], const double n_b[3],
                                      const double c_b[3]);

// The angle in degrees, 0 to 90, between the line of direction and that of
// reference; NaN when either vector is zero or not finite.
double axis_tilt(const double direction[3], const double reference[3]);

// Residue pairs in contact between helices of one structure: two residues
// of different helices are in contact when any atom of the one lies closer
// than cutoff to any atom of the other. The atoms of a helix are the atom
// records of its range that take part in calculations (helix_axis's rule);
// the close atoms are found by a NeighbourSearch sized by the cut-off, not
// by comparing every pair. Gives, for helices i < j, the count of pairs at
// [i * count + j] of a count x count table (the rest 0). A cut-off that is
// not a positive finite number throws std::invalid_argument.
std::vector<int> helix_contacts(const StructureFile* file, const ResidueId* firsts,
                                const ResidueId* lasts, std::size_t count, double cutoff = 4.0);

// Every pair of helices i < j of one structure, in the order (0, 1),
// (0, 2), ..., (1, 2), ...: the geometry of their axes (given, one per
// helix, such as helix_axis gives them) and their residue contacts.
struct HelixPair {
  std::size_t a;
  std::size_t b;
  HelixPairGeometry geometry;
  int contacts;
};
std::vector<HelixPair> helix_pairs(const StructureFile* file, const ResidueId* firsts,
                                   const ResidueId* lasts, const HelixAxis* axes, std::size_t count,
                                   double cutoff = 4.0);

}  // namespace quillax

#pragma GCC visibility pop
