// The output table: columns in one place, each format's encoding of texts,
// numbers and missing values.
#include <gtest/gtest.h>

#include <string>

#include "tool/helices/table.hpp"

using namespace quillax;
using namespace quillax::helices;

namespace {

HelixRow sample_row() {
  HelixRow row{};
  // One name that puts each encoding to work: a tab and a newline for TSV, a comma and quotes for
  // CSV, and a byte that is not valid UTF-8 for JSON.
  row.file = "a\tb,\"c\"\n\xff.pdb";
  row.model = 2;
  row.helix = "H1";
  row.chain = "AAA";
  row.first = {"SER", 47, 'A'};
  // A blank insertion code means none and is written as an empty value, unlike the 'A' of the
  // first residue.
  row.last = {"GLY", 56, ' '};
  row.axis.atoms = 70;
  row.axis.residues = 10;
  for (int k = 0; k < 3; ++k) {
    row.axis.n_tip[k] = k;
    row.axis.c_tip[k] = k + 0.5;
  }
  row.axis.length = 0.0;  // tips that coincide: no direction
  return row;
}

Table table_of(Format format) {
  // Apart from the format the options keep their defaults, so the table has no geometry or tilt
  // columns.
  Options options;
  options.format = format;
  return Table(format, table_columns(options));
}

}  // namespace

TEST(HelicesTable, HeaderAndRowInEachFormat) {
  const std::string names =
      "file model helix chain first_residue first_number first_insertion last_residue last_number "
      "last_insertion residues atoms n_x n_y n_z c_x c_y c_z length dir_x dir_y dir_z";
  std::string tsv_header = names + "\n", csv_header = names + "\n";
  for (char& c : tsv_header) c = c == ' ' ? '\t' : c;
  for (char& c : csv_header) c = c == ' ' ? ',' : c;
  EXPECT_EQ(table_of(Format::TSV).header(), tsv_header);
  EXPECT_EQ(table_of(Format::CSV).header(), csv_header);
  // JSON lines carry the column names in each row, so there is no header.
  EXPECT_EQ(table_of(Format::JSONL).header(), "");

  const HelixRow row = sample_row();
  std::string out;
  table_of(Format::TSV).append_row(out, row);
  // TSV writes the tab and the newline as backslash and letter, which keeps the row on one line.
  // The comma, the quotes and the odd byte pass through unchanged.
  EXPECT_EQ(out,
            "a\\tb,\"c\"\\n\xff.pdb\t2\tH1\tAAA\tSER\t47\tA\tGLY\t56\t\t10\t70\t0.000000\t1.000000\t"
            "2.000000\t0.500000\t1.500000\t2.500000\t0.000000\t\t\t\n");
  // append_row adds to the end of the text, so it is emptied between the formats.
  out.clear();
  table_of(Format::CSV).append_row(out, row);
  // CSV keeps the tab and the newline as they are, but puts the whole text in quotes and doubles
  // those inside it.
  EXPECT_EQ(out,
            "\"a\tb,\"\"c\"\"\n\xff.pdb\",2,H1,AAA,SER,47,A,GLY,56,,10,70,0.000000,1.000000,"
            "2.000000,0.500000,1.500000,2.500000,0.000000,,,\n");
  out.clear();
  table_of(Format::JSONL).append_row(out, row);
  // In JSON the invalid byte becomes the replacement character and the undefined direction is
  // null, while the blank insertion code is an empty text and not null.
  EXPECT_EQ(out,
            "{\"file\":\"a\\tb,\\\"c\\\"\\n\\ufffd.pdb\",\"model\":2,\"helix\":\"H1\",\"chain\":\"AAA\","
            "\"first_residue\":\"SER\",\"first_number\":47,\"first_insertion\":\"A\","
            "\"last_residue\":\"GLY\",\"last_number\":56,\"last_insertion\":\"\",\"residues\":10,"
            "\"atoms\":70,\"n_x\":0.000000,\"n_y\":1.000000,\"n_z\":2.000000,\"c_x\":0.500000,"
            "\"c_y\":1.500000,\"c_z\":2.500000,\"length\":0.000000,\"dir_x\":null,\"dir_y\":null,"
            "\"dir_z\":null}\n");
}

TEST(HelicesTable, JsonTextsAreValidUtf8) {
  struct Case {
    const char* text;
    const char* json;
  } cases[] = {
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},          // kept
      {"\xc3", "\"\\ufffd\""},                      // cut short
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},           // over-long
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
      {"\x01\x1f\\", "\"\\u0001\\u001f\\\\\""},
  };
  // Invalid input is replaced byte by byte: the three bytes of the surrogate give three
  // replacement characters, the lone lead byte gives one.
  for (const Case& c : cases) {
    std::string out;
    append_json(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(HelicesTable, NumbersThatAreNotFinite) {
  // JSON cannot write an infinity, so the field is marked null, yet it still keeps a text for the
  // other two formats.
  EXPECT_TRUE(real_field(1.0 / 0.0).null);
  EXPECT_EQ(real_field(-1.0 / 0.0).text, "-inf");  // written in TSV and CSV
  EXPECT_FALSE(real_field(-0.5).null);
  EXPECT_EQ(real_field(-0.5).text, "-0.500000");
}
