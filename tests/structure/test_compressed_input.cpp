// gzip-compressed structure files read through every entry point as the
// plain files they hold: whole files, model by model, standard input and the
// file arguments of the library set-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "structure/Ninit.hpp"
#include "structure/commandline.hpp"
#include "structure/compressed_input.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"
#include "support/gzip.hpp"

using namespace quillax;

namespace {

const char* const SAMPLES[] = {"bpti.pdb", "1a1p.pdb", "hivp.pdb", "1zaa1.pdb", "2drp1.pdb"};

// Returns the bytes of a sample from the source tree, to be written out again both plain and
// compressed.
std::string sample(const std::string& name) { return test::read_file(test::source_path("tests/data/" + name)); }

std::string text_or_none(const char* s) { return s != nullptr ? s : "(none)"; }

// Every field of every record and of the structure, residues included.
void expect_same_structure(const StructureFile* a, const StructureFile* b) {
  // A failed ASSERT leaves only this function, not the test that called it. A caller that goes on
  // to use a structure has to check it again.
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Must hold before the loop, which uses the count of a to index the atoms of b.
  ASSERT_EQ(a->atom_count, b->atom_count);
  for (int i = 0; i < a->atom_count; ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const PdbAtom* x = a->atoms[i];
    const PdbAtom* y = b->atoms[i];
    EXPECT_EQ(x->record_type, y->record_type);
    // The fixed-size names are compared as bytes because they need not hold a terminator: a
    // four-character atom name fills its field.
    EXPECT_EQ(0, std::memcmp(x->record_name, y->record_name, sizeof x->record_name));
    EXPECT_EQ(0, std::memcmp(x->residue_name, y->residue_name, sizeof x->residue_name));
    EXPECT_EQ(0, std::memcmp(x->atom_name, y->atom_name, sizeof x->atom_name));
    EXPECT_EQ(x->alt_loc, y->alt_loc);
    EXPECT_EQ(x->chain, y->chain);
    EXPECT_EQ(x->insertion, y->insertion);
    EXPECT_EQ(x->file_chain, y->file_chain);
    EXPECT_EQ(x->serial, y->serial);
    EXPECT_EQ(x->residue_number, y->residue_number);
    // Compares the seven doubles from v[1] on bit by bit, which is stricter than ==: 0.0 and -0.0
    // would differ here.
    EXPECT_EQ(0, std::memcmp(&x->v[1], &y->v[1], 7 * sizeof(double)));
    // Both structures are read in one process and share its residue definitions, so equal types
    // mean equal pointers.
    EXPECT_EQ(x->residue_type, y->residue_type);
    // An atom that owns its definition has an allocation of its own in each structure, so those
    // pointers differ even for equal input. Just the shared ones can be compared.
    if (!(x->flags & ATOM_OWNS_DEF)) {
      EXPECT_EQ(x->atom_def, y->atom_def);
    }
    EXPECT_EQ(x->volume_extra, y->volume_extra);
    EXPECT_EQ(x->flags, y->flags);
    EXPECT_EQ(x->index, y->index);
    // The residue records belong to their structure, so their addresses differ. The index of the
    // first atom identifies the residue instead, with -1 for none.
    EXPECT_EQ(x->residue != nullptr ? x->residue->first_atom : -1,
              y->residue != nullptr ? y->residue->first_atom : -1);
    EXPECT_EQ(text_or_none(x->text), text_or_none(y->text));
  }
  EXPECT_EQ(text_or_none(a->header), text_or_none(b->header));
  EXPECT_EQ(a->residue_total, b->residue_total);
  EXPECT_EQ(a->protein_residue_count, b->protein_residue_count);
  EXPECT_EQ(a->residues_made, b->residues_made);
  EXPECT_EQ(a->LinkUpResiduesFlag, b->LinkUpResiduesFlag);
  EXPECT_EQ(0, std::memcmp(a->chain_residue_count, b->chain_residue_count, sizeof a->chain_residue_count));
  EXPECT_EQ(0, std::memcmp(a->space_group, b->space_group, sizeof a->space_group));
  EXPECT_EQ(0, std::memcmp(a->cell, b->cell, sizeof a->cell));
  EXPECT_EQ(0, std::memcmp(a->scale, b->scale, sizeof a->scale));
  EXPECT_EQ(0, std::memcmp(a->inverse_scale, b->inverse_scale, sizeof a->inverse_scale));
  EXPECT_EQ(a->model_number, b->model_number);
  EXPECT_EQ(a->helix_count, b->helix_count);
  const FileResidue* r = a->first_residue;
  const FileResidue* s = b->first_residue;
  // Walks both lists in step and stops at the end of the shorter one. The two null checks after
  // the loop then catch a list that is longer than the other.
  for (; r != nullptr && s != nullptr; r = r->next, s = s->next) {
    EXPECT_EQ(std::string(r->name, 3), std::string(s->name, 3));
    EXPECT_EQ(r->number, s->number);
    EXPECT_EQ(r->chain, s->chain);
    EXPECT_EQ(r->insertion, s->insertion);
    EXPECT_EQ(r->flags, s->flags);
    EXPECT_EQ(r->first_atom, s->first_atom);
    EXPECT_EQ(r->end_atom, s->end_atom);
    EXPECT_EQ(r->residue_type, s->residue_type);
  }
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(s, nullptr);
}

// Builds one CA record in the fixed columns of the PDB format. The widths matter: a serial above
// 99999 or a residue number above 9999 would push the later fields out of place.
std::string atom_line(int serial, const char* residue, int number, double x) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "ATOM  %5d  CA  %3s A%4d    %8.3f%8.3f%8.3f  1.00  0.00\n", serial,
                residue, number, x, 2.0, 3.0);
  return buf;
}

// Three models of two atoms each, with a header and lines after the last.
std::string three_models() {
  std::string t = "HEADER    THREE MODELS\nEXPDTA    SOLUTION NMR\n";
  for (int m = 1; m <= 3; ++m) {
    t += "MODEL        " + std::to_string(m) + "\n";
    // The x of the first atom equals the model number, and the second lies 0.5 higher, so a test
    // can tell from a coordinate which model it got.
    t += atom_line(1, "ALA", 1, m) + atom_line(2, "GLY", 2, m + 0.5);
    t += "ENDMDL\n";
  }
  return t + "END\n";
}

// Keeps the structures and files of one test and removes them at its end, also when an ASSERT
// leaves the test early.
class CompressedInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The residue and atom type tables are process-wide, so the set-up is skipped when something
    // earlier in this process has already done it.
    if (dumm_residue == nullptr) default_initialization();
  }
  void TearDown() override {
    for (StructureFile* f : structures) free_file_records(f);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string put(const std::string& name, const std::string& bytes) {
    std::string path = dir + "/" + name;
    test::write_file(path, bytes);
    return path;
  }
  // Stores the messages of the read in err and hands the structure to the fixture. TearDown frees
  // it, so a test must not free it too.
  StructureFile* read(const std::string& path, int options, std::string* err) {
    StructureFile* f = nullptr;
    *err = test::capture_stderr([&] { f = open_and_read_pdb(path.c_str(), options); });
    if (f != nullptr) structures.push_back(f);
    return f;
  }
  std::string dir = test::make_temp_dir();
  std::vector<StructureFile*> structures;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text. Without that step, replacing "a.pdb" by "a.pdb.gz"
  // would find the name inside its own replacement and not end.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST_F(CompressedInput, EverySampleReadsAsThePlainFile) {
  // One way of packing the text: the compression level, the number of gzip members it is split
  // into, and bytes added after the last one.
  struct Form {
    const char* what;
    int level;
    int members;
    std::string trailer;
  };
  const Form forms[] = {
      {"default level", 6, 1, ""},
      {"best compression", 9, 1, ""},
      {"stored blocks", 0, 1, ""},
      {"three members", 6, 3, ""},
      {"zero bytes after the member", 6, 1, std::string(8, '\0')},
  };
  for (const char* name : SAMPLES) {
    const std::string text = sample(name);
    const std::string plain = put(name, text);
    for (const Form& form : forms) {
      std::string bytes;
      for (int m = 0; m < form.members; ++m) {
        // Neighbouring pieces share a bound, so no byte is lost or doubled by the rounding. A text
        // of 10 bytes in three members gives 0 to 3, 3 to 6 and 6 to 10. A cut may fall inside a
        // line, which the reader has to join again.
        const std::size_t from = text.size() * m / form.members;
        const std::size_t to = text.size() * (m + 1) / form.members;
        bytes += test::gzip_compress(text.substr(from, to - from), form.level);
      }
      bytes += form.trailer;
      const std::string compressed = put(std::string(name) + ".gz", bytes);
      // The second set of options keeps records that the default reading drops, so more of the
      // text is compared.
      for (int options : {0, READ_KEEP_OTHER_RECORDS | READ_KEEP_HYDROGENS}) {
        SCOPED_TRACE(std::string(name) + ", " + form.what + ", options " + std::to_string(options));
        std::string plain_err, compressed_err;
        StructureFile* p = read(plain, options, &plain_err);
        StructureFile* c = read(compressed, options, &compressed_err);
        expect_same_structure(p, c);
        // Repeated here because the null check in expect_same_structure cannot stop this test
        // before c is used.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(std::string(c->file_name), compressed);
        // The messages contain the path, so the plain name is changed to the compressed one before
        // comparing. Apart from that, decompression must not add or change any message.
        EXPECT_EQ(compressed_err, replaced(plain_err, plain, compressed));
      }
    }
  }
}

TEST_F(CompressedInput, ModelByModelAsOnThePlainFile) {
  const std::string text = three_models();
  const std::string plain = put("m.pdb", text);
  const std::string compressed = put("m.pdb.gz", test::gzip_compress(text));
  FILE* p = open_for_repeat_read(plain.c_str());
  FILE* c = open_for_repeat_read(compressed.c_str());
  ASSERT_NE(p, nullptr);
  ASSERT_NE(c, nullptr);
  // Both files are opened by the same call, which tells them apart by itself.
  EXPECT_FALSE(is_decompressing(p));
  EXPECT_TRUE(is_decompressing(c));
  StructureFile* pm = nullptr;
  StructureFile* cm = nullptr;
  int models = 0;
  for (;;) {
    // Each call gets the structure of the call before, null at first. These structures are not put
    // in the fixture's list, so TearDown does not free them.
    pm = repeat_read_pdb(p, pm, 0);
    cm = repeat_read_pdb(c, cm, 0);
    // Stops as soon as one side ends. The checks after the loop require both to be null, so a side
    // with fewer models is noticed.
    if (pm == nullptr || cm == nullptr) break;
    ++models;
    SCOPED_TRACE("model " + std::to_string(models));
    expect_same_structure(pm, cm);
    EXPECT_EQ(cm->model_number, models);
    EXPECT_EQ(cm->atoms[0]->x, models);
  }
  EXPECT_EQ(pm, nullptr);
  EXPECT_EQ(cm, nullptr);
  EXPECT_EQ(models, 3);
  std::fclose(p);
  std::fclose(c);
}

TEST_F(CompressedInput, StandardInput) {
  const std::string text = three_models();
  const std::string gz = test::gzip_compress(text);
  // Each read of standard input goes on where the last one stopped, on the
  // compressed input as on the plain one: models 1, 2, 3, then the lines
  // after the last model.
  auto models_of = [](const std::string& input) {
    // The input becomes the child's standard input. Reading it in a child also leaves the stdin of
    // the test process untouched.
    return test::run_in_child(
        [] {
          // The fourth read gets what follows the last ENDMDL. It still returns a structure, with
          // model number -1 and no atoms, which is why atoms[0] is looked at only when the count
          // is above zero.
          for (int k = 0; k < 4; ++k) {
            StructureFile* f = open_pdb_stdin(0);
            std::printf("%s %d %d %.1f\n", f->file_name, f->model_number, f->atom_count,
                        f->atom_count > 0 ? f->atoms[0]->x : 0.0);
            free_file_records(f);
          }
        },
        input);
  };
  const test::ChildResult plain = models_of(text);
  const test::ChildResult compressed = models_of(gz);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "stdin 1 2 1.0\nstdin 2 2 2.0\nstdin 3 2 3.0\nstdin -1 0 0.0\n");
  EXPECT_EQ(compressed.status, 0);
  EXPECT_EQ(compressed.out, plain.out);
  EXPECT_EQ(compressed.err, plain.err);
  // The same message comes once per read, four times in all, also when nothing but the closing
  // lines is left.
  EXPECT_EQ(compressed.err, "Trying to read stdin\nTrying to read stdin\nTrying to read stdin\nTrying to read stdin\n");

  // Field by field for a sample.
  const std::string bpti = sample("bpti.pdb");
  // The first input is plain and the second compressed. Both must give the structure read from the
  // sample file by name.
  for (const std::string& input : {bpti, test::gzip_compress(bpti)}) {
    test::ChildResult r = test::run_in_child(
        [&] {
          StructureFile* from_stdin = open_pdb_stdin(0);
          StructureFile* from_file = nullptr;
          test::capture_stderr([&] { from_file = open_and_read_pdb(test::source_path("tests/data/bpti.pdb").c_str(), 0); });
          expect_same_structure(from_file, from_stdin);
          free_file_records(from_file);
          free_file_records(from_stdin);
          // A failed expectation in the child is recorded in that process alone. The exit status
          // of 3 carries it to the parent, which then prints the child's output.
          if (::testing::Test::HasFailure()) {
            std::fflush(stdout);
            std::exit(3);
          }
        },
        input);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

TEST_F(CompressedInput, FileArgumentsOfTheLibrarySetUp) {
  const std::string text = sample("hivp.pdb");
  const std::string plain = put("hivp.pdb", text);
  const std::string compressed = put("hivp.pdb.gz", test::gzip_compress(text));
  test::ChildResult r = test::run_in_child([&] {
    // The compressed file stands on both sides of the plain one, so each of the three read
    // functions takes one argument and the decompressing reader is opened a second time after a
    // plain file. The files start at index 3, after -sscheck and its value.
    std::vector<std::string> words{"prog", "-sscheck", "1", compressed, plain, compressed};
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here on.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    do_initialization(static_cast<int>(words.size()), argv.data());
    StructureFile* first = read_next_file(0);
    StructureFile* second = read_next_file_checked(0);
    expect_same_structure(second, first);
    StructureFile* third = read_next_file_and_check(0);
    expect_same_structure(second, third);
    for (StructureFile* f : {first, second, third}) free_file_records(f);
    if (::testing::Test::HasFailure()) std::exit(3);
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Files of a megabyte and more compressed are decompressed ahead of the
// reader by a helper thread: the same structures, model by model too.
TEST_F(CompressedInput, LargeFilesAsThePlainFile) {
  std::string text = "HEADER    LARGE\n";
  for (int m = 1; m <= 3; ++m) {
    text += "MODEL        " + std::to_string(m) + "\n";
    // Each atom line is 67 bytes, so 3 times 6000 of them make about 1.2 million bytes, more than
    // 1 MiB even without the other lines. The x value grows by 0.001 per atom, so a lost or
    // repeated stretch of text would show up in the coordinates.
    for (int i = 1; i <= 6000; ++i) text += atom_line(i, i % 2 ? "ALA" : "GLY", i, m + 0.001 * i);
    text += "ENDMDL\n";
  }
  const std::string plain = put("large.pdb", text);
  for (int level : {0, 1}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const std::string bytes = test::gzip_compress(text, level);
    // Level 0 stores the text without shrinking it, so the size is known to reach 1 MiB, 1048576
    // bytes. At level 1 the size depends on the compressor and is not checked.
    if (level == 0) {
      ASSERT_GE(bytes.size(), std::size_t{1} << 20);
    }
    const std::string compressed = put("large.pdb.gz", bytes);
    std::string plain_err, compressed_err;
    expect_same_structure(read(plain, 0, &plain_err), read(compressed, 0, &compressed_err));
    EXPECT_EQ(compressed_err, replaced(plain_err, plain, compressed));
    FILE* p = open_for_repeat_read(plain.c_str());
    FILE* c = open_for_repeat_read(compressed.c_str());
    StructureFile* pm = nullptr;
    StructureFile* cm = nullptr;
    int models = 0;
    // When the plain file ends, the && stops before the compressed one is read, so cm still holds
    // its third model. The end of the compressed file is therefore asked for separately after the
    // loop.
    while ((pm = repeat_read_pdb(p, pm, 0)) != nullptr && (cm = repeat_read_pdb(c, cm, 0)) != nullptr) {
      ++models;
      expect_same_structure(pm, cm);
    }
    EXPECT_EQ(models, 3);
    EXPECT_EQ(repeat_read_pdb(c, cm, 0), nullptr);
    std::fclose(p);
    std::fclose(c);
  }
}

TEST(StartsGzip, LooksWithoutConsuming) {
  struct Case {
    std::string bytes;
    bool gzip;
  };
  // The two bytes 1f 8b in this order are enough; the byte after them is not needed. One of them
  // alone or the reverse order is not gzip. The literal before A is split because A is a hex digit
  // and would otherwise be taken into the escape.
  const Case cases[] = {
      {"", false},           {std::string("\x1f", 1), false}, {"\x1f\x8b", true},
      {"\x1f\x8b\x08", true}, {"\x1f" "A", false},            {"\x8b\x1f", false},
      {"ATOM  ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::string copy = c.bytes;
    // The empty case has no buffer to pass, so fmemopen gets null and a size of 1 and makes its
    // own. That reads as a single zero byte, which is what the comparison of rest expects for it.
    FILE* s = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size() + (copy.empty() ? 1 : 0), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(starts_gzip(s), c.gzip);
    std::string rest;
    // ch is an int so that EOF stays apart from the byte values. Reading all the rest shows that
    // starts_gzip left the stream at its beginning.
    for (int ch; (ch = std::getc(s)) != EOF;) rest += static_cast<char>(ch);
    EXPECT_EQ(rest, c.bytes.empty() ? std::string(1, '\0') : c.bytes);
    std::fclose(s);
  }
}

TEST(GzipReader, LeavesABorrowedStreamOpen) {
  const std::string text = "HEADER    X\n";
  std::string gz = test::gzip_compress(text);
  FILE* raw = fmemopen(gz.data(), gz.size(), "r");
  ASSERT_NE(raw, nullptr);
  // The last argument says that the reader does not own raw: closing s must leave raw open for the
  // caller to close.
  FILE* s = open_gzip_reader(raw, "memory", false);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, s), nullptr);
  EXPECT_EQ(std::string(line), text);
  EXPECT_EQ(std::fgetc(s), EOF);
  // Null means that the data ended properly. It has to be asked before s is closed, since a plain
  // EOF does not tell a complete end from a broken one.
  EXPECT_EQ(decompression_failure(s), nullptr);
  EXPECT_EQ(std::fclose(s), 0);
  EXPECT_FALSE(is_decompressing(s));
  // raw is still open: its end is reached, and it closes once.
  EXPECT_EQ(std::fgetc(raw), EOF);
  EXPECT_EQ(std::fclose(raw), 0);
}

}  // namespace

TEST(StartsGzip, GivesBothBytesBackOnAPipe) {
  // The first input agrees with gzip on its first byte only, the second on both, so both outcomes
  // are tried after two bytes have been looked at.
  for (const std::string& bytes : {std::string("\x1f" "A\n"), std::string("\x1f\x8b\x08")}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    int ends[2];
    // A pipe cannot seek, so starts_gzip cannot go back to the start by position; the bytes it
    // looked at have to be put back in the stream.
    ASSERT_EQ(pipe(ends), 0);
    // Three bytes fit in the pipe's buffer, so the write finishes with no one reading yet.
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The write end must be closed before reading, or getc would wait for more data and not see
    // EOF.
    close(ends[1]);
    // From here the stream owns the read end, and closing the stream closes the descriptor too.
    FILE* s = fdopen(ends[0], "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(starts_gzip(s), bytes[1] == '\x8b');
    std::string rest;
    for (int ch; (ch = std::getc(s)) != EOF;) rest += static_cast<char>(ch);
    EXPECT_EQ(rest, bytes);
    std::fclose(s);
  }
}
