#!/usr/bin/python3
"""Runs mkdssp on copies of a structure file that it accepts and writes its
per-residue states, one line per residue: model, chain, number, insertion
code, state (tab-separated; '-' for a blank state, '.' for no insertion).

Copies: a PDB file becomes one file per model holding a plain HEADER line,
the file's SEQRES lines (or, where it has none, SEQRES made from its
residues, without which mkdssp leaves out modified residues), a CRYST1 line
(the file's, or a unit cell), its MODRES lines and its atom and TER records; waters, which mkdssp refuses where they
are numbered like residues of the chain, are left out, and a blank chain
name becomes A (mkdssp fails on blank chain names). An mmCIF file is given
as it is (mkdssp reads its first model); where mkdssp finds no residues in
it (no _pdbx_poly_seq_scheme), the copy is a PDB file written by gemmi.
A copy mkdssp refuses gives a line '#refused MODEL REASON'."""
import gzip
import os
import subprocess
import sys
import tempfile

WATER = ('HOH', 'WAT', 'DOD', 'H2O')
KEEP = ('SEQRES', 'MODRES', 'CRYST1')
HEADER = 'HEADER    UNKNOWN                                 01-JAN-00   XXXX'
CELL = 'CRYST1    1.000    1.000    1.000  90.00  90.00  90.00 P 1           1'


def text_of(path):
    data = open(path, 'rb').read()
    if data[:2] == b'\x1f\x8b':
        data = gzip.decompress(data)
    return data.decode('latin-1')


def pdb_copies(text):
    head, models, cur = [], [], None
    for line in text.splitlines():
        rec = line[:6].ljust(6)
        if rec.startswith('MODEL'):
            cur = []
        elif rec.startswith('ENDMDL'):
            if cur is not None:
                models.append(cur)
            cur = None
        elif rec.startswith('TER'):
            (cur if cur is not None else head).append('TER   ')
        elif rec in ('ATOM  ', 'HETATM'):
            if line[17:20] in WATER:
                continue
            if line[21:22] in ('', ' '):
                line = line[:21].ljust(21) + 'A' + line[22:]
            (cur if cur is not None else head).append(line)
        elif rec.strip() in KEEP:
            if rec == 'SEQRES' and line[11:12] == ' ':
                line = line[:11] + 'A' + line[12:]
            head.append(line)
    # In the order of a PDB file: HEADER, SEQRES, CRYST1.
    models = models or [[]]
    header = ['HEADER    UNKNOWN                                 01-JAN-00   XXXX']
    if not any(l.startswith('SEQRES') for l in head):
        header += seqres(head + models[0])
    if not any(l.startswith('CRYST1') for l in head):
        header.append('CRYST1    1.000    1.000    1.000  90.00  90.00  90.00 P 1           1')
    return ['\n'.join(header + head + m + ['END', '']) for m in models]


def seqres(lines):
    """SEQRES records of the ATOM residues and of the HETATM residues with a CA
    atom, chain by chain: without
    them mkdssp leaves out every residue whose name its dictionary does not
    list as an amino acid (modified residues, a simulation's names)."""
    chains = {}
    for l in lines:
        if l[:6] == 'ATOM  ' or (l[:6] == 'HETATM' and l[12:16] == ' CA '):
            key = (l[22:27])
            seq = chains.setdefault(l[21], [])
            if not seq or seq[-1][0] != key:
                seq.append((key, l[17:20]))
    out = []
    for chain, seq in chains.items():
        names = [n for _, n in seq]
        for k in range(0, len(names), 13):
            out.append('SEQRES %3d %s %4d  %s' % (k // 13 + 1, chain, len(names), ' '.join(names[k:k + 13])))
    return out


def run_mkdssp(text, suffix, tmp):
    src = os.path.join(tmp, 'in' + suffix)
    out = os.path.join(tmp, 'out.dssp')
    with open(src, 'w', encoding='latin-1') as f:
        f.write(text)
    if os.path.exists(out):
        os.remove(out)
    r = subprocess.run(['mkdssp', '--output-format', 'dssp', src, out],
                       capture_output=True, text=True)
    if r.returncode != 0 or not os.path.exists(out):
        return None, ' '.join(r.stderr.split())[:120]
    rows, on = [], False
    with open(out, encoding='latin-1') as f:
        for line in f:
            if line.startswith('  #  RESIDUE'):
                on = True
            elif on and len(line) > 16 and line[13] != '!':
                rows.append((line[11], int(line[5:10]), line[10], line[16]))
    return rows, ''


def main():
    path = sys.argv[1]
    text = text_of(path)
    with tempfile.TemporaryDirectory() as tmp:
        if text.lstrip().startswith('data_'):
            rows, err = run_mkdssp(text, '.cif', tmp)
            if not rows:
                import gemmi
                st = gemmi.read_structure(path)
                st.setup_entities()
                rows, err = run_mkdssp(pdb_copies(st.make_minimal_pdb())[0], '.pdb', tmp)
            results = [(rows, err)]
        else:
            results = [run_mkdssp(copy, '.pdb', tmp) for copy in pdb_copies(text)]
    out = []
    for model, (rows, err) in enumerate(results, 1):
        if rows is None:
            out.append('#refused %d %s' % (model, err))
            continue
        for chain, number, insertion, state in rows:
            out.append('%d\t%s\t%d\t%s\t%s' % (model, chain, number,
                                              '.' if insertion == ' ' else insertion,
                                              '-' if state == ' ' else state))
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == "__main__":
    main()
