#include "tool/helices/file_work.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "common/fatal_report.hpp"
#include "common/message_capture.hpp"
#include "common/utils.hpp"
#include "analysis/secondary_structure.hpp"
#include "structure/commandline.hpp"
#include "structure/compressed_input.hpp"
#include "structure/manipulate.hpp"
#include "structure/reading_state.hpp"
#include "structure/readpdb.hpp"
#include "structure/residue_range.hpp"

namespace quillax::helices {

namespace {

// Without -v only the end of the library's messages matters (a fatal
// report comes last).
constexpr std::size_t QUIET_MESSAGE_LIMIT = std::size_t{1} << 20;

using StructurePointer = std::unique_ptr<StructureFile, void (*)(StructureFile*)>;

class FileWork {
 public:
  FileWork(const Options& options, const Table& table, const std::string& input,
           FileResult& result)
      : options_(options), table_(table), input_(input), result_(result),
        messages_(options.verbose ? 0 : QUIET_MESSAGE_LIMIT) {}

  void run() {
    try {
      if (!options_.model && !options_.all_models)
        read_first_model();
      else
        read_models();
    } catch (const FatalReport&) {
      reset_reading_state();
      result_.fatal_read = true;
      result_.rows.clear();  // what a failed read gave is not trusted
      std::string reason = fatal_report_line(messages_.text());
      fail_file(reason.empty() ? "the library ended the read" : reason);
    } catch (const std::bad_alloc&) {
      reset_reading_state();
      result_.fatal_read = true;
      result_.rows.clear();
      fail_file(std::strerror(ENOMEM));
    }
    result_.messages = messages_.text();
  }

 private:
  void fail_file(const std::string& reason) {
    result_.errors += error_line(input_ + ": " + reason);
    result_.failed = true;
  }

  void fail_helix(int model, const std::string& helix, const std::string& reason) {
    std::string where = input_ + ": ";
    if (options_.all_models) where += "model " + std::to_string(model) + ": ";
    result_.errors += error_line(where + "helix " + helix + ": " + reason);
    result_.failed = true;
  }

  // Opens the input as the reader would: a path that cannot be read as a
  // file is reported with the system's reason.
  FILE* open_input() {
    if (input_ == "-") return stdin;
    FILE* stream = std::fopen(input_.c_str(), "r");
    if (stream == nullptr) {
      fail_file(std::strerror(errno));
      return nullptr;
    }
    struct stat status;
    if (fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) {
      std::fclose(stream);
      fail_file(std::strerror(EISDIR));
      return nullptr;
    }
    return stream;
  }

  void read_first_model() {
    StructureFile* file =
        input_ == "-" ? open_pdb_stdin(0) : open_and_read_pdb(input_.c_str(), 0);
    if (file == nullptr) {
      // The reader gives no reason: opening the path again finds it.
      if (FILE* stream = open_input()) {
        if (stream != stdin) std::fclose(stream);
        fail_file("cannot be read");
      }
      return;
    }
    StructurePointer owned(file, free_file_records);
    helices_.assign(file->helices, file->helices + file->helix_count);
    file_has_records_ = !helices_.empty();
    if (!check_structure(file)) return;
    choose_helices(file);
    rows_of(file, file->model_number >= 0 ? file->model_number : 1);
  }

  void read_models() {
    FILE* raw = open_input();
    if (raw == nullptr) return;
    // Compressed input decompresses while it is read; standard input stays
    // open for any later read of it.
    FILE* stream =
        raw == stdin ? standard_input_for_reading() : open_decompressed(raw, input_.c_str());
    std::unique_ptr<FILE, int (*)(FILE*)> closing(raw != stdin ? stream : nullptr, std::fclose);
    // Declared after the stream: its model-by-model state goes first.
    ModelReader models(stream, 0);
    models.start();
    helices_ = models.helices();
    file_has_records_ = !helices_.empty();
    bool found = false;
    bool first = true;
    while (StructureFile* file = models.next()) {
      StructurePointer owned(file, free_file_records);
      // Only the one read of a file without models may hold no atoms.
      if (first && !check_structure(file)) return;
      first = false;
      if (!options_.model || *options_.model == models.label()) {
        found = true;
        choose_helices(file);
        rows_of(file, models.label());
        if (options_.model) break;
      }
    }
    // A compressed file is checked to its end, also when the model wanted
    // came early: a damaged file gives no rows.
    if (raw != stdin && !decompress_rest(stream)) check_decompression(stream);
    if (std::ferror(stream)) {
      fail_file(std::string("read error: ") + std::strerror(errno));
      return;
    }
    if (options_.model && !found) fail_file("no model " + std::to_string(*options_.model));
  }

  // A read without atom records is no structure; chains asked for with
  // --chain must be there. The helix records of the chains asked for.
  bool check_structure(const StructureFile* file) {
    bool atoms = false;
    for (int i = 0; i < file->atom_count && !atoms; ++i)
      atoms = is_atom_record(file->atoms[i]->record_type);
    if (!atoms) {
      fail_file("no atoms: not a PDB or mmCIF file?");
      return false;
    }
    if (options_.chains.empty()) return true;
    chain_bytes_.clear();
    for (const std::string& name : options_.chains) {
      const int chain = find_held_chain(file, name);
      if (chain < 0) {
        fail_file("no chain named " + name);
        return false;
      }
      chain_bytes_.push_back(static_cast<char>(chain));
    }
    helices_ = of_chains(std::move(helices_));
    return true;
  }

  // The helices of the chains asked for with --chain (all without it).
  std::vector<HelixRecord> of_chains(std::vector<HelixRecord> helices) const {
    if (options_.chains.empty()) return helices;
    std::vector<HelixRecord> kept;
    for (const HelixRecord& h : helices)
      if (std::find(chain_bytes_.begin(), chain_bytes_.end(), h.first_chain) != chain_bytes_.end())
        kept.push_back(h);
    return kept;
  }

  // The helices of a model: the records (kept from the file's first read),
  // or those assigned from the model's coordinates.
  void choose_helices(const StructureFile* file) {
    if (!selections().empty()) return;
    if (!records_kept_) {
      records_ = helices_;
      records_kept_ = true;
    }
    const HelixSource source = options_.helix_source;
    assigned_ = source == HelixSource::ASSIGNED || (source == HelixSource::AUTO && !file_has_records_);
    if (!assigned_) {
      helices_ = records_;
      return;
    }
    helices_ = of_chains(
        assigned_helix_records(assign_secondary_structure(file, STATES_ONLY), options_.min_residues));
  }

  // The ranges of this input: its own of --ranges, else --range and --whole.
  const std::vector<Selection>& selections() const {
    const auto own = options_.file_ranges.find(input_);
    return own != options_.file_ranges.end() ? own->second : options_.selections;
  }

  void rows_of(const StructureFile* file, int model) {
    // One index of the model's records serves all its helices.
    const RangeIndex index(file);
    index_ = &index;
    if (selections().empty()) {
      for (const HelixRecord& h : helices_) helix_row(file, model, h);
    } else {
      for (const Selection& s : selections()) {
        if (s.whole)
          whole_row(file, model, s);
        else
          range_row(file, model, s);
      }
    }
    if (options_.shape.pairs) pair_rows(file);
    index_ = nullptr;
  }

  void helix_row(const StructureFile* file, int model, const HelixRecord& h) {
    const std::string id =
        h.id[0] != '\0' ? std::string(trimmed(h.id, sizeof h.id)) : std::to_string(h.serial);
    if (h.first_chain != h.last_chain) {
      fail_helix(model, id,
                 "its record names two chains (" + chain_name(file, h.first_chain) + " and " +
                     chain_name(file, h.last_chain) + ")");
      return;
    }
    const ResidueId first{h.first_chain, h.first_number, h.first_insertion};
    const ResidueId last{h.last_chain, h.last_number, h.last_insertion};
    HelixAxis axis;
    if (!compute(model, id, [&] { return helix_axis(file, first, last, &axis, options_.shape.atoms, index_); },
                 axis))
      return;
    helix_class_ = h.helix_class;
    emit(file, model, id, chain_name(file, h.first_chain),
         {std::string(trimmed(h.first_residue_name, 4)), h.first_number, h.first_insertion},
         {std::string(trimmed(h.last_residue_name, 4)), h.last_number, h.last_insertion}, axis,
         &first, &last);
  }

  void range_row(const StructureFile* file, int model, const Selection& s) {
    const int chain = find_held_chain(file, s.chain);
    if (chain < 0) {
      fail_helix(model, s.text, "no chain named " + s.chain);
      return;
    }
    const char c = static_cast<char>(chain);
    const ResidueId first{c, s.first_number, s.first_insertion};
    const ResidueId last{c, s.last_number, s.last_insertion};
    HelixAxis axis;
    if (!compute(model, s.text,
                 [&] { return helix_axis(file, first, last, &axis, options_.shape.atoms, index_); }, axis))
      return;
    const AxisEnds ends = range_axis_ends(file, first, last, index_);
    emit(file, model, s.text, chain_name(file, c), end_of(ends.first), end_of(ends.last), axis, &first,
         &last);
  }

  void whole_row(const StructureFile* file, int model, const Selection& s) {
    HelixAxis axis;
    if (!compute(model, s.text, [&] { return structure_axis(file, &axis, options_.shape.atoms); },
                 axis))
      return;
    const AxisEnds ends = structure_axis_ends(file);
    emit(file, model, s.text, ends.one_chain ? chain_name(file, chain_as_read(ends.first)) : "",
         end_of(ends.first), end_of(ends.last), axis, nullptr, nullptr);
  }

  static ResidueEnd end_of(const PdbAtom* atom) {
    return {std::string(trimmed(atom->residue_name, 3)), atom->residue_number, atom->insertion};
  }

  template <typename Compute>
  bool compute(int model, const std::string& id, Compute&& run, HelixAxis& axis) {
    const std::size_t mark = messages_.size();
    if (run()) return true;
    if (axis.atoms == 0) {
      fail_helix(model, id, "no atoms in the range");
    } else {
      std::string reason = fatal_report_line(messages_.since(mark));
      fail_helix(model, id,
                 "the axis cannot be computed" + (reason.empty() ? "" : ": " + reason));
    }
    return false;
  }

  // A helix with its axis: its row, its windows' rows (--local), or kept
  // for the pairs of its model (--pairs). The range is none for --whole,
  // which takes none of these.
  void emit(const StructureFile* file, int model, const std::string& id, const std::string& chain,
            const ResidueEnd& first, const ResidueEnd& last, const HelixAxis& axis,
            const ResidueId* range_first, const ResidueId* range_last) {
    const ShapeOptions& shape = options_.shape;
    HelixRow row;
    row.file = input_;
    row.model = model;
    row.helix = id;
    if (range_first != nullptr && selections().empty()) {
      row.source = assigned_ ? "assigned" : "record";
      row.helix_class = helix_class_;
    }
    row.chain = chain;
    row.first = first;
    row.last = last;
    row.axis = axis;
    HelixGeometry geometry;
    if (range_first != nullptr && (shape.geometry || shape.local)) {
      geometry = helix_geometry(file, *range_first, *range_last, index_);
      row.geometry = &geometry;
    }
    // The row's axis: the fitted one with --geometry, else the principal one.
    const double none[3] = {NAN, NAN, NAN};
    const double* n_tip = axis.n_tip;
    const double* c_tip = axis.c_tip;
    const double* direction = axis.length > 0.0 ? axis.direction : none;
    if (row.geometry != nullptr && shape.geometry) {
      n_tip = geometry.n_tip;
      c_tip = geometry.c_tip;
      direction = geometry.axis;
    }
    if (shape.reference) row.tilt = axis_tilt(direction, shape.reference->data());
    if (shape.pairs) {
      if (range_first == nullptr) return;  // the whole file is no helix of a pair
      PairMember m{row, *range_first, *range_last, {}};
      for (int k = 0; k < 3; ++k) m.axis.n_tip[k] = n_tip[k], m.axis.c_tip[k] = c_tip[k];
      members_.push_back(std::move(m));
    } else if (shape.local) {
      for (const HelixWindow& w : geometry.windows) {
        row.window = &w;
        table_.append_row(result_.rows, row);
      }
    } else {
      table_.append_row(result_.rows, row);
    }
  }

  // The pairs of the helices of one model, in the order of the helices.
  void pair_rows(const StructureFile* file) {
    std::vector<ResidueId> firsts, lasts;
    std::vector<HelixAxis> axes;
    for (const PairMember& m : members_) {
      firsts.push_back(m.first);
      lasts.push_back(m.last);
      axes.push_back(m.axis);
    }
    const std::vector<HelixPair> pairs =
        helix_pairs(file, firsts.data(), lasts.data(), axes.data(), axes.size());
    for (const HelixPair& p : pairs) {
      if (options_.shape.in_contact && p.contacts == 0) continue;
      HelixRow row = members_[p.a].row;
      row.helix_b = members_[p.b].row.helix;
      row.chain_b = members_[p.b].row.chain;
      row.pair = &p;
      table_.append_row(result_.rows, row);
    }
    members_.clear();
  }

  // A helix of the model being worked on, for --pairs.
  struct PairMember {
    HelixRow row;
    ResidueId first;
    ResidueId last;
    HelixAxis axis;  // its tips: those of the pairs' axes
  };
  std::vector<PairMember> members_;
  const RangeIndex* index_ = nullptr;  // of the model being worked on

  const Options& options_;
  const Table& table_;
  const std::string& input_;
  FileResult& result_;
  MessageCapture messages_;
  std::vector<HelixRecord> helices_;
  std::vector<HelixRecord> records_;  // the file's records, of the chains asked for
  bool records_kept_ = false;
  bool file_has_records_ = false;
  bool assigned_ = false;  // helices_ are assigned ones
  int helix_class_ = 0;    // class of the helix being emitted
  std::vector<char> chain_bytes_;
};

}  // namespace

FileResult process_file(const Options& options, const Table& table, const std::string& input) {
  FileResult result;
  FileWork(options, table, input, result).run();
  return result;
}

std::string error_line(const std::string& text) { return error_line(PROGRAM, text); }

std::string error_line(const char* program, const std::string& text) {
  std::string line = std::string(program) + ": ";
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c == '\r') {
      line += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      line += escape;
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

void ResultPrinter::print(const FileResult& result) {
  if (!result.rows.empty()) std::fwrite(result.rows.data(), 1, result.rows.size(), out_);
  if (verbose_ || !result.errors.empty()) std::fflush(out_);
  if (verbose_ && !result.messages.empty())
    std::fwrite(result.messages.data(), 1, result.messages.size(), stderr);
  if (!result.errors.empty()) std::fwrite(result.errors.data(), 1, result.errors.size(), stderr);
  if (verbose_ || !result.errors.empty()) std::fflush(stderr);
  if (result.failed) failed_ = true;
}

void set_up_library(bool verbose) {
  {
    std::optional<MessageCapture> quiet;
    if (!verbose) quiet.emplace();
    do_initialization(0, nullptr);
  }
  set_exit_routine(throw_fatal_report);
  static char err_buffer[1 << 16];
  std::setvbuf(stderr, err_buffer, _IOFBF, sizeof err_buffer);
}

}  // namespace quillax::helices
