// The chain bytes of an mmCIF read.
#include "structure/internal/mmcif_chains.hpp"

#include <cstdlib>

#include "common/utils.hpp"
#include "structure/internal/cif_syntax.hpp"

namespace quillax {

namespace {

// Chain bytes by order of preference for names that cannot have their own
// character: letters, digits, the other printable characters, then every
// other byte, the blank last.
const std::vector<unsigned char>& free_byte_order() {
  static const std::vector<unsigned char> order = [] {
    std::vector<unsigned char> o;
    // Lets the ranges below overlap: the run from 33 to 126 adds only the punctuation, as letters
    // and digits are already taken. Byte 0 is not added, which leaves 255 bytes.
    bool taken[256] = {};
    auto add = [&](int c) {
      if (!taken[c]) o.push_back(static_cast<unsigned char>(c)), taken[c] = true;
    };
    for (int c = 'A'; c <= 'Z'; ++c) add(c);
    for (int c = 'a'; c <= 'z'; ++c) add(c);
    for (int c = '0'; c <= '9'; ++c) add(c);
    for (int c = 33; c < 127; ++c) add(c);
    for (int c = 128; c < 256; ++c) add(c);
    for (int c = 1; c < 32; ++c) add(c);
    add(127);
    add(' ');
    return o;
  }();
  return order;
}

}  // namespace

void ChainTable::clear() {
  entries_.clear();
  for (bool& u : used_) u = false;
  last_ = -1;
}

// Gives a name the same byte on every call until clear. The latest match is tried first, then all
// entries in order, and only a new name takes a free byte.
unsigned char ChainTable::byte_of(std::string_view name, long line) {
  if (last_ >= 0 && entries_[static_cast<std::size_t>(last_)].name == name)
    return entries_[static_cast<std::size_t>(last_)].byte;
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    if (entries_[k].name == name) {
      last_ = static_cast<int>(k);
      return entries_[k].byte;
    }
  }
  int byte = -1;
  // An empty name asks for the blank and a single character for itself; longer names take the
  // first free byte. The order of arrival matters: "A", "AA", "B" get 'A', 'B' and 'C', since "AA"
  // has already used 'B'.
  const unsigned char own = name.empty() ? ' ' : static_cast<unsigned char>(name[0]);
  if (name.size() <= 1 && own != 0 && !used_[own]) byte = own;
  for (std::size_t k = 0; byte < 0 && k < free_byte_order().size(); ++k)
    if (!used_[free_byte_order()[k]]) byte = free_byte_order()[k];
  if (byte < 0) cif_error("mmCIF file has more than 255 chains", line, name);
  used_[byte] = true;
  entries_.push_back({std::string(name), static_cast<unsigned char>(byte)});
  last_ = static_cast<int>(entries_.size()) - 1;
  return static_cast<unsigned char>(byte);
}

void ChainTable::give_names(StructureFile* file) const {
  for (const Entry& e : entries_) {
    // A name that its byte already spells out needs no entry in chain_names.
    const bool own = (e.name.size() == 1 && static_cast<unsigned char>(e.name[0]) == e.byte) ||
                     (e.name.empty() && e.byte == ' ');
    if (own) continue;
    char*& slot = file->chain_names[e.byte];
    // The file owns its chain names, so an earlier string is released before the new copy replaces
    // it.
    std::free(slot);
    slot = new_string(e.name.c_str());
  }
}

}  // namespace quillax
