/*
 * Recognises, stores and checks the options that decide what the rows are made of. is_shape_option
 * and shape_option_takes_value sort the words, apply_shape_option puts one option into
 * ShapeOptions, and check_shape_options tests the combination once the command line is complete.
 * Bad input leaves as a thrown UsageError.
 */
#include "tool/helices/shape_options.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace quillax::helices {

namespace {

[[noreturn]] void usage_error(const std::string& message) { throw UsageError{message}; }

// Three comma-separated finite numbers, not all zero.
std::array<double, 3> parse_direction(const std::string& text) {
  std::array<double, 3> v{};
  std::size_t at = 0;
  bool ok = true;
  for (int k = 0; k < 3 && ok; ++k) {
    // The third part runs to the end of the text, so in 1,2,3,4 it is "3,4" and parsing stops at
    // its comma; 1,2 fails for want of a second comma.
    const std::size_t end = k < 2 ? text.find(',', at) : text.size();
    if (end == std::string::npos) {
      ok = false;
      break;
    }
    const std::string part = text.substr(at, end - at);
    char* stop = nullptr;
    errno = 0;
    // strtod would skip a leading space, so that is refused first; stop then stays null and the
    // test below fails.
    v[k] = part.empty() || part[0] == ' ' ? NAN : std::strtod(part.c_str(), &stop);
    ok = !part.empty() && stop == part.c_str() + part.size() && errno == 0 && std::isfinite(v[k]);
    at = end + 1;
  }
  if (!ok || (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0))
    usage_error("invalid reference axis '" + text + "' (expected X,Y,Z, not all zero, such as 0,0,1)");
  return v;
}

}  // namespace

bool is_shape_option(const std::string& name) {
  return name == "--atoms" || name == "--geometry" || name == "--local" || name == "--pairs" ||
         name == "--in-contact" || name == "--reference-axis";
}

bool shape_option_takes_value(const std::string& name) {
  return name == "--atoms" || name == "--reference-axis";
}

// A name outside is_shape_option changes nothing here; a repeated --atoms or --reference-axis
// replaces the earlier value.
void apply_shape_option(const std::string& name, const std::string& value, ShapeOptions* o) {
  if (name == "--atoms") {
    if (!axis_atoms_from_name(value.c_str(), &o->atoms))
      usage_error("unknown atoms '" + value + "' (all, backbone or ca)");
  } else if (name == "--geometry") {
    o->geometry = true;
  } else if (name == "--local") {
    o->local = true;
  } else if (name == "--pairs") {
    o->pairs = true;
  } else if (name == "--in-contact") {
    o->in_contact = true;
  } else if (name == "--reference-axis") {
    o->reference = parse_direction(value);
  }
}

void check_shape_options(const ShapeOptions& o, bool whole) {
  if (o.local && o.pairs) usage_error("options '--local' and '--pairs' exclude each other");
  if (o.in_contact && !o.pairs) usage_error("option '--in-contact' needs '--pairs'");
  if (o.reference && (o.local || o.pairs))
    usage_error("option '--reference-axis' adds a column to helix rows (not with '--local' or '--pairs')");
  // --in-contact is ruled out as well, since it needs --pairs; --atoms and --reference-axis remain
  // allowed.
  if (whole && (o.local || o.pairs || o.geometry))
    usage_error("option '--whole' takes no '--geometry', '--local' or '--pairs'");
}

}  // namespace quillax::helices
