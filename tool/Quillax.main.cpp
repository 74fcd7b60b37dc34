// Entry of the quillax tool: reads one PDB file and prints the N- and
// C-terminal tips of the principal axis of its selected atoms.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/HandleOptions.hpp"
#include "common/utils.hpp"
#include "geometry/centroid.hpp"
#include "geometry/little-nr.hpp"
#include "structure/commandline.hpp"
#include "structure/readpdb.hpp"

using namespace quillax;

namespace {

// Source name and line numbers of the banner and the note line.
constexpr const char* MAIN_SOURCE = "Quillax.main";
constexpr int BANNER_LINE = 5;
constexpr int NOTE_LINE = 11;

// The structure and the expanded path live until the process ends, and stay
// reachable when a fatal report ends it: the stores into these variables are
// kept (volatile) so that a leak checker finds the blocks through them.
StructureFile* volatile structure = nullptr;
const char* volatile input_path = nullptr;

}  // namespace

int main(int argc, char** argv) {
  const char* invocation = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  std::fprintf(stderr, "%s program %s at line %d in source %s,\n%s which was compiled on %s at %s.\n",
               "Hello: ", invocation, BANNER_LINE, MAIN_SOURCE, "Hello: ", __DATE__, __TIME__);

  do_initialization(0, nullptr);

  input_path = Expand1stEnvVar(StringAfterOption(argc, argv, "i", "in.pdb"));
  structure = open_and_read_pdb(input_path, 0);
  if (structure == nullptr) serious_error(REPORT_TEXT, "Failed to open input", input_path);

  NRVect3 ntip = {0.0, 0.0, 0.0, 0.0};
  NRVect3 ctip = {0.0, 0.0, 0.0, 0.0};
  QuillaxFromStructure(structure, ntip, ctip);

  std::fprintf(stderr, "%s [%d]: %s\n", MAIN_SOURCE, NOTE_LINE,
               "Vector for N-terminal tip and then vector for C-terminus\n");
  std::printf("%f %f %f ", ntip[1], ntip[2], ntip[3]);
  std::printf("%f %f %f\n", ctip[1], ctip[2], ctip[3]);

  // A result line that did not reach its destination is a failed run.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    serious_error(REPORT_TEXT, "Failed to write the result", std::strerror(errno));
  return 0;
}
