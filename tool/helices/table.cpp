/*
 * Turns a result row, for a helix, a window of one or a pair, into a line of TSV, CSV or JSON
 * Lines. table_columns picks the columns from the options; a column joins a name to a function
 * that reads a Field out of a HelixRow. Table keeps that list with the format, so the header and
 * the rows share one order. append_row calls the functions in turn and writes the Fields with the
 * escaping of the format, their number and null flags counting only in JSON. The layouts for
 * geometry, windows and pairs need that part of the row to be set.
 */
#include "tool/helices/table.hpp"

#include "analysis/secondary_structure.hpp"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

namespace quillax::helices {

Field text_field(std::string text) { return Field{std::move(text), false, false}; }
Field int_field(int value) { return Field{std::to_string(value), true, false}; }
// The largest double has 309 digits before the point, so with sign, point and six decimals it fits
// the buffer. A value that is not finite keeps its text, such as nan, in TSV and CSV, while the
// null flag turns it into null in JSON.
Field real_field(double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%f", value);
  return Field{buffer, true, !std::isfinite(value)};
}
// The number flag has no effect here, as append_row tests null first; TSV and CSV get an empty
// field.
Field null_field() { return Field{"", true, true}; }

namespace {

// The direction has no value where the tips coincide.
Field direction_field(const HelixRow& row, int k) {
  // A NaN length fails the comparison too and gives null.
  return row.axis.length > 0.0 ? real_field(row.axis.direction[k]) : null_field();
}

// The order matters beyond this table: LOCAL_COLUMNS and PAIR_COLUMNS copy the leading entries by
// index, and table_columns inserts the source columns after the third. Moving or adding an entry
// near the front changes those layouts.
const Column AXIS_COLUMNS[] = {
    {"file", [](const HelixRow& r) { return text_field(r.file); }},
    {"model", [](const HelixRow& r) { return int_field(r.model); }},
    {"helix", [](const HelixRow& r) { return text_field(r.helix); }},
    {"chain", [](const HelixRow& r) { return text_field(r.chain); }},
    {"first_residue", [](const HelixRow& r) { return text_field(r.first.name); }},
    {"first_number", [](const HelixRow& r) { return int_field(r.first.number); }},
    {"first_insertion", [](const HelixRow& r) { return text_field(insertion_text(r.first.insertion)); }},
    {"last_residue", [](const HelixRow& r) { return text_field(r.last.name); }},
    {"last_number", [](const HelixRow& r) { return int_field(r.last.number); }},
    {"last_insertion", [](const HelixRow& r) { return text_field(insertion_text(r.last.insertion)); }},
    {"residues", [](const HelixRow& r) { return int_field(r.axis.residues); }},
    {"atoms", [](const HelixRow& r) { return int_field(r.axis.atoms); }},
    {"n_x", [](const HelixRow& r) { return real_field(r.axis.n_tip[0]); }},
    {"n_y", [](const HelixRow& r) { return real_field(r.axis.n_tip[1]); }},
    {"n_z", [](const HelixRow& r) { return real_field(r.axis.n_tip[2]); }},
    {"c_x", [](const HelixRow& r) { return real_field(r.axis.c_tip[0]); }},
    {"c_y", [](const HelixRow& r) { return real_field(r.axis.c_tip[1]); }},
    {"c_z", [](const HelixRow& r) { return real_field(r.axis.c_tip[2]); }},
    {"length", [](const HelixRow& r) { return real_field(r.axis.length); }},
    {"dir_x", [](const HelixRow& r) { return direction_field(r, 0); }},
    {"dir_y", [](const HelixRow& r) { return direction_field(r, 1); }},
    {"dir_z", [](const HelixRow& r) { return direction_field(r, 2); }},
};

// Where a row's helix comes from, and its class by name.
const Column SOURCE_COLUMNS[] = {
    {"source", [](const HelixRow& r) { return r.source != nullptr ? text_field(r.source) : null_field(); }},
    {"class",
     [](const HelixRow& r) {
       // A class without a name gives a null pointer, which must not reach text_field, because a
       // std::string cannot be built from one.
       const char* name = helix_class_name(r.helix_class);
       return name != nullptr ? text_field(name) : null_field();
     }},
};

// A value of the shape: empty (JSON null) where it is not a number.
Field shape_field(double value) { return std::isfinite(value) ? real_field(value) : null_field(); }

// The row must carry its geometry, as nothing is tested before the dereference. table_columns adds
// the columns that call this only when the geometry option is set.
const HelixGeometry& geometry_of(const HelixRow& r) { return *r.geometry; }

const Column GEOMETRY_COLUMNS[] = {
    {"twist_mean", [](const HelixRow& r) { return shape_field(geometry_of(r).twist_mean); }},
    {"twist_sd", [](const HelixRow& r) { return shape_field(geometry_of(r).twist_sd); }},
    {"rise_mean", [](const HelixRow& r) { return shape_field(geometry_of(r).rise_mean); }},
    {"rise_sd", [](const HelixRow& r) { return shape_field(geometry_of(r).rise_sd); }},
    {"turn_residues_mean", [](const HelixRow& r) { return shape_field(geometry_of(r).turn_residues_mean); }},
    {"turn_residues_sd", [](const HelixRow& r) { return shape_field(geometry_of(r).turn_residues_sd); }},
    {"radius_mean", [](const HelixRow& r) { return shape_field(geometry_of(r).radius_mean); }},
    {"radius_sd", [](const HelixRow& r) { return shape_field(geometry_of(r).radius_sd); }},
    {"bend_mean", [](const HelixRow& r) { return shape_field(geometry_of(r).bend_mean); }},
    {"bend_max", [](const HelixRow& r) { return shape_field(geometry_of(r).bend_max); }},
    {"bend_max_at",
     [](const HelixRow& r) {
       const HelixGeometry& g = geometry_of(r);
       // Without a maximum, bend_max_at is not read. Otherwise number and insertion are joined in
       // one text field, so JSON quotes it even where it is digits alone.
       if (!g.has_bend_max) return null_field();
       return text_field(std::to_string(g.bend_max_at.number) + insertion_text(g.bend_max_at.insertion));
     }},
    {"axis_x", [](const HelixRow& r) { return shape_field(geometry_of(r).axis[0]); }},
    {"axis_y", [](const HelixRow& r) { return shape_field(geometry_of(r).axis[1]); }},
    {"axis_z", [](const HelixRow& r) { return shape_field(geometry_of(r).axis[2]); }},
};

// Added only with a reference axis; a tilt that is not finite becomes an empty field or JSON null.
const Column TILT_COLUMN = {"tilt", [](const HelixRow& r) { return shape_field(r.tilt); }};

// Columns for one window of a helix: r.window must be set for all but the four copied entries. The
// copies rely on AXIS_COLUMNS being defined earlier in the same source file, and so initialized
// first.
const Column LOCAL_COLUMNS[] = {
    AXIS_COLUMNS[0], AXIS_COLUMNS[1], AXIS_COLUMNS[2], AXIS_COLUMNS[3],
    {"window_first_number", [](const HelixRow& r) { return int_field(r.window->first.number); }},
    {"window_first_insertion",
     [](const HelixRow& r) { return text_field(insertion_text(r.window->first.insertion)); }},
    {"twist", [](const HelixRow& r) { return shape_field(r.window->twist); }},
    {"rise", [](const HelixRow& r) { return shape_field(r.window->rise); }},
    {"turn_residues", [](const HelixRow& r) { return shape_field(r.window->turn_residues); }},
    {"radius", [](const HelixRow& r) { return shape_field(r.window->radius); }},
    {"bend", [](const HelixRow& r) { return shape_field(r.window->bend); }},
    {"axis_x", [](const HelixRow& r) { return shape_field(r.window->axis[0]); }},
    {"axis_y", [](const HelixRow& r) { return shape_field(r.window->axis[1]); }},
    {"axis_z", [](const HelixRow& r) { return shape_field(r.window->axis[2]); }},
    {"origin_x", [](const HelixRow& r) { return shape_field(r.window->origin[0]); }},
    {"origin_y", [](const HelixRow& r) { return shape_field(r.window->origin[1]); }},
    {"origin_z", [](const HelixRow& r) { return shape_field(r.window->origin[2]); }},
};

// The first helix of a pair sits in the row's ordinary helix and chain, the second in helix_b and
// chain_b; the measures are read through r.pair, which must be set.
const Column PAIR_COLUMNS[] = {
    AXIS_COLUMNS[0], AXIS_COLUMNS[1],
    {"helix_a", [](const HelixRow& r) { return text_field(r.helix); }},
    {"chain_a", [](const HelixRow& r) { return text_field(r.chain); }},
    {"helix_b", [](const HelixRow& r) { return text_field(r.helix_b); }},
    {"chain_b", [](const HelixRow& r) { return text_field(r.chain_b); }},
    {"crossing_angle", [](const HelixRow& r) { return shape_field(r.pair->geometry.crossing_angle); }},
    {"segment_distance", [](const HelixRow& r) { return shape_field(r.pair->geometry.segment_distance); }},
    {"line_distance", [](const HelixRow& r) { return shape_field(r.pair->geometry.line_distance); }},
    {"contacts", [](const HelixRow& r) { return int_field(r.pair->contacts); }},
};

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  unsigned int min;
  // Lead bytes 0xc0 and 0xc1 could start only overlong forms, and those above 0xf4 only code
  // points past 0x10ffff, so they fall through to 0, as do stray continuation bytes.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  // The shift leaves the payload bits of the lead byte: for e2 82 ac, n is 3, the mask is 0x0f and
  // cp goes from 0x2 to 0x82 to 0x20ac.
  unsigned int cp = c & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // min catches overlong forms that the lead byte lets through, such as e0 80 80, which decodes to
  // 0; the last range catches surrogates, such as ed a0 80.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

}  // namespace

std::vector<Column> table_columns(const Options& options) {
  const ShapeOptions& shape = options.shape;
  // Pairs and windows have fixed layouts, so source_columns, geometry and reference affect helix
  // rows only.
  if (shape.pairs) return std::vector<Column>(std::begin(PAIR_COLUMNS), std::end(PAIR_COLUMNS));
  if (shape.local) return std::vector<Column>(std::begin(LOCAL_COLUMNS), std::end(LOCAL_COLUMNS));
  std::vector<Column> columns(std::begin(AXIS_COLUMNS), std::end(AXIS_COLUMNS));
  // Position 3 lies between helix and chain. The geometry and tilt columns go at the end, in that
  // order.
  if (options.source_columns) columns.insert(columns.begin() + 3, std::begin(SOURCE_COLUMNS), std::end(SOURCE_COLUMNS));
  if (shape.geometry) columns.insert(columns.end(), std::begin(GEOMETRY_COLUMNS), std::end(GEOMETRY_COLUMNS));
  if (shape.reference) columns.push_back(TILT_COLUMN);
  return columns;
}

// Escaping the backslash itself keeps the text reversible: a real tab becomes \t, while a
// backslash followed by the letter t becomes \\t.
void append_tsv(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

// Quotes go round a field only when it holds a comma, a quote or a line break, and inner quotes
// are doubled: a"b becomes "a""b".
void append_csv(std::string& out, const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_json(std::string& out, const std::string& text) {
  out += '"';
  // The branches advance i themselves, by one byte or by a whole UTF-8 sequence.
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char buffer[8];
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
      }
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (std::size_t n = utf8_sequence(text, i)) {
      out.append(text, i, n);
      i += n;
    } else {
      // A byte that starts no valid sequence becomes the replacement character and only that byte
      // is skipped, so in ff 41 the A survives and the output stays valid JSON.
      out += "\\ufffd";
      ++i;
    }
  }
  out += '"';
}

Table::Table(Format format, std::vector<Column> columns)
    : format_(format), columns_(std::move(columns)) {}

std::string Table::header() const {
  std::string out;
  // JSON Lines has no header line, since append_row repeats the column names as keys in its
  // objects.
  if (format_ == Format::JSONL) return out;
  for (std::size_t k = 0; k < columns_.size(); ++k) {
    if (k > 0) out += format_ == Format::CSV ? ',' : '\t';
    out += columns_[k].name;
  }
  out += '\n';
  return out;
}

void Table::append_row(std::string& out, const HelixRow& row) const {
  if (format_ == Format::JSONL) {
    out += '{';
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      const Field field = columns_[k].value(row);
      if (k > 0) out += ',';
      append_json(out, columns_[k].name);
      out += ':';
      // null must be tested before number: a real_field that is not finite has both flags set, and
      // its text, such as nan, is not valid JSON.
      if (field.null)
        out += "null";
      else if (field.number)
        out += field.text;
      else
        append_json(out, field.text);
    }
    out += "}\n";
    return;
  }
  for (std::size_t k = 0; k < columns_.size(); ++k) {
    const Field field = columns_[k].value(row);
    if (k > 0) out += format_ == Format::CSV ? ',' : '\t';
    if (format_ == Format::CSV)
      append_csv(out, field.text);
    else
      append_tsv(out, field.text);
  }
  out += '\n';
}

}  // namespace quillax::helices
