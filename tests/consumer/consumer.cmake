# Steps of the installed-package tests, run with cmake -P:
#   -DSTEP=install|find_package|pkg_config|source_tree -DBUILD_DIR=... -DSOURCE_DIR=...
#   -DWORK_DIR=... -DCXX=... -DGENERATOR=...
set(prefix ${WORK_DIR}/prefix)
set(helix ${SOURCE_DIR}/examples/helix.pdb)
set(expected "3.027667 88.807608 3.544634 10.362230 99.141280 5.758747\n")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(check_consumer program)
  run(${program} ${helix})
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "unexpected output of ${program}: '${out}'")
  endif()
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${WORK_DIR})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  foreach(f bin/quillax lib/libquillax.a include/quillax/quillax.hpp
            include/quillax/structure/records.hpp lib/cmake/Quillax/QuillaxConfig.cmake
            lib/pkgconfig/quillax.pc share/man/man1/quillax.1)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
elseif(STEP STREQUAL "find_package")
  set(build ${WORK_DIR}/find_package)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${build} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix})
  run(${CMAKE_COMMAND} --build ${build})
  check_consumer(${build}/consumer)
elseif(STEP STREQUAL "pkg_config")
  find_program(PKG_CONFIG pkg-config REQUIRED)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run(${PKG_CONFIG} --cflags --libs quillax)
  separate_arguments(flags UNIX_COMMAND "${out}")
  set(program ${WORK_DIR}/pkg_config_consumer)
  run(${CXX} -std=c++20 ${SOURCE_DIR}/tests/consumer/main.cpp -o ${program} ${flags})
  check_consumer(${program})
elseif(STEP STREQUAL "source_tree")
  # The umbrella header from the repository root, linked with the built
  # static library.
  file(MAKE_DIRECTORY ${WORK_DIR})
  set(program ${WORK_DIR}/source_tree_consumer)
  run(${CXX} -std=c++20 -DQUILLAX_FROM_SOURCE_TREE -I${SOURCE_DIR} ${SOURCE_DIR}/tests/consumer/main.cpp
      -o ${program} ${BUILD_DIR}/libquillax.a -lz)
  check_consumer(${program})
else()
  message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
