// The helix geometry calls of the extension: the shape of a helix from its
// alpha carbons, pairs of helices and the tilt of an axis.
#pragma once

#include <pybind11/pybind11.h>

namespace quillax::python {

void bind_helix_geometry(pybind11::module_& module);

}  // namespace quillax::python
