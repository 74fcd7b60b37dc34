/*
 * Writes one structure as an mmCIF data block: the block name, then cell, symmetry and scale where
 * present, then loops of helices, disulphide bonds and atoms. The text gathers in one string that
 * is passed through all the steps; it goes to the stream in large pieces during the atom loop and
 * for the last time at the end. EntryContent decides which helices, bonds and atoms are written.
 * In each loop the values of a row must follow the order of the tags in its header, since nothing
 * but position ties them together.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/utils.hpp"
#include "structure/internal/entry_content.hpp"
#include "structure/residue_range.hpp"

// The PDBx/mmCIF entry writer: _cell, _symmetry, _atom_sites, _struct_conf,
// _struct_conn and atom_site with auth and label items.

namespace quillax {

namespace {

// Serves a single write. It keeps a reference to the content and a pointer to its structure, so
// both must outlive it.
class MmcifEntryWriter {
 public:
  MmcifEntryWriter(FILE* stream, const EntryContent& content)
      : out_(stream), file_(content.file), content_(content) {}

  void write() { write_mmcif(); }

 private:
  void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), out_); }

  // A value as a CIF token: bare where that reads back as the same text,
  // else quoted; "." for the empty text.
  static void cif_value(std::string& out, std::string_view v) {
    if (v.empty()) {
      out += '.';
      return;
    }
    // A lone "." or "?" is CIF's mark for a missing value, and the listed characters have a
    // meaning of their own at the start of a token, so such text has to be quoted. Reading v[0]
    // relies on the empty case having returned above.
    bool bare = v != "." && v != "?" && std::strchr("_#$'\"[];", v[0]) == nullptr;
    for (char c : v)
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') bare = false;
    if (bare) {
      // Seven characters are enough, the length of "global_", the longest word. The words are
      // reserved in either case and are matched as prefixes, so "Data_x" is quoted too.
      std::string lower(v.substr(0, 7));
      for (char& c : lower) c = lower_case(c);
      for (const char* word : {"data_", "loop_", "save_", "global_", "stop_"})
        if (lower.compare(0, std::strlen(word), word) == 0) bare = false;
    }
    if (bare) {
      out += v;
      return;
    }
    // An apostrophe in the value switches to double quotes: O5' is written as "O5'". A value with
    // both kinds of quote, or with a line break, falls through to the text field below.
    const char quote = v.find('\'') == std::string_view::npos ? '\'' : '"';
    if (v.find(quote) == std::string_view::npos && v.find('\n') == std::string_view::npos) {
      out += quote;
      out += v;
      out += quote;
      return;
    }
    // A text field opens and closes with a semicolon that must be the first character of its line,
    // hence the line breaks around it.
    out += "\n;";
    out += v;
    out += "\n;\n";
  }

  // A number with the given decimals where that reads back as the same
  // value, else its shortest exact form.
  static void cif_number(std::string& out, double v, int decimals) {
    char buffer[64];
    if (!std::isfinite(v)) {
      out += '?';
      return;
    }
    bool exact = false;
    const int n = fixed_text(buffer, v, decimals, &exact);
    if (exact) {
      out.append(buffer, static_cast<std::size_t>(n));
      return;
    }
    // Without a precision, to_chars gives the shortest digits that read back as the same double,
    // so 1.2345 asked for with 3 decimals is not cut to 1.234 or 1.235.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, r.ptr);
  }

  static void cif_int(std::string& out, int v) { out += std::to_string(v); }

  void cif_insertion(std::string& out, char c) {
    // Both the blank and the zero byte stand for no insertion code.
    if (c == ' ' || c == '\0')
      out += '?';
    else
      cif_value(out, std::string_view(&c, 1));
  }

  void cif_chain(std::string& out, char byte) {
    const std::string name = entry_chain_name(file_, byte);
    cif_value(out, name);
  }

  void flush(std::string& out, bool force = false) {
    // Text is kept until it exceeds 65536 bytes, which bounds the memory for large structures and
    // saves small writes; force sends whatever is left.
    if (force || out.size() > (1 << 16)) {
      put(out);
      out.clear();
    }
  }

  // Takes the name from a "data_" header first, then from the four characters at offset 62 of a
  // HEADER line, and falls back to a fixed name. The length test of 66 keeps that read within the
  // line (62 + 4).
  std::string entry_id() const {
    const char* h = file_->header;
    if (h != nullptr && std::strncmp(h, "data_", 5) == 0) {
      std::string_view id = trimmed_line(h + 5);
      if (!id.empty()) return std::string(id);
    }
    if (h != nullptr && std::strncmp(h, "HEADER", 6) == 0 && std::strlen(h) >= 66) {
      std::string_view id = trimmed(h + 62, 4);
      if (!id.empty()) return std::string(id);
    }
    return "quillax";
  }

  void write_mmcif() {
    std::string out;
    const std::string id = entry_id();
    out += "data_" + id + "\n#\n";
    const double* cell = file_->cell;
    // Six zeros count as no cell; a single nonzero value is enough to write all six items.
    if (std::any_of(cell, cell + 6, [](double v) { return v != 0.0; })) {
      static const char* const items[] = {"length_a", "length_b", "length_c", "angle_alpha", "angle_beta", "angle_gamma"};
      out += "_cell.entry_id ";
      cif_value(out, id);
      out += '\n';
      for (int k = 0; k < 6; ++k) {
        out += "_cell.";
        out += items[k];
        out += ' ';
        // Lengths (k from 0 to 2) ask for three decimals, angles for two.
        cif_number(out, cell[k], k < 3 ? 3 : 2);
        out += '\n';
      }
      out += "#\n";
    }
    if (file_->space_group[0] != '\0') {
      out += "_symmetry.entry_id ";
      cif_value(out, id);
      out += "\n_symmetry.space_group_name_H-M ";
      cif_value(out, file_->space_group);
      out += "\n#\n";
    }
    if (has_scale(file_)) {
      out += "_atom_sites.entry_id ";
      cif_value(out, id);
      out += '\n';
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          out += "_atom_sites.fract_transf_matrix[" + std::to_string(i + 1) + "][" + std::to_string(j + 1) + "] ";
          // The indices are swapped because scale holds the matrix by columns: item [1][2] comes
          // from scale[1][0]. The fourth entry, scale[3], is the vector.
          cif_number(out, file_->scale[j][i], 6);
          out += '\n';
        }
      for (int i = 0; i < 3; ++i) {
        out += "_atom_sites.fract_transf_vector[" + std::to_string(i + 1) + "] ";
        cif_number(out, file_->scale[3][i], 5);
        out += '\n';
      }
      out += "#\n";
    }
    write_helices(out);
    write_bonds(out);
    write_atoms(out);
    // Sends the remainder, which for a small structure is the entire entry.
    flush(out, true);
  }

  void write_helices(std::string& out) {
    // The header waits for the first helix that is kept, since a loop without rows is not valid
    // CIF.
    bool any = false;
    for (int k = 0; k < file_->helix_count; ++k) {
      const HelixRecord& h = file_->helices[k];
      if (!content_.helices[static_cast<std::size_t>(k)]) continue;
      if (!any) {
        out +=
            "loop_\n_struct_conf.conf_type_id\n_struct_conf.id\n_struct_conf.pdbx_PDB_helix_id\n"
            "_struct_conf.beg_label_comp_id\n_struct_conf.beg_label_asym_id\n_struct_conf.beg_label_seq_id\n"
            "_struct_conf.pdbx_beg_PDB_ins_code\n_struct_conf.end_label_comp_id\n_struct_conf.end_label_asym_id\n"
            "_struct_conf.end_label_seq_id\n_struct_conf.pdbx_end_PDB_ins_code\n_struct_conf.beg_auth_comp_id\n"
            "_struct_conf.beg_auth_asym_id\n_struct_conf.beg_auth_seq_id\n_struct_conf.end_auth_comp_id\n"
            "_struct_conf.end_auth_asym_id\n_struct_conf.end_auth_seq_id\n_struct_conf.pdbx_PDB_helix_class\n"
            "_struct_conf.pdbx_PDB_helix_length\n";
        any = true;
      }
      // A record without an identifier goes by its serial number.
      std::string helix_id(trimmed(h.id, sizeof h.id));
      if (helix_id.empty()) helix_id = std::to_string(h.serial);
      const std::string first_name(trimmed(h.first_residue_name, 4));
      const std::string last_name(trimmed(h.last_residue_name, 4));
      // The number is the helix's place in the file's list, not a count of rows: if the first
      // helix is left out, the second is still HELX_P2.
      out += "HELX_P HELX_P" + std::to_string(k + 1) + ' ';
      cif_value(out, helix_id);
      // The first pass fills eight columns, four for each end, with "?" as sequence index and the
      // insertion code after it. The second fills six, with the residue number in place of these
      // two. A change to either pass needs the same change in the header above.
      for (int pass = 0; pass < 2; ++pass) {
        // Label items (no sequence index known), then author items.
        out += ' ';
        cif_value(out, first_name);
        out += ' ';
        cif_chain(out, h.first_chain);
        out += ' ';
        if (pass == 0) {
          out += "? ";
          cif_insertion(out, h.first_insertion);
        } else {
          cif_int(out, h.first_number);
        }
        out += ' ';
        cif_value(out, last_name);
        out += ' ';
        cif_chain(out, h.last_chain);
        out += ' ';
        if (pass == 0) {
          out += "? ";
          cif_insertion(out, h.last_insertion);
        } else {
          cif_int(out, h.last_number);
        }
      }
      out += ' ';
      // Zero stands for an unknown class, and likewise for an unknown length below.
      if (h.helix_class != 0) cif_int(out, h.helix_class); else out += '?';
      out += ' ';
      if (h.length != 0) cif_int(out, h.length); else out += '?';
      out += '\n';
    }
    if (any) out += "#\n";
  }

  void write_bonds(std::string& out) {
    int serial = 0;
    for (const DisulphideBond& bond : content_.bonds) {
      if (!content_.bond_kept(bond)) continue;
      // The serial number also tells whether the header has been written. Unlike the helix numbers
      // it counts only the bonds kept, so it has no gaps.
      if (serial == 0)
        out +=
            "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n"
            "_struct_conn.ptnr1_label_asym_id\n_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_seq_id\n"
            "_struct_conn.ptnr1_label_atom_id\n_struct_conn.pdbx_ptnr1_PDB_ins_code\n"
            "_struct_conn.ptnr1_auth_asym_id\n_struct_conn.ptnr1_auth_comp_id\n_struct_conn.ptnr1_auth_seq_id\n"
            "_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n_struct_conn.ptnr2_label_seq_id\n"
            "_struct_conn.ptnr2_label_atom_id\n_struct_conn.pdbx_ptnr2_PDB_ins_code\n"
            "_struct_conn.ptnr2_auth_asym_id\n_struct_conn.ptnr2_auth_comp_id\n_struct_conn.ptnr2_auth_seq_id\n"
            "_struct_conn.pdbx_dist_value\n";
      out += "disulf" + std::to_string(++serial) + " disulf";
      // Each partner fills eight columns: five label items, including the atom name SG and the
      // insertion code, then three author items. Chain and residue name appear in both groups with
      // the same text.
      for (const PdbAtom* a : {bond.a, bond.b}) {
        const std::string residue(trimmed(a->residue_name, 4));
        out += ' ';
        cif_chain(out, written_chain(a));
        out += ' ';
        cif_value(out, residue);
        out += " ? SG ";
        cif_insertion(out, a->insertion);
        out += ' ';
        cif_chain(out, written_chain(a));
        out += ' ';
        cif_value(out, residue);
        out += ' ';
        cif_int(out, a->residue_number);
      }
      out += ' ';
      // A bond may name one atom at both ends; its length is then 0 without a distance being
      // computed.
      cif_number(out, bond.a == bond.b ? 0.0 : atoms_distance(bond.a, bond.b), 3);
      out += '\n';
    }
    if (serial > 0) out += "#\n";
  }

  void write_atoms(std::string& out) {
    out +=
        "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
        "_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_seq_id\n"
        "_atom_site.pdbx_PDB_ins_code\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
        "_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n_atom_site.auth_seq_id\n_atom_site.auth_comp_id\n"
        "_atom_site.auth_asym_id\n_atom_site.auth_atom_id\n_atom_site.pdbx_PDB_model_num\n";
    // A negative model number means none is set, as in the result of merge_file_records, and is
    // written as 1.
    const int model = file_->model_number >= 0 ? file_->model_number : 1;
    // The label sequence index: the place of an ATOM residue in its chain.
    int sequence[CHAIN_SLOTS] = {};
    const PdbAtom* previous[CHAIN_SLOTS] = {};
    // The finished chain token is kept for each slot, so the name lookup and the quoting happen
    // once per chain instead of once per atom.
    std::string chains[CHAIN_SLOTS];
    bool named[CHAIN_SLOTS] = {};
    for (int i = 0; i < file_->atom_count; ++i) {
      if (!content_.kept(i)) continue;
      const PdbAtom* a = file_->atoms[i];
      const char chain = written_chain(a);
      const int slot = chain_slot(chain);
      if (!named[slot]) {
        cif_chain(chains[slot], chain);
        named[slot] = true;
      }
      out += trimmed(record_word(a->record_type), 6);
      out += ' ';
      cif_int(out, a->serial);
      out += ' ';
      const std::string_view element = trimmed(a->element, 2);
      if (element.empty()) out += '?'; else cif_value(out, element);
      out += ' ';
      const std::string_view name = trimmed(a->atom_name, 4);
      cif_value(out, name);
      out += ' ';
      if (a->alt_loc == ' ' || a->alt_loc == '\0') out += '.'; else cif_value(out, std::string_view(&a->alt_loc, 1));
      out += ' ';
      const std::string_view residue = trimmed(a->residue_name, 4);
      cif_value(out, residue);
      out += ' ';
      out += chains[slot];
      out += ' ';
      if (a->record_type == ATOM_RECORD) {
        const PdbAtom* p = previous[slot];
        // A new index starts when the residue number or the insertion code differs from the
        // previous ATOM record of the same chain: residues 10, 10, 10A, 12 give 1, 1, 2, 3. The
        // residue name is not compared, so alternative residues at one position share an index.
        // Keeping the previous atom by slot lets chains alternate in the file without disturbing
        // each other's count.
        if (p == nullptr || p->residue_number != a->residue_number || p->insertion != a->insertion) ++sequence[slot];
        previous[slot] = a;
        cif_int(out, sequence[slot]);
      } else {
        // Other records have no place in the sequence; they neither advance the index nor become
        // the previous atom.
        out += '.';
      }
      out += ' ';
      cif_insertion(out, a->insertion);
      for (double v : {a->x, a->y, a->z}) {
        out += ' ';
        cif_number(out, v, 3);
      }
      out += ' ';
      cif_number(out, a->occ, 2);
      out += ' ';
      cif_number(out, a->b, 2);
      out += ' ';
      cif_int(out, a->residue_number);
      out += ' ';
      cif_value(out, residue);
      out += ' ';
      out += chains[slot];
      out += ' ';
      cif_value(out, name);
      out += ' ';
      cif_int(out, model);
      out += '\n';
      // Called after a complete row, so the string passes its limit by no more than about one row.
      flush(out);
    }
    out += "#\n";
  }

  FILE* out_;
  const StructureFile* file_;
  const EntryContent& content_;
};

}  // namespace

// The stream stays open and remains the caller's to close.
void write_mmcif_entry(FILE* stream, const EntryContent& content) {
  MmcifEntryWriter(stream, content).write();
}

}  // namespace quillax
