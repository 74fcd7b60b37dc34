// The extension quillax._quillax: the library's calls as the package quillax
// uses them. The public names, documentation and argument handling are in
// quillax/__init__.py.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/version.hpp"
#include "helix_geometry_calls.hpp"
#include "library_call.hpp"
#include "model_reader.hpp"
#include "structure_handle.hpp"

namespace py = pybind11;
using quillax::python::ModelReader;
using quillax::python::StructureHandle;

// Builds the Python module: the library is set up first, then the handle and reader classes and
// the free functions are registered. The set-up leads because it creates the Error exception and
// installs the throwing exit routine on which the bound calls depend. Work on a structure goes
// through a StructureHandle, either as its own method or, for helix_geometry and helix_pairs, as a
// function that takes the handle as an argument.
PYBIND11_MODULE(_quillax, m) {
  m.doc() = "The Quillax library's calls for the package quillax.";
  m.attr("__version__") = QUILLAX_VERSION_STRING;
  quillax::python::initialize_library(m);

  // No constructor is bound, so Python obtains handles only from read and from ModelReader.next.
  py::class_<StructureHandle>(m, "StructureHandle",
                              "One structure read by the library, which it owns.")
      .def_property_readonly("atom_count", &StructureHandle::atom_count)
      .def_property_readonly("model", &StructureHandle::model)
      .def_property_readonly("residue_count", &StructureHandle::residue_count)
      .def_property_readonly("path", &StructureHandle::path)
      .def_property_readonly("header", &StructureHandle::header)
      .def_property_readonly("model_number", &StructureHandle::model_number)
      .def_property_readonly("cell", &StructureHandle::cell)
      .def_property_readonly("space_group", &StructureHandle::space_group)
      .def("column", &StructureHandle::column, py::arg("name"))
      .def("set_coords", &StructureHandle::set_coords, py::arg("coords"))
      .def("residue_table", &StructureHandle::residue_table)
      .def("write_pdb", &StructureHandle::write_pdb, py::arg("path"), py::arg("path_object"))
      .def("write", &StructureHandle::write, py::arg("path"), py::arg("path_object"), py::arg("keep"))
      .def("contacts", &StructureHandle::contacts, py::arg("cutoff"))
      .def("helix_rows", &StructureHandle::helix_rows, py::arg("failures"), py::arg("hydrogens"),
           py::arg("atoms"), py::arg("source"), py::arg("min_residues"))
      .def("secondary_states", &StructureHandle::secondary_states)
      .def("range_axis", &StructureHandle::range_axis, py::arg("chain"), py::arg("first_number"),
           py::arg("first_insertion"), py::arg("last_number"), py::arg("last_insertion"),
           py::arg("hydrogens"), py::arg("atoms"))
      .def("selection_row", &StructureHandle::selection_row, py::arg("whole"), py::arg("chain"),
           py::arg("first_number"), py::arg("first_insertion"), py::arg("last_number"),
           py::arg("last_insertion"))
      .def_property_readonly("model_label", &StructureHandle::model_label);

  // read gives a pointer made with new; take_ownership lets the Python object delete it, which
  // returns the records to the library. path is the text that is opened, path_object the caller's
  // own object for error messages.
  m.def("read", &StructureHandle::read, py::arg("path"), py::arg("path_object"), py::arg("model"),
        py::arg("keep_hydrogens"), py::return_value_policy::take_ownership);
  py::class_<ModelReader>(m, "ModelReader", "The models of one file, read in one pass.")
      .def(py::init<const std::string&, py::object, bool>(), py::arg("path"), py::arg("path_object"),
           py::arg("keep_hydrogens"))
      .def("next", &ModelReader::next)
      .def("close", &ModelReader::close);
  m.def("count_models", &ModelReader::count, py::arg("path"), py::arg("path_object"));
  // Comes after the StructureHandle class is registered, so that the signatures pybind11 writes
  // into the docstrings show its Python name.
  quillax::python::bind_helix_geometry(m);
  // Returns the former setting, so a caller can put it back.
  m.def("set_verbose", &quillax::python::set_verbose, py::arg("on"));
  m.def("report_text", &quillax::python::report_text, py::arg("captured"), py::arg("status"));
}
