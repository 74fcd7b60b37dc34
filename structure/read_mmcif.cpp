// PDBx/mmCIF input: the categories of the first data block that the reader
// takes (atom_site and the header categories), mapped onto the fields of the
// record builder and the structure, from what the CIF parser reports; and
// the state of a stream read model by model.
#include "structure/read_mmcif.hpp"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/utils.hpp"
#include "structure/internal/cif_syntax.hpp"
#include "structure/internal/look_ahead.hpp"
#include "structure/internal/mmcif_categories.hpp"
#include "structure/internal/mmcif_chains.hpp"
#include "structure/internal/number_scan.hpp"
#include "structure/internal/read_mmcif.hpp"
#include "structure/internal/record_builder.hpp"
#include "structure/record_pool.hpp"

namespace quillax {

namespace {

// Bytes of the shortest atom_site rows, for the number of records to expect
// from a file's size.
constexpr std::size_t MMCIF_RECORD_BYTES = 64;

using namespace mmcif;

// ---------------------------------------------------------------------------
// Records of one read

// One read: the structure being filled and its records.
struct ReadCall {
  StructureRead* read = nullptr;
  StructureFile* file = nullptr;
  int options = 0;
  bool rows = false;  // atom rows of a model were read
  bool model_known = false;
  long model = -1;
};

// Text of a value as the reader keeps it past its row.
struct OwnedValue {
  std::string text;
  bool present = false;
};

struct PendingPartner {
  std::string comp, chain, number, insertion;
  long line;
};

struct PendingHelix {
  std::vector<OwnedValue> values;  // by ConfItem
  long line;
};

// ---------------------------------------------------------------------------
// The reader of one stream

class MmcifReader final : public CifHandler {
 public:
  FILE* stream = nullptr;
  long stream_position = -1;
  // The stream's next read is its only one: the rest of its data block is
  // looked through before its structure is finished (check_rest_of_models).
  bool first_model_only = false;

  void begin(FILE* s, const std::string& preload, long first_line) {
    stream = s;
    parser_.start(s, preload, first_line);
    block_ = false;
    atom_loop_ = false;
    loop_spec_ = nullptr;
    pair_spec_ = nullptr;
    pair_values_.clear();
    entities_.clear();
    last_entity_ = entities_.end();
    has_entities_ = false;
    chains_.clear();
    partners_.clear();
    helices_.clear();
    helix_serial_ = 0;
    finished_models_.clear();
    pass_ = Pass::READ;
    entities_sought_ = false;
    first_model_only = false;
  }

  // After a read that ended at the next model's first row, the rest of the
  // atom table is looked through: a row of a model already read means that
  // its rows stand apart, which is reported instead of giving part of it.
  // The entity table is taken on the way, and within a read the other
  // categories the reader takes too, as a whole read of the block would.
  void check_rest_of_models() {
    const PassScope scope(pass_, Pass::CHECK);
    check_model_ = LONG_MIN;
    while (parser_.parse(*this)) {
    }
  }

  void end() {
    parser_.release();
    stream = nullptr;
    partners_.clear();
    helices_.clear();
  }

  StructureFile* read(int options) {
    StructureRead read;
    ReadCall call;
    call.read = &read;
    call.file = read.file();
    call.options = options;
    call_ = &call;
    // The call is forgotten however the read ends.
    struct Forget {
      ReadCall*& call;
      ~Forget() { call = nullptr; }
    } forget{call_};
    const bool stopped_at_model = parser_.parse(*this);
    // The rows of a model stand together: one that comes back later is
    // told apart from it (check_rest_of_models, later reads).
    if (stopped_at_model && call.model_known) finished_models_.push_back(call.model);
    // The only read takes the categories that stand after the atom table
    // into its structure on its way through the rest of the block.
    if (stopped_at_model && first_model_only) check_rest_of_models();
    else if (stopped_at_model && !untyped_.empty() && !has_entities_ && !entities_sought_) seek_entities();
    type_atoms_by_entity();
    read.set_model(call.model_known ? static_cast<int>(call.model) : -1, call.rows);
    give_partners();
    give_helices(call.file);
    chains_.give_names(call.file);
    return read.finish();
  }

 private:
  // What the parse is for: the read of a model; the look through the rest
  // of the atom table after the first model (and the other categories on the
  // way); the look ahead for the entity table alone.
  enum class Pass { READ, CHECK, AHEAD };
  struct PassScope {
    Pass& pass;
    PassScope(Pass& p, Pass during) : pass(p) { pass = during; }
    ~PassScope() { pass = Pass::READ; }
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;
  };

  // A model read before the entity table, without group_PDB, is handed out
  // typed as the whole read types it: the entity table is looked for in the
  // rest of the data block first, by reading ahead and coming back (the
  // only read finds it on its way through the rest of the block).
  void seek_entities() {
    entities_sought_ = true;
    const CategorySpec* spec = loop_spec_;
    const bool atom_loop = atom_loop_;
    const std::vector<int> columns = loop_columns_;
    {
      const PassScope scope(pass_, Pass::AHEAD);
      parser_.parse_ahead(*this);
    }
    loop_spec_ = spec;
    atom_loop_ = atom_loop;
    loop_columns_ = columns;
  }

  // The first data block is read, up to the next one.
  bool data_block(std::string_view name, long) override {
    if (block_ || pass_ != Pass::READ) return false;
    block_ = true;
    call_->read->keep_header_line(name.data(), name.size());
    return true;
  }

  // A tag and its value outside a loop. Consecutive items of one category
  // form one row.
  void item(std::string_view tag, const ValueView& v, long line) override {
    TagPlace place = place_of(tag);
    if (place.spec != nullptr && !taken_in_pass(place.spec->category)) place.spec = nullptr;
    if (pair_spec_ == nullptr || place.category != pair_category_) {
      flush_pairs();
      pair_category_ = place.category;
      pair_spec_ = place.spec;
      pair_line_ = line;
      if (pair_spec_ != nullptr) pair_values_.assign(pair_spec_->items.size(), OwnedValue{});
    }
    if (pair_spec_ != nullptr && place.item >= 0) {
      OwnedValue& o = pair_values_[static_cast<std::size_t>(place.item)];
      o.text.assign(v.view());
      o.present = v.present;
    }
  }

  void items_end() override { flush_pairs(); }

  void flush_pairs() {
    if (pair_spec_ == nullptr) {
      pair_category_.clear();
      return;
    }
    const CategorySpec* spec = pair_spec_;
    pair_spec_ = nullptr;
    pair_category_.clear();
    std::vector<ValueView> row(spec->items.size());
    for (std::size_t k = 0; k < row.size(); ++k) {
      row[k].text = pair_values_[k].text.data();
      row[k].size = pair_values_[k].text.size();
      row[k].present = pair_values_[k].present;
    }
    std::vector<int> columns(spec->items.size());
    for (std::size_t k = 0; k < columns.size(); ++k) columns[k] = static_cast<int>(k);
    if (spec->category == Category::ATOM_SITE) {
      // One atom written as items: its columns are those given.
      for (std::size_t k = 0; k < columns.size(); ++k)
        if (pair_values_[k].text.empty() && !pair_values_[k].present) columns[k] = -1;
      check_coordinates(columns.data(), pair_line_);
      ReadCall& call = *call_;
      int model = -1;
      if (columns[A_MODEL] >= 0 && row[A_MODEL].present)
        model = integer_of(row[A_MODEL], "_atom_site.pdbx_PDB_model_num", pair_line_);
      if (!call.model_known) {
        call.model_known = true;
        call.model = model;
      }
      atom_row(row.data(), columns.data(), pair_line_);
    } else {
      category_row(spec->category, row.data(), columns.data(), pair_line_);
    }
  }

  // The tags of a loop: the rows of the atom_site table and of the other
  // categories the reader takes are wanted.
  bool loop_start(const std::vector<std::string>& tags, long line) override {
    std::vector<TagPlace> places;
    places.reserve(tags.size());
    for (const std::string& tag : tags) places.push_back(place_of(tag));
    const CategorySpec* spec = places[0].spec;
    loop_columns_.assign(spec != nullptr ? spec->items.size() : 0, -1);
    for (std::size_t i = 0; i < places.size(); ++i)
      if (spec != nullptr && places[i].spec == spec && places[i].item >= 0)
        loop_columns_[static_cast<std::size_t>(places[i].item)] = static_cast<int>(i);
    loop_spec_ = spec;
    atom_loop_ = spec != nullptr && spec->category == Category::ATOM_SITE;
    if (pass_ != Pass::READ) {
      if (atom_loop_) return pass_ == Pass::CHECK && loop_columns_[A_MODEL] >= 0;
      return spec != nullptr && taken_in_pass(spec->category);
    }
    if (atom_loop_) check_coordinates(loop_columns_.data(), line);
    return spec != nullptr;
  }

  // Whether the rows of a category are taken in this pass: all in the read;
  // past it the entity table, and the other categories but the atoms when
  // the rest of the block is looked through within the read (whose
  // structure they go into).
  bool taken_in_pass(Category category) const {
    if (pass_ == Pass::READ || category == Category::ENTITY) return true;
    return pass_ == Pass::CHECK && call_ != nullptr && category != Category::ATOM_SITE;
  }

  // A model whose rows ended before this row.
  void check_model_not_finished(long model, long line) const {
    for (long m : finished_models_)
      if (m == model)
        cif_error("mmCIF atom_site rows of one model stand apart", line,
                  "model " + std::to_string(model));
  }

  // A row of a loop; an atom_site row of the next model is refused, and so
  // ends the read (the parser keeps it for the next one).
  bool loop_row(const ValueView* values, long line) override {
    if (!atom_loop_) {
      category_row(loop_spec_->category, values, loop_columns_.data(), line);
      return true;
    }
    // The row's values by item.
    ValueView fields[ATOM_ITEMS];
    for (int k = 0; k < ATOM_ITEMS; ++k) {
      const int c = loop_columns_[static_cast<std::size_t>(k)];
      if (c >= 0) fields[k] = values[c];
    }
    long model = -1;
    if (loop_columns_[A_MODEL] >= 0 && fields[A_MODEL].present)
      model = integer_of(fields[A_MODEL], "_atom_site.pdbx_PDB_model_num", line);
    if (pass_ == Pass::CHECK) {
      if (model != check_model_) {
        check_model_not_finished(model, line);
        if (check_model_ != LONG_MIN) finished_models_.push_back(check_model_);
        check_model_ = model;
      }
      return true;
    }
    ReadCall& call = *call_;
    if (!call.model_known) {
      check_model_not_finished(model, line);
      call.model_known = true;
      call.model = model;
    } else if (model != call.model) {
      return false;
    }
    atom_row(fields, loop_columns_.data(), line);
    return true;
  }

  static void check_coordinates(const int* columns, long line) {
    if (columns[A_X] < 0 || columns[A_Y] < 0 || columns[A_Z] < 0)
      cif_error("mmCIF atom_site table without Cartn_x, Cartn_y and Cartn_z", line);
  }

  static int integer_of(const ValueView& v, const char* tag, long line) {
    int value = 0;
    switch (parse_cif_integer(v.view(), &value)) {
      case IntegerScan::OK: return value;
      case IntegerScan::OUT_OF_RANGE:
        cif_error("mmCIF number out of range", line, std::string(tag) + " " + std::string(v.view()));
      case IntegerScan::NOT_A_NUMBER: break;
    }
    cif_error("mmCIF value is not a number", line, std::string(tag) + " " + std::string(v.view()));
  }

  static double number_of(const ValueView& v, const char* tag, long line) {
    double value = 0.0;
    if (!parse_cif_number(v.view(), &value))
      cif_error("mmCIF value is not a number", line, std::string(tag) + " " + std::string(v.view()));
    return value;
  }

  // The value of an author item, or else of its label item; none when
  // neither is given.
  static const ValueView* either(const ValueView* fields, const int* columns, int first, int second) {
    if (columns[first] >= 0 && fields[first].present) return &fields[first];
    if (columns[second] >= 0 && fields[second].present) return &fields[second];
    return nullptr;
  }

  // One atom_site row: the fields of the atom as a PDB line of it holds
  // them, with the file's own numbers, made into a record by the builder.
  void atom_row(const ValueView* f, const int* columns, long line) {
    ReadCall& call = *call_;
    call.rows = true;
    auto given = [&](int k) { return columns[k] >= 0 && f[k].present; };

    int code = ATOM_RECORD;
    if (given(A_GROUP)) {
      const std::string_view g = f[A_GROUP].view();
      if (equals_word(g, "atom")) code = ATOM_RECORD;
      else if (equals_word(g, "hetatm")) code = HETATM_RECORD;
      else if (equals_word(g, "dummy")) code = DUMMY_RECORD;
      else cif_error("mmCIF group_PDB is neither ATOM nor HETATM", line, g);
    } else if (has_entities_ && given(A_ENTITY) && !entity_is_polymer(f[A_ENTITY].view())) {
      code = HETATM_RECORD;
    }
    // Without group_PDB and before the entities: typed when they are known.
    const bool typed_later = !given(A_GROUP) && !has_entities_ && given(A_ENTITY);

    const int serial = given(A_ID) ? integer_of(f[A_ID], "_atom_site.id", line) : 0;
    const double x = coordinate(f, columns, A_X, "_atom_site.Cartn_x", line);
    const double y = coordinate(f, columns, A_Y, "_atom_site.Cartn_y", line);
    const double z = coordinate(f, columns, A_Z, "_atom_site.Cartn_z", line);
    const double occ = given(A_OCC) ? number_of(f[A_OCC], "_atom_site.occupancy", line) : 0.0;
    const double b = given(A_B) ? number_of(f[A_B], "_atom_site.B_iso_or_equiv", line) : 0.0;
    int residue_number = 0;
    if (const ValueView* seq = either(f, columns, A_AUTH_SEQ, A_LABEL_SEQ))
      residue_number = integer_of(*seq, "_atom_site.auth_seq_id", line);
    const ValueView* chain_name = either(f, columns, A_AUTH_ASYM, A_LABEL_ASYM);
    const unsigned char chain = chains_.byte_of(chain_name != nullptr ? chain_name->view() : "", line);

    AtomFields fields;
    fields.code = code;
    std::memcpy(fields.record_name, code == ATOM_RECORD ? "ATOM  " : code == HETATM_RECORD ? "HETATM" : "DUMMY ", 6);
    std::memset(fields.name_columns, ' ', 4);
    std::memset(fields.residue_name, ' ', 3);
    fields.alt_loc = ' ';
    fields.chain = static_cast<char>(chain);
    fields.insertion = ' ';
    // Element: letters of type_symbol, upper case, right-aligned in the two
    // element columns.
    fields.element[0] = fields.element[1] = ' ';
    std::size_t letters = 0;
    if (given(A_TYPE)) {
      const std::string_view e = f[A_TYPE].view();
      while (letters < e.size() && is_letter(e[letters])) ++letters;
      if (letters == 1) fields.element[1] = upper_case(e[0]);
      if (letters >= 2) fields.element[0] = upper_case(e[0]), fields.element[1] = upper_case(e[1]);
    }
    // Atom name as a PDB file holds it: a name of four characters, of a
    // two-letter element or beginning with a digit from column 13, any
    // other from column 14.
    if (const ValueView* name = either(f, columns, A_AUTH_ATOM, A_LABEL_ATOM)) {
      const std::size_t n = name->size;
      const std::size_t at = (n >= 4 || letters >= 2 || (n > 0 && is_digit(name->text[0]))) ? 0 : 1;
      std::memcpy(fields.name_columns + at, name->text, n < 4 - at ? n : 4 - at);
    }
    if (given(A_ALT) && f[A_ALT].size > 0) fields.alt_loc = f[A_ALT].text[0];
    // Residue name right-aligned in three columns.
    if (const ValueView* comp = either(f, columns, A_AUTH_COMP, A_LABEL_COMP)) {
      const std::size_t n = comp->size < 3 ? comp->size : 3;
      std::memcpy(fields.residue_name + 3 - n, comp->text, n);
    }
    if (given(A_INS) && f[A_INS].size > 0) fields.insertion = f[A_INS].text[0];
    fields.serial = serial;
    fields.residue_number = residue_number;
    fields.x = x;
    fields.y = y;
    fields.z = z;
    fields.occ = occ;
    fields.b = b;
    if (PdbAtom* atom = build_atom_record(fields, call.options)) {
      call.read->add(atom);
      if (typed_later) untyped_.push_back({atom, std::string(f[A_ENTITY].view())});
    }
  }

  // The atoms read before the entity table, typed by it now that it is
  // known: the record type does not depend on the order of the categories.
  // Without an entity table they stay ATOM records.
  void type_atoms_by_entity() {
    if (has_entities_)
      for (const UntypedAtom& u : untyped_)
        if (!entity_is_polymer(u.entity)) change_record_type(u.atom, HETATM_RECORD);
    untyped_.clear();
  }

  static double coordinate(const ValueView* f, const int* columns, int k, const char* tag, long line) {
    if (columns[k] < 0 || !f[k].present) cif_error("mmCIF coordinate missing", line, tag);
    return number_of(f[k], tag, line);
  }

  bool entity_is_polymer(std::string_view id) {
    if (last_entity_ != entities_.end() && last_entity_->first == id) return last_entity_->second;
    const auto found = entities_.find(id);
    if (found == entities_.end()) return true;  // an entity the file does not describe
    last_entity_ = found;
    return found->second;
  }

  // A row of any other category the reader takes.
  void category_row(Category category, const ValueView* values, const int* columns, long line) {
    auto value = [&](int k) -> const ValueView& { return values[columns[k]]; };
    auto given = [&](int k) { return columns[k] >= 0 && value(k).present; };
    auto owned = [&](int k) {
      OwnedValue o;
      if (given(k)) o.text.assign(value(k).view()), o.present = true;
      return o;
    };
    if (category == Category::ENTITY) {
      if (given(0)) {
        has_entities_ = true;
        entities_[std::string(value(0).view())] = given(1) && equals_word(value(1).view(), "polymer");
        last_entity_ = entities_.end();
      }
      return;
    }
    StructureFile* file = call_->file;
    switch (category) {
      case Category::CELL: {
        static const char* const tags[] = {"_cell.length_a",    "_cell.length_b",   "_cell.length_c",
                                           "_cell.angle_alpha", "_cell.angle_beta", "_cell.angle_gamma"};
        for (int k = C_A; k <= C_GAMMA; ++k)
          if (given(k)) file->cell[k] = number_of(value(k), tags[k], line);
        break;
      }
      case Category::SYMMETRY:
        if (given(0)) set_space_group(file, value(0).view());
        break;
      case Category::SPACE_GROUP:
        if (given(0) && file->space_group[0] == '\0') set_space_group(file, value(0).view());
        break;
      case Category::ATOM_SITES:
        for (int k = 0; k < 12; ++k) {
          if (!given(k)) continue;
          const double v = number_of(value(k), "_atom_sites.fract_transf", line);
          if (k < 9) file->scale[k % 3][k / 3] = v;  // matrix[i][j] is S(i,j)
          else file->scale[3][k - 9] = v;
        }
        break;
      case Category::STRUCT_CONN:
        if (given(N_TYPE) && equals_word(value(N_TYPE).view(), "disulf")) {
          for (int p = 0; p < 2; ++p) {
            const int o = p * (N_COMP2 - N_COMP1);
            auto pick = [&](int a, int l) {
              OwnedValue v = owned(a + o);
              return v.present ? v : owned(l + o);
            };
            partners_.push_back({pick(N_COMP1, N_LCOMP1).text, pick(N_ASYM1, N_LASYM1).text,
                                 pick(N_SEQ1, N_LSEQ1).text, owned(N_INS1 + o).text, line});
          }
        }
        break;
      case Category::STRUCT_CONF:
        if (given(F_TYPE) && starts_with_word(value(F_TYPE).view(), "helx")) {
          PendingHelix h;
          h.line = line;
          for (int k = 0; k <= F_LENGTH; ++k) h.values.push_back(owned(k));
          helices_.push_back(std::move(h));
        }
        break;
      default:
        break;
    }
  }

  static void set_space_group(StructureFile* file, std::string_view name) {
    std::size_t n = 0;
    for (char c : name)
      if (!is_cif_space(c) && n < sizeof file->space_group - 1) file->space_group[n++] = c;
    file->space_group[n] = '\0';
  }

  // The disulphide partners read so far go into the SSBOND list, as the
  // SSBOND records of a PDB file do: cysteines only.
  void give_partners() {
    for (const PendingPartner& p : partners_) {
      if (p.comp.size() < 3 || p.comp.compare(0, 3, "CYS") != 0) continue;
      int number = 0;
      if (!p.number.empty()) {
        ValueView v{p.number.data(), p.number.size(), true};
        number = integer_of(v, "_struct_conn.ptnr_auth_seq_id", p.line);
      }
      const unsigned char chain = chains_.byte_of(p.chain, p.line);
      const int insertion = p.insertion.empty() ? ' ' : static_cast<unsigned char>(p.insertion[0]);
      add_ssbond_residue(number, chain, insertion);
    }
    partners_.clear();
  }

  void give_helices(StructureFile* file) {
    if (helices_.empty()) return;
    auto* list = static_cast<HelixRecord*>(malloc_and_zero(helices_.size() * sizeof(HelixRecord)));
    int count = 0;
    for (const PendingHelix& h : helices_) {
      HelixRecord& r = list[count++];
      const std::vector<OwnedValue>& v = h.values;
      auto text = [&](int a, int l) -> const OwnedValue& { return v[a].present ? v[a] : v[l]; };
      auto number = [&](const OwnedValue& o, const char* tag) {
        if (!o.present) return 0;
        ValueView view{o.text.data(), o.text.size(), true};
        return integer_of(view, tag, h.line);
      };
      const OwnedValue& id = text(F_HELIX_ID, F_ID);
      std::snprintf(r.id, sizeof r.id, "%.*s", static_cast<int>(id.text.size()), id.text.c_str());
      r.serial = ++helix_serial_;
      r.helix_class = number(v[F_CLASS], "_struct_conf.pdbx_PDB_helix_class");
      r.length = number(v[F_LENGTH], "_struct_conf.pdbx_PDB_helix_length");
      auto residue = [&](int comp, int lcomp, int asym, int lasym, int seq, int lseq, int ins,
                         char* name, char* chain, char* insertion, int* num) {
        std::memcpy(name, "   ", 4);
        const OwnedValue& c = text(comp, lcomp);
        const std::size_t n = c.text.size() < 3 ? c.text.size() : 3;
        std::memcpy(name + 3 - n, c.text.data(), n);
        *chain = static_cast<char>(chains_.byte_of(text(asym, lasym).text, h.line));
        *insertion = v[ins].present && !v[ins].text.empty() ? v[ins].text[0] : ' ';
        *num = number(text(seq, lseq), "_struct_conf.beg_auth_seq_id");
      };
      residue(F_BCOMP, F_LBCOMP, F_BASYM, F_LBASYM, F_BSEQ, F_LBSEQ, F_BINS, r.first_residue_name,
              &r.first_chain, &r.first_insertion, &r.first_number);
      residue(F_ECOMP, F_LECOMP, F_EASYM, F_LEASYM, F_ESEQ, F_LESEQ, F_EINS, r.last_residue_name,
              &r.last_chain, &r.last_insertion, &r.last_number);
    }
    std::free(file->helices);
    file->helices = list;
    file->helix_count = count;
    helices_.clear();
  }

  // Entity types by id, looked up with the text of a row's value.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using EntityTable = std::unordered_map<std::string, bool, TextHash, std::equal_to<>>;

  CifParser parser_;
  bool block_ = false;
  ReadCall* call_ = nullptr;

  // Items outside loops, gathered per category.
  const CategorySpec* pair_spec_ = nullptr;
  std::string pair_category_;
  std::vector<OwnedValue> pair_values_;
  long pair_line_ = 0;

  // The loop whose rows are read: its category and the column of each item.
  const CategorySpec* loop_spec_ = nullptr;
  bool atom_loop_ = false;
  std::vector<int> loop_columns_;

  EntityTable entities_;
  EntityTable::const_iterator last_entity_ = entities_.end();
  bool has_entities_ = false;
  ChainTable chains_;
  std::vector<PendingPartner> partners_;
  std::vector<PendingHelix> helices_;
  int helix_serial_ = 0;

  struct UntypedAtom {
    PdbAtom* atom;
    std::string entity;
  };
  std::vector<UntypedAtom> untyped_;
  // Models whose rows have ended, and the model of the rows being looked
  // through by check_rest_of_models.
  std::vector<long> finished_models_;
  Pass pass_ = Pass::READ;
  long check_model_ = LONG_MIN;
  // The entity table was looked for past the model read.
  bool entities_sought_ = false;
};

// The readers of the streams being read model by model, each with the
// state of its own stream.
std::vector<std::unique_ptr<MmcifReader>> readers;

MmcifReader* reader_for(FILE* stream) {
  for (const auto& r : readers)
    if (r->stream == stream) return r.get();
  return nullptr;
}

void drop_reader(FILE* stream) {
  for (std::size_t k = 0; k < readers.size(); ++k) {
    if (readers[k]->stream != stream) continue;
    readers[k]->end();
    readers.erase(readers.begin() + static_cast<std::ptrdiff_t>(k));
    return;
  }
}

long position_of(FILE* stream) {
  const int saved = errno;
  const long at = std::ftell(stream);
  errno = saved;
  return at;
}

// Starts reading a stream as mmCIF; preload holds what was already taken
// from it.
MmcifReader* begin_stream(FILE* stream, const std::string& preload, long first_line = 1) {
  MmcifReader* reader = reader_for(stream);
  if (reader == nullptr) {
    readers.push_back(std::make_unique<MmcifReader>());
    reader = readers.back().get();
  }
  reader->begin(stream, preload, first_line);
  reader->stream_position = -2;  // not read yet
  return reader;
}

bool reading_stream(FILE* stream) {
  MmcifReader* reader = stream != nullptr ? reader_for(stream) : nullptr;
  if (reader == nullptr) return false;
  // A stream closed and another opened at the same address is not the one
  // being read: it stands elsewhere than the read left it.
  if (reader->stream_position != -2 && position_of(stream) != reader->stream_position) {
    drop_reader(stream);
    return false;
  }
  return true;
}


}  // namespace

bool mmcif_read_in_progress(FILE* stream) { return reading_stream(stream); }

void begin_mmcif_stream(FILE* stream, const std::string& preload, long first_line) {
  begin_stream(stream, preload, first_line);
}

StructureFile* read_mmcif_file(FILE* stream, int options) {
  MmcifReader* reader = reading_stream(stream) ? reader_for(stream) : begin_stream(stream, "");
  // A fatal report that returns (a throwing exit routine) leaves no read
  // half done behind.
  struct Abandon {
    FILE* stream;
    bool done = false;
    ~Abandon() {
      if (!done) {
        drop_reader(stream);
        forget_put_back();
      }
    }
  } abandon{stream};
  StructureFile* file = nullptr;
  {
    const RecordPrefetchScope prefetch(expected_records(stream, MMCIF_RECORD_BYTES));
    file = reader->read(options);
  }
  reader->stream_position = position_of(stream);
  abandon.done = true;
  return file;
}

void forget_mmcif_stream() {
  for (const auto& r : readers) r->end();
  readers.clear();
  forget_put_back();
}

void read_only_first_mmcif_model(FILE* stream) {
  if (reading_stream(stream)) reader_for(stream)->first_model_only = true;
}

void check_mmcif_models_apart(FILE* stream) {
  if (!reading_stream(stream)) return;
  struct Abandon {
    FILE* stream;
    bool done = false;
    ~Abandon() {
      if (!done) drop_reader(stream);
    }
  } abandon{stream};
  reader_for(stream)->check_rest_of_models();
  abandon.done = true;
}

void forget_mmcif_reader(FILE* stream) {
  if (stream != nullptr) drop_reader(stream);
  if (put_back_pending(stream)) forget_put_back();
}

}  // namespace quillax
