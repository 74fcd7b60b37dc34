#include "tool/helices/table.hpp"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

namespace quillax::helices {

Field text_field(std::string text) { return Field{std::move(text), false, false}; }
Field int_field(int value) { return Field{std::to_string(value), true, false}; }
Field real_field(double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%f", value);
  return Field{buffer, true, !std::isfinite(value)};
}
Field null_field() { return Field{"", true, true}; }

namespace {

// The direction has no value where the tips coincide.
Field direction_field(const HelixRow& row, int k) {
  return row.axis.length > 0.0 ? real_field(row.axis.direction[k]) : null_field();
}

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

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  unsigned int min;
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
  unsigned int cp = c & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

}  // namespace

std::vector<Column> table_columns(const Options& /*options*/) {
  return std::vector<Column>(std::begin(AXIS_COLUMNS), std::end(AXIS_COLUMNS));
}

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
