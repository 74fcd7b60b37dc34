// A structure read by the library, owned by a Python object: its per-atom
// columns as numpy arrays, its residues, writing, and the contact search.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "structure/records.hpp"

namespace quillax::python {

namespace py = pybind11;

class StructureHandle {
 public:
  // Takes ownership of the structure; hydrogens: it was read with its
  // hydrogens.
  StructureHandle(StructureFile* file, int model, bool hydrogens);
  ~StructureHandle();
  StructureHandle(const StructureHandle&) = delete;
  StructureHandle& operator=(const StructureHandle&) = delete;

  // Reads one model (counted from 1 in file order) of a file. Raises
  // OSError for a path that cannot be read, ValueError for a model the file
  // does not have, quillax.Error for a fatal report.
  static StructureHandle* read(const std::string& path, py::object path_object, int model,
                               bool keep_hydrogens);

  int atom_count() const { return count_; }
  int model() const { return model_; }
  int residue_count() const;
  const StructureFile* file() const { return file_; }
  StructureFile* file() { return file_; }
  // The atom records in file order.
  PdbAtom* const* atoms() const { return atoms_; }

  // One per-atom column by its Python name.
  py::array column(const std::string& name) const;
  void set_coords(py::array_t<double, py::array::c_style | py::array::forcecast> coords);
  // Residues in file order: name, number, insertion code, chain, start,
  // stop, hetero (a group of atom records outside the library's residues:
  // a ligand, a water).
  py::tuple residue_table() const;
  // Writes the structure as PDB or mmCIF by the name (write_entry_file);
  // keep: none, or one uint8 per atom. OSError for a system error,
  // ValueError for a name or a structure the format cannot take.
  void write(const std::string& path, py::object path_object, py::object keep) const;
  void write_pdb(const std::string& path, py::object path_object) const;
  // Pairs (i < j) of atoms closer than the cut-off: i, j, distance.
  py::tuple contacts(double cutoff);

  // Rows of the file's helix records, as quillax-helices gives them: model,
  // id, chain, first residue (name, number, insertion code), last residue,
  // then the axis (atoms, residues, N tip, C tip, length, direction). A
  // helix without a row appends (id, reason) to failures.
  // Hydrogens take part only with hydrogens set; atoms names the atoms of
  // the axes (all, backbone, ca).
  // source: "records", "assigned" (from the coordinates, helices of at
  // least min_residues) or "auto" (the records where the file has any, else
  // assigned); each row ends with its source ("record", "assigned") and
  // class name (None for none).
  py::list helix_rows(py::list failures, bool hydrogens, const std::string& atoms,
                      const std::string& source, int min_residues) const;
  // The assigned secondary structure: a one-letter state per residue of
  // residue_table (a blank for none and for residues that take no part).
  py::array secondary_states() const;
  // The axis of a residue range (atoms, residues, N tip, C tip, length,
  // direction). ValueError for an unknown chain or a range without atoms,
  // quillax.Error when the numeric layer fails.
  py::tuple range_axis(const std::string& chain, int first_number, char first_insertion,
                       int last_number, char last_insertion, bool hydrogens,
                       const std::string& atoms) const;
  // The chain byte of a chain given by its full name, or by its character
  // ("" for a blank chain). ValueError for a chain the file does not name.
  char chain_byte(const std::string& chain) const;
  // The row quillax-helices gives for --range (the chain's name, the two
  // residues) or, with whole, for --whole: chain, first residue (name,
  // number, insertion code), last residue, then the axis; hydrogens take no
  // part. A text, the command's reason, where there is no row.
  py::object selection_row(bool whole, const std::string& chain, int first_number, char first_insertion,
                           int last_number, char last_insertion) const;
  // The model's number: its MODEL number, else the model asked for.
  int model_label() const;

  py::object path() const;
  py::object header() const;
  py::object model_number() const;
  py::tuple cell() const;
  std::string space_group() const;

  // The full name of a chain byte as read.
  std::string chain_name(char file_chain) const;

 private:
  // A residue of residue_table; chain as read.
  struct ResidueRow {
    char name[4];
    int number;
    char insertion;
    char chain;
    int start;
    int stop;
    bool hetero;
  };
  // The rows of residue_table, in order of their first atom (disjoint
  // atom ranges). Runs inside a library call.
  std::vector<ResidueRow> residue_rows() const;

  StructureFile* file_;
  int model_;
  bool hydrogens_;
  // The structure's record list: atom records only, as the reader gives them
  // without READ_KEEP_OTHER_RECORDS.
  PdbAtom* const* atoms_;
  int count_;
};

}  // namespace quillax::python
