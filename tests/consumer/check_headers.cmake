# Checks the rules that make the installed headers work with include/ alone
# on a consumer's include path and export what they declare from the shared
# library, over every public header of a source tree (cmake -P):
#   -DROOT=<source root> [-DEXPECTED=<file>]
# - a library header includes another one by a path relative to its own
#   folder ("records.hpp", "../common/utils.hpp"), and only a public one;
# - a header that declares anything in namespace quillax opens default
#   visibility before its first declaration ("#pragma GCC visibility
#   push(default)") and closes it with its last line ("#pragma GCC
#   visibility pop").
# Every fault is printed on a line of its own. Without EXPECTED, any fault
# fails the check; with EXPECTED, the faults must be exactly the file's lines.
cmake_minimum_required(VERSION 3.13...3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/QuillaxHeaders.cmake)
quillax_public_headers(headers ${ROOT})

set(faults)
foreach(header ${headers})
  get_filename_component(folder ${header} DIRECTORY)
  if(folder)
    set(place "${folder}/")
  else()
    set(place "the source root")
  endif()
  file(STRINGS ${ROOT}/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" included "${line}")
    get_filename_component(resolved ${ROOT}/${folder}/${included} ABSOLUTE)
    file(RELATIVE_PATH relative ${ROOT} ${resolved})
    if(relative MATCHES "^\\.\\./" OR NOT EXISTS ${resolved})
      list(APPEND faults "${header}: \"${included}\" names no header relative to ${place}")
    elseif(NOT relative IN_LIST headers)
      list(APPEND faults "${header}: \"${included}\" is not installed")
    endif()
  endforeach()

  file(READ ${ROOT}/${header} text)
  string(FIND "${text}" "namespace quillax" declarations)
  if(NOT declarations EQUAL -1)
    string(FIND "${text}" "#pragma GCC visibility push(default)\n" push)
    string(STRIP "${text}" stripped)
    string(REGEX MATCH "[^\n]*$" last_line "${stripped}")
    string(REGEX MATCHALL "#pragma GCC visibility push" pushes "${text}")
    string(REGEX MATCHALL "#pragma GCC visibility pop" pops "${text}")
    list(LENGTH pushes push_count)
    list(LENGTH pops pop_count)
    if(push EQUAL -1 OR push GREATER declarations OR NOT last_line STREQUAL "#pragma GCC visibility pop"
       OR NOT push_count EQUAL pop_count)
      list(APPEND faults "${header}: declarations not inside #pragma GCC visibility push(default) ... pop")
    endif()
  endif()
endforeach()

foreach(fault ${faults})
  message("${fault}")
endforeach()
if(DEFINED EXPECTED)
  file(STRINGS ${EXPECTED} expected)
  if(NOT faults STREQUAL expected)
    message(FATAL_ERROR "the check found other faults than those of ${EXPECTED}")
  endif()
elseif(faults)
  list(LENGTH faults count)
  message(FATAL_ERROR "${count} fault(s) in the headers")
endif()
