/*
 * Sets the library up on first use and reads structures for tests, with the messages of both steps
 * captured and dropped; a reader's null result reaches the caller unchanged.
 */
#include "support/structures.hpp"

#include "structure/commandline.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"

namespace quillax::test {

void initialize_library() {
  static bool done = false;
  if (done) return;
  capture_stderr([] { do_initialization(0, nullptr); });
  done = true;
}

StructureFile* read_path(const std::string& path, int options) {
  initialize_library();
  StructureFile* file = nullptr;
  capture_stderr([&] { file = open_and_read_pdb(path.c_str(), options); });
  return file;
}

}  // namespace quillax::test
