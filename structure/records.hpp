// Atom, residue and structure records shared by the structure modules.
#pragma once
#pragma GCC visibility push(default)

namespace quillax {

struct ResidueType;
struct AtomDef;
struct FileResidue;
struct StructureFile;
struct ResidueLookupIndex;

// Record type codes: above 999 means an atom record.
constexpr int ATOM_RECORD = 1000;
constexpr int HETATM_RECORD = 1001;
constexpr int DUMMY_RECORD = 1002;
constexpr int REMARK_RECORD = 0;
constexpr int CRYST1_RECORD = 1;
constexpr int SCALE_RECORD = 2;
constexpr int SSBOND_RECORD = 3;
constexpr int EXPDTA_RECORD = 4;
constexpr int HEADER_RECORD = 5;
constexpr int MODEL_RECORD = 6;
constexpr int ENDMDL_RECORD = 7;

inline bool is_atom_record(int record_type) { return record_type > 999; }

// Bits of PdbAtom::flags.
constexpr int ATOM_IGNORED = 1;     // left out of calculations
constexpr int ATOM_UNSELECTED = 2;  // outside the current selection
constexpr int ATOM_OWNS_DEF = 4;    // atom_def belongs to this atom alone
constexpr int ATOM_SS_BONDED = 8;   // sulphur of a disulphide-bonded cysteine
constexpr int ATOM_BACKBONE = 16;   // N, CA, C or O of an ATOM line

// Per-chain tables are indexed by the chain byte. Codes 0 to 127 are the
// ordinary chain characters; bytes above 127 get slots 128 to 255 of their
// own so that no chain byte can index outside the tables.
constexpr int CHAIN_SLOTS = 256;

// Table slot of a chain given as a char (signed or not).
inline int chain_slot(char chain) { return static_cast<unsigned char>(chain); }

// Table slot of a chain given as an int character code; -1 when the code is
// no byte at all. Negative codes from a signed char (-128..-1) are folded
// onto 128..255.
inline int chain_slot(int code) {
  if (code >= 0 && code < CHAIN_SLOTS) return code;
  if (code < 0 && code >= -128) return code + 256;
  return -1;
}

// One line of a PDB file: an atom record parsed into fields, or any other
// record kept as raw text.
struct PdbAtom {
  int record_type;
  char record_name[7];
  char residue_name[4];
  char atom_name[4];  // 3 characters and a NUL, or 4 characters with no NUL
  char alt_loc;
  char chain;       // chain used for lookups (lower case for HETATM lines)
  char insertion;
  char file_chain;  // chain byte exactly as read; 0 for records built in memory
  int serial;
  int residue_number;
  // The seven doubles x..surface follow a spare slot so that the same
  // storage is also the one-based array v: v[1] is x ... v[7] is surface.
  union {
    struct {
      double spare;
      double x, y, z;
      double occ;
      double b;
      double volume;
      double surface;
    };
    double v[8];
  };
  const char* short_label;  // borrowed, may be none
  const char* long_label;   // borrowed, may be none
  ResidueType* residue_type;  // borrowed from the dictionary
  AtomDef* atom_def;          // borrowed unless flags has ATOM_OWNS_DEF
  int volume_extra;
  int flags;
  PdbAtom* cube_next;    // next atom in the same neighbour cube
  FileResidue* residue;  // residue whose atom range holds this record
  int index;             // position in the structure's atom list
  // Atom records: columns 77-78 (the element symbol, right-aligned) as read,
  // blanks where the line is shorter; NULs for records built in memory.
  char element[2];
  // Non-atom records only: the line as read, at most 99 characters and
  // always terminated; owned by the record. None for atom records.
  char* text;
};

// One residue occurrence in one structure.
struct FileResidue {
  char name[4];
  ResidueType* residue_type;
  int first_atom;  // index of the residue's first ATOM record
  int end_atom;    // one past the residue's last record
  PdbAtom* ca;
  PdbAtom* cb;
  PdbAtom* n;
  PdbAtom* o;
  PdbAtom* c;
  StructureFile* file;
  int flags;
  int chain_index;
  int number;
  char chain;
  char insertion;
  FileResidue* prev;
  FileResidue* next;
};

// One helix record of a file (HELIX in PDB, _struct_conf HELX_* in mmCIF).
// Chains are chain bytes as read (PdbAtom::file_chain); the full chain name
// is StructureFile::chain_names[slot] where the file's names are longer.
struct HelixRecord {
  char id[16];   // helix identifier as the file gives it, NUL-terminated
  int serial;    // serial number of the record, 0 where the file has none
  int helix_class;
  int length;    // residue count as the file gives it, 0 where absent
  char first_residue_name[4];
  char first_chain;
  char first_insertion;  // blank when there is none
  int first_number;
  char last_residue_name[4];
  char last_chain;
  char last_insertion;
  int last_number;
};

// All records of one file, with the residues and header data derived from
// them. Created by the file reader, released with free_file_records.
struct StructureFile {
  PdbAtom** atoms;  // owned array of owned records, in file order
  int atom_count;
  char* file_name;  // owned
  char* header;     // owned
  FileResidue** chain_residues[CHAIN_SLOTS];  // owned, per chain slot
  FileResidue* first_residue;
  int chain_residue_count[CHAIN_SLOTS];
  int protein_residue_count;
  int residue_total;
  int residues_made;
  int LinkUpResiduesFlag;
  char space_group[12];
  double cell[6];
  double scale[4][3];          // scale[j][i] is S(i+1)(j+1); scale[3][i] is U(i+1)
  double inverse_scale[3][3];  // same column-by-column order
  // Full chain names, by chain slot of the chain byte as read: owned,
  // NUL-terminated; none where the name is the chain character itself.
  char* chain_names[CHAIN_SLOTS];
  HelixRecord* helices;  // owned array of helix_count records, or none
  int helix_count;
  int model_number;  // number of the MODEL the records come from; -1 without one
  // Owned storage of the residues, with the index of residue_by_number
  // (built on first use); released with the residues, none before them.
  ResidueLookupIndex* residue_lookup;
};

// A residue's atom range [first, end), clipped to the records its
// structure holds; empty when there is no structure or record list.
struct AtomRange {
  int first = 0;
  int end = 0;
};
inline AtomRange clipped_atom_range(const FileResidue* residue) {
  const StructureFile* file = residue->file;
  if (file == nullptr || file->atoms == nullptr) return {};
  return {residue->first_atom < 0 ? 0 : residue->first_atom,
          residue->end_atom > file->atom_count ? file->atom_count : residue->end_atom};
}

// Asks for the record a little ahead of record i of a structure: a walk
// over records written long before then does not wait on each in turn.
constexpr int RECORD_PREFETCH_DISTANCE = 16;
inline void prefetch_record(const StructureFile* file, int i) {
  if (i + RECORD_PREFETCH_DISTANCE < file->atom_count)
    __builtin_prefetch(file->atoms[i + RECORD_PREFETCH_DISTANCE]);
}

}  // namespace quillax

#pragma GCC visibility pop
