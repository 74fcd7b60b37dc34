// Times the reading of structure files and the secondary structure
// assignment of what was read, the whole assignment and the states alone,
// in one process over the files as a batch over an archive runs:
//   secondary_structure REPS FILE...
// Each of REPS rounds reads every file afresh before each assignment;
// one untimed round over the first file comes before. Prints per file: the
// path, the residues assigned, then the median and the 90th percentile in
// seconds of the read, of the whole assignment and of the states alone,
// and then those of WARM further whole assignments and assignments of the
// states alone, in turn, of one read structure (steady state: its pages,
// the heap and the code already touched).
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
  if (StructureFile* file = open_and_read_pdb(argv[2], 0)) {
    assign_secondary_structure(file);
    assign_secondary_structure(file, STATES_ONLY);
    free_file_records(file);
  }
  const int files = argc - 2;
  std::vector<std::vector<double>> read_times(files), assign_times(files), states_times(files);
  std::vector<int> residues(files, 0);
  // Each assignment right after its own read of the file.
  auto read_and_assign = [&](int a, const SecondaryOptions& options, std::vector<double>* read) {
    auto start = std::chrono::steady_clock::now();
    StructureFile* file = open_and_read_pdb(argv[a + 2], 0);
    if (read != nullptr) read->push_back(seconds_since(start));
    if (file == nullptr) return -1.0;
    start = std::chrono::steady_clock::now();
    const SecondaryStructure s = assign_secondary_structure(file, options);
    const double took = seconds_since(start);
    residues[a] = s.assigned_count;
    free_file_records(file);
    return took;
  };
  for (int r = 0; r < reps; ++r)
    for (int a = 0; a < files; ++a) {
      const double whole = read_and_assign(a, SecondaryOptions{}, &read_times[a]);
      const double alone = read_and_assign(a, STATES_ONLY, nullptr);
      if (whole < 0 || alone < 0) continue;
      assign_times[a].push_back(whole);
      states_times[a].push_back(alone);
    }
  for (int a = 0; a < files; ++a) {
    if (assign_times[a].empty()) continue;
    std::vector<double> warm_times, warm_states;
    if (StructureFile* file = open_and_read_pdb(argv[a + 2], 0)) {
      for (int r = 0; r < warm; ++r) {
        auto start = std::chrono::steady_clock::now();
        const SecondaryStructure s = assign_secondary_structure(file);
        warm_times.push_back(seconds_since(start));
        start = std::chrono::steady_clock::now();
        const SecondaryStructure states = assign_secondary_structure(file, STATES_ONLY);
        warm_states.push_back(seconds_since(start));
      }
      free_file_records(file);
    }
    if (warm_times.empty()) continue;
    std::printf("%s\t%d\t%.9f\t%.9f\t%.9f\t%.9f\t%.9f\t%.9f\t%.9f\t%.9f\t%.9f\t%.9f\n", argv[a + 2],
                residues[a], quantile(read_times[a], 0.5), quantile(read_times[a], 0.9),
                quantile(assign_times[a], 0.5), quantile(assign_times[a], 0.9), quantile(states_times[a], 0.5),
                quantile(states_times[a], 0.9), quantile(warm_times, 0.5), quantile(warm_times, 0.9),
                quantile(warm_states, 0.5), quantile(warm_states, 0.9));
  }
  return 0;
}
