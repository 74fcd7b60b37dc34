/*
 * Maps an mmCIF tag to its category and to the number of its item within that category. The
 * recognised names stand in one constant table, and place_of splits a tag at its first dot and
 * looks both halves up there. An item's number is simply its position in the table's list, so the
 * order of the names is part of the result.
 */
#include "structure/internal/mmcif_categories.hpp"

#include "common/utils.hpp"
#include "structure/internal/cif_syntax.hpp"

namespace quillax::mmcif {

const std::vector<CategorySpec>& category_specs() {
  // Built on the first call and shared afterwards. Category names must be lower case here, because
  // place_of lowers the tag's category before an exact comparison. Inserting or moving an item
  // renumbers those behind it.
  static const std::vector<CategorySpec> specs = {
      {Category::ATOM_SITE, "atom_site",
       {"group_pdb", "id", "type_symbol", "label_atom_id", "auth_atom_id", "label_alt_id",
        "label_comp_id", "auth_comp_id", "label_asym_id", "auth_asym_id", "label_entity_id",
        "label_seq_id", "auth_seq_id", "pdbx_pdb_ins_code", "cartn_x", "cartn_y", "cartn_z",
        "occupancy", "b_iso_or_equiv", "pdbx_pdb_model_num"}},
      {Category::CELL,
       "cell",
       {"length_a", "length_b", "length_c", "angle_alpha", "angle_beta", "angle_gamma"}},
      {Category::SYMMETRY, "symmetry", {"space_group_name_h-m"}},
      {Category::SPACE_GROUP, "space_group", {"name_h-m_alt"}},
      {Category::ATOM_SITES,
       "atom_sites",
       {"fract_transf_matrix[1][1]", "fract_transf_matrix[1][2]", "fract_transf_matrix[1][3]",
        "fract_transf_matrix[2][1]", "fract_transf_matrix[2][2]", "fract_transf_matrix[2][3]",
        "fract_transf_matrix[3][1]", "fract_transf_matrix[3][2]", "fract_transf_matrix[3][3]",
        "fract_transf_vector[1]", "fract_transf_vector[2]", "fract_transf_vector[3]"}},
      {Category::ENTITY, "entity", {"id", "type"}},
      {Category::STRUCT_CONN,
       "struct_conn",
       {"conn_type_id", "ptnr1_auth_comp_id", "ptnr1_label_comp_id", "ptnr1_auth_asym_id",
        "ptnr1_label_asym_id", "ptnr1_auth_seq_id", "ptnr1_label_seq_id", "pdbx_ptnr1_pdb_ins_code",
        "ptnr2_auth_comp_id", "ptnr2_label_comp_id", "ptnr2_auth_asym_id", "ptnr2_label_asym_id",
        "ptnr2_auth_seq_id", "ptnr2_label_seq_id", "pdbx_ptnr2_pdb_ins_code"}},
      {Category::STRUCT_CONF,
       "struct_conf",
       {"conf_type_id", "id", "pdbx_pdb_helix_id", "beg_auth_comp_id", "beg_label_comp_id",
        "beg_auth_asym_id", "beg_label_asym_id", "beg_auth_seq_id", "beg_label_seq_id",
        "pdbx_beg_pdb_ins_code", "end_auth_comp_id", "end_label_comp_id", "end_auth_asym_id",
        "end_label_asym_id", "end_auth_seq_id", "end_label_seq_id", "pdbx_end_pdb_ins_code",
        "pdbx_pdb_helix_class", "pdbx_pdb_helix_length"}},
  };
  return specs;
}

TagPlace place_of(std::string_view tag) {
  TagPlace place;
  // The first character is dropped unseen, so the tag must not be empty: substr(1) would throw.
  // "_cell.length_b" becomes category "cell" and item "length_b", number 1.
  std::string_view name = tag.substr(1);
  const std::size_t dot = name.find('.');
  const std::string_view category = dot == std::string_view::npos ? name : name.substr(0, dot);
  // Without a dot the whole name is the category and the item stays empty.
  const std::string_view item = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  place.category.reserve(category.size());
  for (char c : category) place.category += lower_case(c);
  for (const CategorySpec& spec : category_specs()) {
    if (place.category != spec.name) continue;
    place.spec = &spec;
    for (std::size_t k = 0; k < spec.items.size(); ++k)
      if (equals_word(item, spec.items[k])) place.item = static_cast<int>(k);
    break;
  }
  // An unknown category still comes back with its lowered name, but without a spec; an unknown
  // item leaves place.item at its initial value.
  return place;
}

}  // namespace quillax::mmcif
