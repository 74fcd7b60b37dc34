// Neighbour cubes: a process-wide grid of 30 x 30 x 30 cubes over the atoms of
// one or more structures, for finding the atoms in contact with an atom.
//
// Calling order: setup_file_records (whenever distance_check is not above 0,
// so that the enlarged radii exist), then setup_neibouring_cube for one file,
// or setup_minmax_xyzr (reset 1 for the first file, 0 for the others),
// in_setup_neibouring_cube for the first file and add_file_to_neibouring_cube
// for the others; then any number of searches. The grid borrows the atoms:
// rebuild it before any stored structure is released or its atoms move.
//
// The lists are the grid: n_cube and every atom's cube_next, which a caller
// may edit between searches. A search answers what the lists hold when it
// runs, as a walk of the 27 cubes' lists would, after any edit that keeps
// every atom in the cube its coordinates belong to (the cube put_atom_in_cube
// chooses) or puts it at a cube's head: taking atoms out of a list, emptying
// cubes, pushing atoms on heads, relinking a cube's atoms. For speed it reads
// a table of the cubes made when the grid was built, and uses the table's
// answer only after checking that every cube it reads still has the table's
// head and links; otherwise it walks the lists, and the table is made again
// from the lists once enough searches have walked them. With a fixed distance
// a cube that lies wholly beyond it is not read (its head is still checked),
// so an atom linked behind the head of a cube its coordinates do not belong
// to may be missed. The distances are those of the coordinates the atoms had
// when the grid (or that table) was made, so the grid is built again after
// atoms move.
//
// A search finds every contact only when the contact distance (distance_check,
// or the sum of two enlarged radii) is not above the cube edges, since it looks
// no further than the cubes next to the atom's own.
#pragma once

#include "structure/read_residue.hpp"
#include "structure/records.hpp"

namespace quillax {

// Cubes along each axis.
constexpr int CUBE_SIDE = 30;
// Neighbours a search collects without allocating; more are still delivered.
constexpr int MAX_NEIBOURS = 1000;
// Reset values of the box and radius extremes.
constexpr double MINMAX_RESET_MIN = 999999.0;
constexpr double MINMAX_RESET_MAX = -999999.0;

// Head (atom stored last) of each cube's list; the others follow through
// PdbAtom::cube_next, newest first.
extern PdbAtom* n_cube[CUBE_SIDE][CUBE_SIDE][CUBE_SIDE];
// Edge length of a cube along x, y and z.
extern double cube_edges[3];
// Bounding box of the measured atoms; the grid's origin is the three minima.
extern double minimum_x, maximum_x, minimum_y, maximum_y, minimum_z, maximum_z;
// Smallest and largest enlarged radius written into the dictionary.
extern double minimum_r, maximum_r;

// Receives the atom, its neighbours and their number. The array belongs to
// the search and is valid only during the call.
using NeibourCallback = int (*)(PdbAtom* atom, PdbAtom** neibours, int count);

// Writes vdw_radius + probe (and its square) into every named atom
// definition of the dictionary; the file is not used.
void setup_file_records(StructureFile* file, double probe, int reset);
void setup_atom_definition(AtomDef* def, double* probe);

// Extends the bounding box over the file's atoms that are not ignored.
void setup_minmax_xyzr(StructureFile* file, int reset);
// Record visitor: extends the box by one atom unless it is ignored.
void check_min_max_xyz(PdbAtom* atom, void* unused, int index);

// Measures the file and builds the grid for it alone.
void setup_neibouring_cube(StructureFile* file, double edge);
// Empties the grid, fixes the edges from the current box (each at least a
// thirtieth of the extent plus 0.1) and stores the file's atoms.
void in_setup_neibouring_cube(StructureFile* file, double edge);
// Stores the file's atoms that are not ignored in the current grid.
void add_file_to_neibouring_cube(StructureFile* file);
// Stores one atom unless it is ignored. An atom outside the box the grid was
// built for (or with a coordinate that is not a number) goes to the nearest
// cube at the grid's faces along each axis where it lies outside.
void put_atom_in_cube(PdbAtom* atom, double* edges, int index);

// Cube index of a coordinate along one axis: floor((coordinate - minimum) /
// edge) clamped to 0..CUBE_SIDE-1; 0 for a coordinate that is not a number
// or an edge that is not positive.
int cube_index(double coordinate, double minimum, double edge);

// Collects the neighbours of the atom and gives the callback's result.
// Modes: -1 every atom qualifies; -2 atoms that are not ignored; -3 atoms that
// are ignored or unselected; any other value atoms that are neither. When the
// atom does not qualify the callback is not called and the result is 0.
// Neighbours come by cube (x outermost, z innermost, each ascending), newest
// stored first within a cube; the atom itself is never among them. Up to
// MAX_NEIBOURS are kept in a fixed buffer; beyond that the search moves them
// to the heap, so that none is dropped.
int call_with_neibours(PdbAtom* atom, NeibourCallback callback, int mode);
// call_with_neibours with mode -1.
int always_call_with_neibours(PdbAtom* atom, NeibourCallback callback);

}  // namespace quillax
