// Contact-search benchmark: Quillax's neighbour cubes and its neighbour
// search against gemmi's NeighborSearch on the same atoms with the same
// cut-off.
//
//   contacts FILE CUTOFF [SAMPLES [SECONDS]]
//
// Quillax's grid: the tool's reading of FILE, distance_check set to the
// cut-off, the grid built with setup_neibouring_cube with the wanted edge
// equal to the cut-off (so that every contact lies in the 27 cubes around an
// atom; the grid's 30 cubes per axis make them larger on large structures),
// then call_with_neibours over every atom record. Quillax's neighbour
// search: a NeighbourSearch over the same structure (cells of the cut-off),
// then every pair with its distance through for_each_pair; each pair is
// found once and counted twice. gemmi: the same file read
// with gemmi, hydrogens and alternate locations other than blank and A
// removed (the atoms Quillax's reader keeps in the grid), a NeighborSearch
// over a non-periodic box, then a search around every atom. Both count the
// ordered pairs (A, B), A != B, closer than the cut-off.
//
// Each timed unit builds its search and finds every contact once. The
// units are repeated until a sample lasts at least SECONDS (0.2 s unless
// given); samples of the three alternate, and the median and the 90th
// percentile per unit are reported. Output, one line each:
//   atoms <quillax atoms> <gemmi atoms>
//   contacts <grid count> <search count> <gemmi count>
//   seconds <grid median> <search median> <gemmi median>
//   p90 <grid p90> <search p90> <gemmi p90>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include <gemmi/neighbor.hpp>
#include <gemmi/pdb.hpp>

#include "analysis/neighbour_search.hpp"
#include "structure/commandline.hpp"
#include "structure/neibour-cube.hpp"
#include "structure/readpdb.hpp"

namespace {

long quillax_found = 0;

int count_neibours(quillax::PdbAtom*, quillax::PdbAtom**, int count) {
  quillax_found += count;
  return 0;
}

long quillax_unit(quillax::StructureFile* file, double cutoff) {
  quillax_found = 0;
  quillax::setup_neibouring_cube(file, cutoff);
  for (int i = 0; i < file->atom_count; ++i)
    quillax::call_with_neibours(file->atoms[i], count_neibours, 0);
  return quillax_found;
}

long search_unit(quillax::StructureFile* file, double cutoff) {
  const quillax::NeighbourSearch search(file, cutoff);
  long found = 0;
  search.for_each_pair([&](std::size_t, std::size_t, double) { found += 2; });
  return found;
}

long gemmi_unit(gemmi::Model& model, double cutoff) {
  gemmi::NeighborSearch search(model, gemmi::UnitCell(), cutoff);
  search.populate();
  const float radius = static_cast<float>(cutoff);
  long found = 0;
  for (int c = 0; c != static_cast<int>(model.chains.size()); ++c) {
    const gemmi::Chain& chain = model.chains[c];
    for (int r = 0; r != static_cast<int>(chain.residues.size()); ++r) {
      const gemmi::Residue& residue = chain.residues[r];
      for (int a = 0; a != static_cast<int>(residue.atoms.size()); ++a)
        search.for_each(residue.atoms[a].pos, '\0', radius,
                        [&](const gemmi::NeighborSearch::Mark& m, float) {
                          if (m.atom_idx != a || m.residue_idx != r || m.chain_idx != c) ++found;
                        });
    }
  }
  return found;
}

template <typename Unit>
double seconds_of(Unit unit, long repeats) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < repeats; ++i) unit();
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  return spent.count();
}

// Units per sample so that a sample lasts at least the given time.
template <typename Unit>
long calibrated_repeats(Unit unit, double sample_seconds) {
  long repeats = 1;
  while (seconds_of(unit, repeats) < sample_seconds && repeats < (1L << 30)) repeats *= 2;
  return repeats;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Nearest-rank 90th percentile.
double p90(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t rank = (v.size() * 9 + 9) / 10;
  return v[rank == 0 ? 0 : rank - 1];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: contacts FILE CUTOFF [SAMPLES [SECONDS]]\n");
    return 2;
  }
  const char* path = argv[1];
  const double cutoff = std::atof(argv[2]);
  const int samples = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 5;
  const double sample_seconds = argc == 5 ? std::atof(argv[4]) : 0.2;

  quillax::do_initialization(0, nullptr);
  quillax::distance_check = cutoff;
  quillax::StructureFile* file = quillax::open_and_read_pdb(path, 0);
  if (file == nullptr) {
    std::fprintf(stderr, "contacts: cannot read %s\n", path);
    return 1;
  }
  int quillax_atoms = 0;
  for (int i = 0; i < file->atom_count; ++i)
    if ((file->atoms[i]->flags & (quillax::ATOM_IGNORED | quillax::ATOM_UNSELECTED)) == 0)
      ++quillax_atoms;

  gemmi::Structure st;
  try {
    st = gemmi::read_pdb_file(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "contacts: gemmi: %s\n", e.what());
    return 1;
  }
  if (st.models.empty()) {
    std::fprintf(stderr, "contacts: gemmi found no model in %s\n", path);
    return 1;
  }
  gemmi::Model& model = st.models[0];
  long gemmi_atoms = 0;
  for (gemmi::Chain& chain : model.chains)
    for (gemmi::Residue& residue : chain.residues) {
      auto& atoms = residue.atoms;
      atoms.erase(std::remove_if(atoms.begin(), atoms.end(),
                                 [](const gemmi::Atom& a) {
                                   return a.is_hydrogen() || (a.altloc != '\0' && a.altloc != 'A');
                                 }),
                  atoms.end());
      gemmi_atoms += static_cast<long>(atoms.size());
    }

  const long quillax_count = quillax_unit(file, cutoff);
  const long search_count = search_unit(file, cutoff);
  const long gemmi_count = gemmi_unit(model, cutoff);

  auto q = [&] { quillax_unit(file, cutoff); };
  auto n = [&] { search_unit(file, cutoff); };
  auto g = [&] { gemmi_unit(model, cutoff); };
  const long q_repeats = calibrated_repeats(q, sample_seconds);
  const long n_repeats = calibrated_repeats(n, sample_seconds);
  const long g_repeats = calibrated_repeats(g, sample_seconds);
  std::vector<double> q_times, n_times, g_times;
  for (int s = 0; s < samples; ++s) {
    q_times.push_back(seconds_of(q, q_repeats) / static_cast<double>(q_repeats));
    n_times.push_back(seconds_of(n, n_repeats) / static_cast<double>(n_repeats));
    g_times.push_back(seconds_of(g, g_repeats) / static_cast<double>(g_repeats));
  }

  std::printf("atoms %d %ld\n", quillax_atoms, gemmi_atoms);
  std::printf("contacts %ld %ld %ld\n", quillax_count, search_count, gemmi_count);
  std::printf("seconds %.9f %.9f %.9f\n", median(q_times), median(n_times), median(g_times));
  std::printf("p90 %.9f %.9f %.9f\n", p90(q_times), p90(n_times), p90(g_times));
  return 0;
}
