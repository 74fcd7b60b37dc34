// The mmCIF categories the reader takes and their items: each tag's
// category and the index of its item among those the reader takes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillax::mmcif {

enum class Category {
  OTHER, ATOM_SITE, CELL, SYMMETRY, SPACE_GROUP, ATOM_SITES, ENTITY, STRUCT_CONN, STRUCT_CONF
};

struct CategorySpec {
  Category category;
  const char* name;  // lower case, without the leading underscore
  std::vector<const char*> items;
};

enum AtomItem {
  A_GROUP, A_ID, A_TYPE, A_LABEL_ATOM, A_AUTH_ATOM, A_ALT, A_LABEL_COMP, A_AUTH_COMP,
  A_LABEL_ASYM, A_AUTH_ASYM, A_ENTITY, A_LABEL_SEQ, A_AUTH_SEQ, A_INS, A_X, A_Y, A_Z,
  A_OCC, A_B, A_MODEL, ATOM_ITEMS
};
enum CellItem { C_A, C_B, C_C, C_ALPHA, C_BETA, C_GAMMA };
enum ConnItem {
  N_TYPE, N_COMP1, N_LCOMP1, N_ASYM1, N_LASYM1, N_SEQ1, N_LSEQ1, N_INS1,
  N_COMP2, N_LCOMP2, N_ASYM2, N_LASYM2, N_SEQ2, N_LSEQ2, N_INS2
};
enum ConfItem {
  F_TYPE, F_ID, F_HELIX_ID, F_BCOMP, F_LBCOMP, F_BASYM, F_LBASYM, F_BSEQ, F_LBSEQ, F_BINS,
  F_ECOMP, F_LECOMP, F_EASYM, F_LEASYM, F_ESEQ, F_LESEQ, F_EINS, F_CLASS, F_LENGTH
};

// The categories the reader takes, with their items in the order of the
// item enumerations.
const std::vector<CategorySpec>& category_specs();

// The category of a tag and the index of its item among the category's
// items (-1 when the item is not one the reader takes).
struct TagPlace {
  const CategorySpec* spec = nullptr;  // none: a category the reader passes over
  std::string category;                // lower case
  int item = -1;
};

TagPlace place_of(std::string_view tag);

}  // namespace quillax::mmcif
