// The options of quillax-helices that choose the atoms of an axis and add
// the helix's shape, pairs of helices and a reference direction; the error
// that any option of the command line throws.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "analysis/helix_axis.hpp"

namespace quillax::helices {

// A command line that cannot be run; the message names the word.
struct UsageError {
  std::string message;
};

struct ShapeOptions {
  AxisAtoms atoms = AxisAtoms::ALL;              // --atoms
  bool geometry = false;                         // --geometry: per-helix columns
  bool local = false;                            // --local: one row per window
  bool pairs = false;                            // --pairs: one row per pair of helices
  bool in_contact = false;                       // --in-contact: pairs with contacts only
  std::optional<std::array<double, 3>> reference;  // --reference-axis: the tilt column
};

// Whether the option (its long name with the dashes) is one of these, and
// whether it takes a value.
bool is_shape_option(const std::string& name);
bool shape_option_takes_value(const std::string& name);

// Takes one of these options and its value. Throws UsageError.
void apply_shape_option(const std::string& name, const std::string& value, ShapeOptions* options);

// The options that exclude each other, once the whole command line is
// read. Throws UsageError.
void check_shape_options(const ShapeOptions& options, bool whole);

}  // namespace quillax::helices
