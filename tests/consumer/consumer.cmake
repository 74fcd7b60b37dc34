# Steps of the installed-package tests, run with cmake -P:
#   -DSTEP=install|find_package|pkg_config|source_tree -DLINKAGE=static|shared
#   -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=... -DCXX=... -DGENERATOR=...
#   -DBUILD_TYPE=... -DOBJDUMP=... -DNM=...
#   -DBUILD_DIR=...   a build of the project with that linkage; without it the
#                     install step configures and builds one in WORK_DIR/build
#   -DLIBRARY=...     the static library (source_tree)
# STEP=readme builds the program of README.md as the README says
# (readme_program.sh).
cmake_minimum_required(VERSION 3.13...3.25)
set(prefix ${WORK_DIR}/prefix)
set(helix ${SOURCE_DIR}/examples/helix.pdb)
set(tips "3.027667 88.807608 3.544634 10.362230 99.141280 5.758747\n")
string(REGEX MATCHALL "[0-9]+" version_parts "${VERSION}")
list(GET version_parts 0 major)
set(expected_version_flags)
foreach(part MAJOR MINOR PATCH)
  list(GET version_parts 0 value)
  list(REMOVE_AT version_parts 0)
  list(APPEND expected_version_flags -DQUILLAX_EXPECTED_${part}=${value})
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_output expected)
  run(${ARGN})
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "${ARGN}: printed\n'${out}'\ninstead of\n'${expected}'")
  endif()
endfunction()

# The shared objects a program or library loads.
function(needed_libraries result file)
  run(${OBJDUMP} -p ${file})
  string(REGEX MATCHALL "NEEDED +[^\n]+" lines "${out}")
  string(REGEX REPLACE "NEEDED +" "" names "${lines}")
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

# A consumer loads libquillax.so.MAJOR when the installed library is shared
# and nothing of Quillax when it is static.
function(check_linkage program)
  needed_libraries(needed ${program})
  if(LINKAGE STREQUAL "shared" AND NOT "libquillax.so.${major}" IN_LIST needed)
    message(FATAL_ERROR "${program} does not load libquillax.so.${major}: ${needed}")
  endif()
  if(LINKAGE STREQUAL "static" AND needed MATCHES "libquillax")
    message(FATAL_ERROR "${program} loads a shared Quillax: ${needed}")
  endif()
endfunction()

function(check_consumers consumer own_headers)
  expect_output("${tips}Quillax ${VERSION}\n" ${consumer} ${helix})
  expect_output("consumer common/utils.hpp\nconsumer text/myawk.hpp\n42 1\n" ${own_headers})
  check_linkage(${consumer})
  check_linkage(${own_headers})
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${prefix})
  if(NOT BUILD_DIR)
    set(BUILD_DIR ${WORK_DIR}/build)
    if(LINKAGE STREQUAL "shared")
      set(shared ON)
    else()
      set(shared OFF)
    endif()
    run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
        -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
        -DBUILD_SHARED_LIBS=${shared} -DQUILLAX_BUILD_TESTS=OFF)
    run(${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel 4)
  endif()
  if(CMAKE_VERSION VERSION_LESS 3.15)
    run(${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${prefix} -P ${BUILD_DIR}/cmake_install.cmake)
  else()
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  endif()

  set(files bin/quillax bin/quillax-helices lib/cmake/Quillax/QuillaxConfig.cmake
      lib/cmake/Quillax/QuillaxConfigVersion.cmake lib/pkgconfig/quillax.pc
      share/man/man1/quillax.1 share/man/man1/quillax-helices.1)
  if(LINKAGE STREQUAL "shared")
    list(APPEND files lib/libquillax.so lib/libquillax.so.${major} lib/libquillax.so.${VERSION})
    set(absent lib/libquillax.a)
  else()
    list(APPEND files lib/libquillax.a)
    set(absent lib/libquillax.so)
  endif()
  foreach(f ${files})
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  if(EXISTS ${prefix}/${absent})
    message(FATAL_ERROR "installed: ${absent}")
  endif()

  # The public headers, and nothing else, under include/quillax/.
  include(${SOURCE_DIR}/cmake/QuillaxHeaders.cmake)
  quillax_public_headers(public ${SOURCE_DIR})
  file(GLOB_RECURSE installed RELATIVE ${prefix}/include/quillax ${prefix}/include/quillax/*)
  list(SORT public)
  list(SORT installed)
  if(NOT installed STREQUAL public)
    message(FATAL_ERROR "installed headers:\n${installed}\ninstead of\n${public}")
  endif()

  if(LINKAGE STREQUAL "shared")
    run(${OBJDUMP} -p ${prefix}/lib/libquillax.so)
    if(NOT out MATCHES "SONAME +libquillax\\.so\\.${major}\n")
      message(FATAL_ERROR "libquillax.so has no SONAME libquillax.so.${major}:\n${out}")
    endif()
    # Exported: what the public headers declare, all of it in namespace
    # quillax, and the unique objects (u) of the C++ library's inline
    # templates, which must stay global to be one per process. Not exported:
    # the reader's internals and the other helpers of the library's sources.
    run(${NM} -D -C --defined-only ${prefix}/lib/libquillax.so)
    string(REGEX MATCHALL "[^\n]+" exported "${out}")
    foreach(line ${exported})
      if(NOT line MATCHES "^[0-9a-f]+ [A-Za-z] .*quillax::" AND NOT line MATCHES "^[0-9a-f]+ u std::")
        message(FATAL_ERROR "libquillax.so exports what is not the library's: ${line}")
      endif()
    endforeach()
    foreach(symbol "quillax::open_and_read_pdb(char const*, int)"
                   "quillax::QuillaxFromStructure(" "quillax::record_types")
      string(FIND "${out}" "${symbol}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "libquillax.so does not export ${symbol}")
      endif()
    endforeach()
    foreach(symbol "quillax::atom_record_from_line(" "quillax::scan_atom_line(")
      string(FIND "${out}" "${symbol}" at)
      if(NOT at EQUAL -1)
        message(FATAL_ERROR "libquillax.so exports the internal ${symbol}")
      endif()
    endforeach()
  endif()

  # The package's files hold no condition decided when they were made (such
  # as if(NOT OFF)), and the target carries the C++ standard the headers need.
  file(GLOB package_files ${prefix}/lib/cmake/Quillax/*.cmake)
  foreach(f ${package_files} ${prefix}/lib/pkgconfig/quillax.pc)
    file(READ ${f} text)
    if(text MATCHES "if *\\( *(NOT +)?(ON|OFF|TRUE|FALSE|YES|NO|Y|N|[0-9]+|\"\") *\\)")
      message(FATAL_ERROR "${f} holds the fixed condition '${CMAKE_MATCH_0}'")
    endif()
  endforeach()
  file(READ ${prefix}/lib/cmake/Quillax/QuillaxTargets.cmake text)
  if(NOT text MATCHES "INTERFACE_COMPILE_FEATURES \"cxx_std_20\"")
    message(FATAL_ERROR "Quillax::quillax does not ask for cxx_std_20")
  endif()

  # The commands carry the library and its C++ runtime, whatever the linkage.
  expect_output("${tips}" ${prefix}/bin/quillax -i ${helix})
  expect_output("quillax-helices ${VERSION}\n" ${prefix}/bin/quillax-helices --version)
  foreach(command quillax quillax-helices)
    needed_libraries(needed ${prefix}/bin/${command})
    if(needed MATCHES "libquillax|libstdc\\+\\+")
      message(FATAL_ERROR "the installed ${command} loads ${needed}")
    endif()
  endforeach()
elseif(STEP STREQUAL "find_package")
  set(build ${WORK_DIR}/find_package)
  file(REMOVE_RECURSE ${build})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${build} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
      -DQUILLAX_EXPECTED_VERSION=${VERSION})
  run(${CMAKE_COMMAND} --build ${build})
  check_consumers(${build}/consumer ${build}/own_headers)
elseif(STEP STREQUAL "pkg_config")
  find_program(PKG_CONFIG pkg-config)
  if(NOT PKG_CONFIG)
    message(FATAL_ERROR "pkg-config not found")
  endif()
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  expect_output("${VERSION}\n" ${PKG_CONFIG} --modversion quillax)
  # include/ alone: never include/quillax/, where the library's folder names
  # would shadow the consumer's own headers.
  run(${PKG_CONFIG} --cflags quillax)
  string(STRIP "${out}" cflags)
  if(NOT cflags STREQUAL "-std=c++20 -I${prefix}/include")
    message(FATAL_ERROR "pkg-config --cflags quillax gives '${cflags}'")
  endif()
  # Built as the README builds a program: the compiler's default standard,
  # the flags of pkg-config.
  run(${PKG_CONFIG} --cflags --libs quillax)
  separate_arguments(flags UNIX_COMMAND "${out}")
  if(LINKAGE STREQUAL "shared")
    list(APPEND flags -Wl,-rpath,${prefix}/lib)
  endif()
  set(consumer ${WORK_DIR}/pkg_config_consumer)
  set(own_headers ${WORK_DIR}/pkg_config_own_headers)
  run(${CXX} ${expected_version_flags} ${SOURCE_DIR}/tests/consumer/main.cpp ${flags} -o ${consumer})
  run(${CXX} -I${SOURCE_DIR}/tests/consumer/own ${SOURCE_DIR}/tests/consumer/own_headers.cpp ${flags}
      -o ${own_headers})
  check_consumers(${consumer} ${own_headers})
elseif(STEP STREQUAL "readme")
  run(sh ${SOURCE_DIR}/tests/consumer/readme_program.sh ${prefix} ${WORK_DIR}/readme ${SOURCE_DIR}/README.md
      ${helix} ${LINKAGE} "${tips}")
elseif(STEP STREQUAL "source_tree")
  # The umbrella header from the repository root, linked with the built
  # static library.
  file(MAKE_DIRECTORY ${WORK_DIR})
  set(program ${WORK_DIR}/source_tree_consumer)
  run(${CXX} -std=c++20 -DQUILLAX_FROM_SOURCE_TREE ${expected_version_flags} -I${SOURCE_DIR}
      ${SOURCE_DIR}/tests/consumer/main.cpp -o ${program} ${LIBRARY} -lz)
  expect_output("${tips}Quillax ${VERSION}\n" ${program} ${helix})
else()
  message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
