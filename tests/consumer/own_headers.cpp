// A program with headers of its own at paths that Quillax also has
// (common/utils.hpp, text/myawk.hpp), first on its include path: each
// include must give the header of its own library.
#include "common/utils.hpp"
#include "text/myawk.hpp"

#include <quillax/quillax.hpp>

#include <cstdio>

int main() {
  std::printf("%s\n%s\n", consumer::utils_header(), consumer::myawk_header());
  // From Quillax's common/utils.hpp and text/myawk.hpp.
  std::printf("%d %d\n", quillax::text_to_int("  42"), quillax::StreqWithSpaces(" a  b", "a b "));
  return 0;
}
