// Structures read for a test: the library set up once per process and a
// file read, both with their messages kept off the test's output.
#pragma once

#include <string>

#include "structure/records.hpp"

namespace quillax::test {

// do_initialization without arguments, once per process.
void initialize_library();

// The structure of a PDB (or any format the reader takes) file at path, read
// with the options of open_and_read_pdb; owned by the caller. Sets the
// library up first.
StructureFile* read_path(const std::string& path, int options = 0);

}  // namespace quillax::test
