#include "common/HandleOptions.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/messages.hpp"
#include "common/utils.hpp"

namespace quillax {

namespace {

// Shown for a missing rest in the expansion echoes.
const char* shown_null(const char* text) { return text != nullptr ? text : "NULL"; }

// True when word is "-" followed by exactly name. Compared in place, so an
// option name of any length is handled without a work area.
bool is_option_word(const char* word, const char* name) {
  return word != nullptr && name != nullptr && word[0] == '-' && std::strcmp(word + 1, name) == 0;
}

// Characters that end a variable name in Expand1stEnvVar.
constexpr const char* NAME_DELIMITERS = "}[]()*&^%$/#.@|";

bool is_name_delimiter(char c) { return c != '\0' && std::strchr(NAME_DELIMITERS, c) != nullptr; }

}  // namespace

const char* ReturnArgvMatch(int argc, const char* const* argv, const char* name) {
  if (argv == nullptr || name == nullptr) return nullptr;
  // Position 0 is the program and the last word has no word after it.
  const char* found = nullptr;
  for (int i = 1; i < argc - 1; ++i)
    if (is_option_word(argv[i], name)) found = argv[i + 1];
  return found;
}

int ArgvMatch(int argc, const char* const* argv, const char* name) {
  int result = 0;
  if (argv != nullptr)
    for (int i = 1; i < argc; ++i)
      if (is_option_word(argv[i], name)) {
        result = 1;
        break;
      }
  std::fprintf(message_stream(), "[T/F Option    ] -%s = %d\n", shown(name), result);
  return result;
}

const char* StringAfterOption(int argc, const char* const* argv, const char* name,
                              const char* default_text) {
  const char* value = ReturnArgvMatch(argc, argv, name);
  if (value != nullptr) {
    std::fprintf(message_stream(), "[New String    ] -%s = %s\n", shown(name), value);
    return value;
  }
  std::fprintf(message_stream(), "[Default String] -%s = %s\n", shown(name), shown(default_text));
  return default_text;
}

FILE* FileAfterOption(int argc, const char* const* argv, const char* name,
                      const char* default_path, const char* mode) {
  const char* value = ReturnArgvMatch(argc, argv, name);
  const char* value_tag = "[Use New Value ]";
  const char* path = value;
  if (value == nullptr) {
    value_tag = "[Use Default   ]";
    path = default_path;
  }

  const char* status = "[ File Open Failed ]";
  FILE* stream = nullptr;
  const char mode_letter = mode != nullptr ? mode[0] : '\0';
  if (path != nullptr && path[0] == '-') {
    // A path that begins with a minus sign names a standard stream; a mode
    // that neither reads nor writes gets no stream at all.
    if (mode_letter == 'r') {
      stream = stdin;
      status = "[ Opening stdin    ]";
    } else if (mode_letter == 'w') {
      stream = stdout;
      status = "[ Opening stdout   ]";
    }
  } else if (path != nullptr && mode != nullptr) {
    stream = std::fopen(path, mode);
    if (stream != nullptr) status = "[ Opened File      ]";
  }

  std::fprintf(message_stream(), "%s  %s -%s = %s\n", status, value_tag, shown(name), shown(path));
  return stream;
}

double DoubleAfterOption(int argc, const char* const* argv, const char* name,
                         double default_value) {
  const char* value = ReturnArgvMatch(argc, argv, name);
  if (value != nullptr) {
    double result = std::strtod(value, nullptr);
    std::fprintf(message_stream(), "[New Double    ] -%s = %f\n", shown(name), result);
    return result;
  }
  std::fprintf(message_stream(), "[Default Double] -%s = %f\n", shown(name), default_value);
  return default_value;
}

const char* GetEnvAndJoin(const char* name, const char* rest) {
  // An empty name, or one that no variable can have, is never set.
  const char* value = nullptr;
  if (name != nullptr && name[0] != '\0' && std::strchr(name, '=') == nullptr)
    value = std::getenv(name);

  if (value == nullptr) {
    std::fprintf(message_stream(), "[GetEnvAndJoin ] No expansion of %s\n", shown_null(rest));
    return rest;
  }

  const char* result = value;
  if (rest != nullptr) {
    // The joined text is sized to fit: no length limit on value or rest.
    std::size_t value_length = std::strlen(value);
    std::size_t rest_length = std::strlen(rest);
    char* joined = static_cast<char*>(std::malloc(value_length + rest_length + 1));
    if (joined == nullptr) out_of_memory(value_length + rest_length + 1);
    std::memcpy(joined, value, value_length);
    std::memcpy(joined + value_length, rest, rest_length + 1);
    result = joined;
  }

  if (std::strcmp(value, "NULL") == 0)
    std::fprintf(message_stream(), "[GetEnvAndJoin ] No expansion of %s\n", result);
  else
    std::fprintf(message_stream(), "[GetEnvAndJoin ] $%s%s --> %s\n", name, shown_null(rest), result);
  return result;
}

const char* Expand1stEnvVar(const char* text) {
  if (text == nullptr) return nullptr;
  while (text[0] == '{') ++text;
  if (text[0] != '$') return GetEnvAndJoin(nullptr, text);

  // The name runs from after the "$" to the first delimiter; the rest starts
  // at that delimiter, or is the empty tail when the name runs to the end.
  const char* start = text + 1;
  const char* end = start;
  while (*end != '\0' && !is_name_delimiter(*end)) ++end;
  const std::string name(start, end);
  return GetEnvAndJoin(name.c_str(), end);
}

}  // namespace quillax

// Key-file lookups.

namespace quillax {

namespace {

// Reads the key file from its first line up to the first line whose first
// field is the key and that has a value; false when there is none (or the
// file cannot be opened).
bool find_key_line(LineTokenizer* record, const char* key) {
  if (record == nullptr || !InitLexer(record)) return false;
  while (TokenizeLine(record) != nullptr)
    if (record->NF >= 2 && StrEq(record->fields[1], key)) return true;
  return false;
}

}  // namespace

const char* StringAfterKeyInDB(LineTokenizer* record, const char* key, const char* default_text) {
  if (find_key_line(record, key)) {
    char* value = SaveString(record->fields[2]);
    std::fprintf(message_stream(), "[New String    ] %s = %s\n", shown(key), value);
    return value;
  }
  std::fprintf(message_stream(), "[Default String} %s = %s\n", shown(key), shown(default_text));
  return default_text;
}

double DoubleAfterKeyInDB(LineTokenizer* record, const char* key, double default_value) {
  if (find_key_line(record, key)) {
    double value = record->values[2];
    std::fprintf(message_stream(), "[New Double    ] %s = %f\n", shown(key), value);
    return value;
  }
  std::fprintf(message_stream(), "[Default Double} %s = %f\n", shown(key), default_value);
  return default_value;
}

}  // namespace quillax
