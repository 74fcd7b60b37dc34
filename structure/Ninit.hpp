// Built-in dictionaries and the well-known residue types.
#pragma once
#pragma GCC visibility push(default)

namespace quillax {

extern int first_water_type;
extern int second_water_type;
extern int GLY_type, ALA_type, VAL_type, LEU_type, ILE_type, PRO_type, MET_type, PHE_type,
    TYR_type, TRP_type, SER_type, THR_type, ASN_type, GLN_type, CYS_type, HIS_type, GLU_type,
    ASP_type, ARG_type, LYS_type;
// Residue type number per one-letter amino-acid code, -1 for other codes.
extern int residue_character_types[128];

void initial_residues(const char* types_path, const char* residues_path, int default_radii);
void default_initialization();

}  // namespace quillax

#pragma GCC visibility pop
