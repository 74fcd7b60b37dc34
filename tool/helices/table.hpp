// The output table of quillax-helices: its columns, declared in one place,
// and the rows encoded as TSV, CSV or JSON Lines.
#pragma once

#include <string>
#include <vector>

#include "analysis/helix_axis.hpp"
#include "analysis/helix_geometry.hpp"
#include "tool/helices/options.hpp"

namespace quillax::helices {

// One value of a row, as text.
struct Field {
  std::string text;
  bool number = false;  // JSON: written bare
  bool null = false;    // JSON null; empty in TSV and CSV
};

Field text_field(std::string text);
Field int_field(int value);
Field real_field(double value);  // six decimals; not finite: null
Field null_field();

// One end residue of a helix.
struct ResidueEnd {
  std::string name;
  int number;
  char insertion;  // a blank or NUL for none
};

// Everything a row of the table can show.
struct HelixRow {
  std::string file;
  int model;
  std::string helix;  // the record's id, or the range as given
  // With --helices: "record" or "assigned" (none for --range and --whole),
  // and the helix class number (0 for none).
  const char* source = nullptr;
  int helix_class = 0;
  std::string chain;  // full name; empty for a whole file of several chains
  ResidueEnd first;
  ResidueEnd last;
  HelixAxis axis;
  // --geometry: the helix's shape; --local: the window of the row.
  const HelixGeometry* geometry = nullptr;
  const HelixWindow* window = nullptr;
  // --reference-axis: the tilt of the row's axis (NaN where it has none).
  double tilt = 0.0;
  // --pairs: the second helix of the row and the pair (helix and chain
  // above are the first).
  std::string helix_b;
  std::string chain_b;
  const HelixPair* pair = nullptr;
};

// A column: its name in the header and its value in a row.
struct Column {
  const char* name;
  Field (*value)(const HelixRow& row);
};

// The columns of a run, in output order.
std::vector<Column> table_columns(const Options& options);

// Text encodings of one field and of whole lines.
void append_tsv(std::string& out, const std::string& text);
void append_csv(std::string& out, const std::string& text);
void append_json(std::string& out, const std::string& text);  // not UTF-8: U+FFFD

class Table {
 public:
  Table(Format format, std::vector<Column> columns);
  // The header line (none for JSON Lines).
  std::string header() const;
  void append_row(std::string& out, const HelixRow& row) const;

 private:
  Format format_;
  std::vector<Column> columns_;
};

}  // namespace quillax::helices
