// Times the reading of structure files and the secondary structure
// assignment of what was read, each run REPS times in alternation:
//   secondary_structure REPS FILE...
// prints per file: the path, the residues assigned, then the median and the
// 90th percentile in seconds of the read and of the assignment, and then the
// median and the 90th percentile of WARM further assignments of one read
// structure (steady state: its pages and the heap already touched).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analysis/secondary_structure.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/readpdb.hpp"

using namespace quillax;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: secondary_structure REPS FILE...\n");
    return 2;
  }
  const int reps = std::max(1, std::atoi(argv[1]));
  constexpr int warm = 25;
  do_initialization(0, nullptr);
  for (int a = 2; a < argc; ++a) {
    std::vector<double> read_times, assign_times;
    int residues = 0;
    for (int r = 0; r < reps; ++r) {
      auto start = std::chrono::steady_clock::now();
      StructureFile* file = open_and_read_pdb(argv[a], 0);
      read_times.push_back(seconds_since(start));
      if (file == nullptr) break;
      start = std::chrono::steady_clock::now();
      const SecondaryStructure s = assign_secondary_structure(file);
      assign_times.push_back(seconds_since(start));
      residues = s.assigned_count;
      free_file_records(file);
    }
    if (assign_times.empty()) continue;
    std::vector<double> warm_times;
    if (StructureFile* file = open_and_read_pdb(argv[a], 0)) {
      for (int r = 0; r < warm; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const SecondaryStructure s = assign_secondary_structure(file);
        warm_times.push_back(seconds_since(start));
      }
      free_file_records(file);
    }
    if (warm_times.empty()) continue;
    std::printf("%s\t%d\t%.9f\t%.9f\t%.9f\t%.9f\t%.9f\t%.9f\n", argv[a], residues,
                quantile(read_times, 0.5), quantile(read_times, 0.9), quantile(assign_times, 0.5),
                quantile(assign_times, 0.9), quantile(warm_times, 0.5), quantile(warm_times, 0.9));
  }
  return 0;
}
