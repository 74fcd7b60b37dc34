#!/bin/sh
# Builds the program that README.md shows, in a new folder, with the README's
# own commands and nothing known but the installation prefix, and checks
# that it prints the tips of the sample helix.
#
#   readme_program.sh PREFIX FOLDER README HELIX LINKAGE TIPS
#
# The program and its CMakeLists.txt are the README's indented blocks whose
# first lines are "// myprog.cpp" and "# CMakeLists.txt"; the commands are
# its lines "cmake -S . -B build ...", "export PKG_CONFIG_PATH=..." and
# "c++ myprog.cpp ...", with <prefix> filled in. A program linked to the
# shared library through pkg-config is given its run path, as the README says.
set -eu
prefix=$1 folder=$2 readme=$3 helix=$4 linkage=$5
tips=$(printf "%s\n" "$6")

block() {
  awk -v first="$1" '
    $0 == "    " first { inside = 1 }
    inside && $0 != "" && substr($0, 1, 4) != "    " { exit }
    inside { lines[++n] = substr($0, 5) }
    END { while (n > 0 && lines[n] == "") n--; for (i = 1; i <= n; i++) print lines[i] }' "$readme"
}
command_line() {
  grep -E "^    $1" "$readme" | head -n 1 | sed -e 's/^    //' -e "s|<prefix>|$prefix|g"
}
fail() { echo "readme_program.sh: $*" >&2; exit 1; }

rm -rf "$folder"
mkdir -p "$folder"
block "// myprog.cpp" > "$folder/myprog.cpp"
block "# CMakeLists.txt" > "$folder/CMakeLists.txt"
[ -s "$folder/myprog.cpp" ] || fail "README.md shows no myprog.cpp"
[ -s "$folder/CMakeLists.txt" ] || fail "README.md shows no CMakeLists.txt"
with_cmake=$(command_line 'cmake -S \. -B build ')
export_path=$(command_line 'export PKG_CONFIG_PATH=')
with_pkg_config=$(command_line 'c\+\+ myprog\.cpp ')
[ -n "$with_cmake" ] && [ -n "$export_path" ] && [ -n "$with_pkg_config" ] ||
  fail "README.md lacks a build command: '$with_cmake' '$export_path' '$with_pkg_config'"
[ "$linkage" = shared ] && with_pkg_config="$with_pkg_config -Wl,-rpath,$prefix/lib"
cp "$helix" "$folder/helix.pdb"
cd "$folder"

# Nothing of the calling build's settings reaches the program's.
unset CMAKE_PREFIX_PATH CMAKE_GENERATOR CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER_LAUNCHER CXX CXXFLAGS LDFLAGS \
  CPATH CPLUS_INCLUDE_PATH LIBRARY_PATH PKG_CONFIG_PATH 2>/dev/null || true

out=$(sh -c "$with_cmake" 2>build.err) || { cat build.err >&2; fail "failed: $with_cmake"; }
[ "$(printf '%s\n' "$out" | tail -n 1)" = "$tips" ] || fail "$with_cmake printed: $out"
out=$(sh -c "$export_path && $with_pkg_config && ./myprog helix.pdb" 2>build.err) ||
  { cat build.err >&2; fail "failed: $with_pkg_config"; }
[ "$out" = "$tips" ] || fail "$with_pkg_config, then ./myprog helix.pdb printed: $out"
