/*
 * Converts Python arguments into the library's residue ranges and axes, runs the geometry inside
 * library_call, and builds the Python results once that call has returned. The split matters:
 * library_call releases the GIL while it works, so no Python object may be made or touched inside,
 * and plain C++ values are carried out through captured references. Chain names are resolved
 * through the handle beforehand. Scalars that pass through number become None where they are NaN,
 * while the arrays keep the NaN.
 */
#include "helix_geometry_calls.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/helix_geometry.hpp"
#include "library_call.hpp"
#include "structure_handle.hpp"

namespace quillax::python {

namespace {

// A value of the geometry: None where it is not a number.
py::object number(double v) { return std::isnan(v) ? py::none() : py::object(py::float_(v)); }

// v is read only when defined is true, so the contents of an axis that was not computed do not
// reach Python as if they were a position.
py::object point_or_none(bool defined, const double* v) {
  if (!defined) return py::none();
  return py::make_tuple(v[0], v[1], v[2]);
}

// A blank and a NUL both mean no insertion code and give the empty string; the code 'A' gives a
// string of that one letter.
std::string insertion_text(char code) {
  return code == ' ' || code == '\0' ? std::string() : std::string(1, code);
}

// Residue numbers and insertion codes of a list of residues.
template <class T, class Residue>
py::tuple residues(const std::vector<T>& items, Residue residue) {
  py::array_t<std::int64_t> numbers(static_cast<py::ssize_t>(items.size()));
  py::list insertions;
  // Entry k of the array and entry k of the list both belong to items[k], so the two results can
  // be read side by side.
  for (std::size_t k = 0; k < items.size(); ++k) {
    const ResidueId& r = residue(items[k]);
    numbers.mutable_data()[k] = r.number;
    insertions.append(insertion_text(r.insertion));
  }
  return py::make_tuple(numbers, insertions);
}

// The windows' values as numpy arrays (NaN where undefined), the origins,
// then the helix's summary, as one dict.
py::dict geometry_dict(const HelixGeometry& g) {
  const auto n = static_cast<py::ssize_t>(g.windows.size());
  py::array_t<double> twist(n), rise(n), turn(n), radius(n), bend(n);
  // Both are n by 3 in row order, so component c of window k sits at flat index 3 * k + c: the y
  // of window 2 is element 7.
  py::array_t<double> axes({n, py::ssize_t{3}}), window_origins({n, py::ssize_t{3}});
  py::array_t<double> origins({static_cast<py::ssize_t>(g.origins.size()), py::ssize_t{3}});
  for (py::ssize_t k = 0; k < n; ++k) {
    const HelixWindow& w = g.windows[k];
    twist.mutable_data()[k] = w.twist;
    rise.mutable_data()[k] = w.rise;
    turn.mutable_data()[k] = w.turn_residues;
    radius.mutable_data()[k] = w.radius;
    bend.mutable_data()[k] = w.bend;
    for (int c = 0; c < 3; ++c) {
      axes.mutable_data()[3 * k + c] = w.axis[c];
      window_origins.mutable_data()[3 * k + c] = w.origin[c];
    }
  }
  // The origins have a loop and a size of their own, so nothing here relies on there being as many
  // origins as windows.
  for (std::size_t k = 0; k < g.origins.size(); ++k)
    for (int c = 0; c < 3; ++c) origins.mutable_data()[3 * k + c] = g.origins[k].xyz[c];
  py::dict d;
  const py::tuple first = residues(g.windows, [](const HelixWindow& w) -> const ResidueId& { return w.first; });
  d["window_first_number"] = first[0];
  d["window_first_insertion"] = first[1];
  d["twist"] = twist;
  d["rise"] = rise;
  d["turn_residues"] = turn;
  d["radius"] = radius;
  d["bend"] = bend;
  d["local_axes"] = axes;
  d["window_origins"] = window_origins;
  d["origins"] = origins;
  d["carbons"] = g.carbons;
  d["runs"] = g.runs;
  d["twist_mean"] = number(g.twist_mean);
  d["twist_sd"] = number(g.twist_sd);
  d["rise_mean"] = number(g.rise_mean);
  d["rise_sd"] = number(g.rise_sd);
  d["turn_residues_mean"] = number(g.turn_residues_mean);
  d["turn_residues_sd"] = number(g.turn_residues_sd);
  d["radius_mean"] = number(g.radius_mean);
  d["radius_sd"] = number(g.radius_sd);
  d["bend_mean"] = number(g.bend_mean);
  d["bend_max"] = number(g.bend_max);
  d["bend_max_at"] = g.has_bend_max ? py::object(py::make_tuple(g.bend_max_at.number,
                                                                insertion_text(g.bend_max_at.insertion)))
                                    : py::none();
  // The one flag has_axis governs all three entries: the axis and its two tips are either all
  // tuples or all None.
  d["axis"] = point_or_none(g.has_axis, g.axis);
  d["n_tip"] = point_or_none(g.has_axis, g.n_tip);
  d["c_tip"] = point_or_none(g.has_axis, g.c_tip);
  return d;
}

using Range = std::tuple<std::string, int, char, int, char>;  // chain, first, last
using Tips = std::tuple<double, double, double, double, double, double>;

}  // namespace

void bind_helix_geometry(py::module_& m) {
  m.def(
      "helix_geometry",
      [](const StructureHandle& handle, const std::string& chain, int first_number, char first_insertion,
         int last_number, char last_insertion) {
        // An unknown chain raises ValueError here, with the GIL still held and before the library
        // lock is taken.
        const char c = handle.chain_byte(chain);
        HelixGeometry g;
        library_call([&] {
          g = helix_geometry(handle.file(), ResidueId{c, first_number, first_insertion},
                             ResidueId{c, last_number, last_insertion});
        });
        return geometry_dict(g);
      },
      py::arg("handle"), py::arg("chain"), py::arg("first_number"), py::arg("first_insertion"),
      py::arg("last_number"), py::arg("last_insertion"));

  m.def(
      "helix_pairs",
      [](const StructureHandle& handle, const std::vector<Range>& ranges, const std::vector<Tips>& tips,
         double cutoff) {
        // The loop below indexes tips by the position of a range, so three ranges with two tips
        // would read past the end without this check.
        if (ranges.size() != tips.size()) throw py::value_error("one axis per range");
        std::vector<ResidueId> firsts, lasts;
        std::vector<HelixAxis> axes(ranges.size());
        for (std::size_t k = 0; k < ranges.size(); ++k) {
          const auto& [chain, fn, fi, ln, li] = ranges[k];
          const char c = handle.chain_byte(chain);
          firsts.push_back({c, fn, fi});
          lasts.push_back({c, ln, li});
          // The six numbers are the N tip followed by the C tip: (0, 0, 0, 0, 0, 10) gives an axis
          // from the origin to z = 10. The other members of the axis stay as the vector
          // initialised them.
          const auto& [nx, ny, nz, cx, cy, cz] = tips[k];
          axes[k].n_tip[0] = nx, axes[k].n_tip[1] = ny, axes[k].n_tip[2] = nz;
          axes[k].c_tip[0] = cx, axes[k].c_tip[1] = cy, axes[k].c_tip[2] = cz;
        }
        std::vector<HelixPair> pairs;
        library_call([&] {
          pairs = helix_pairs(handle.file(), firsts.data(), lasts.data(), axes.data(), axes.size(), cutoff);
        });
        py::list out;
        for (const HelixPair& p : pairs)
          out.append(py::make_tuple(p.a, p.b, number(p.geometry.crossing_angle),
                                    p.geometry.segment_distance, p.geometry.line_distance, p.contacts));
        return out;
      },
      py::arg("handle"), py::arg("ranges"), py::arg("tips"), py::arg("cutoff"));

  m.def(
      "axis_tilt",
      [](std::tuple<double, double, double> direction, std::tuple<double, double, double> reference) {
        const double d[3] = {std::get<0>(direction), std::get<1>(direction), std::get<2>(direction)};
        const double r[3] = {std::get<0>(reference), std::get<1>(reference), std::get<2>(reference)};
        // Unlike the two calls above, this one runs outside library_call: the GIL stays held and
        // the library lock is not taken, so axis_tilt must keep clear of the library's shared
        // state.
        return number(axis_tilt(d, r));
      },
      py::arg("direction"), py::arg("reference"));
}

}  // namespace quillax::python
