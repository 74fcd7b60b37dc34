# Installation: the tool, the library (libquillax.a, or libquillax.so with
# -DBUILD_SHARED_LIBS=ON), its public headers under include/quillax/, a CMake
# package (find_package(Quillax) gives Quillax::quillax), a pkg-config file
# and the man page. Consumers put include/ alone on their include path.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/QuillaxHeaders.cmake)

install(TARGETS quillax_tool quillax_helices quillax_ss RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quillax EXPORT QuillaxTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# include/quillax/ mirrors the source folders. The headers include each other
# relative to their own folder, so they find each other there.
quillax_public_headers(QUILLAX_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR})
foreach(header ${QUILLAX_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillax/${folder})
endforeach()

# The CMake package and pkg-config. Consumers of the static library link its
# dependencies too (find_dependency in the package, on the Libs line of
# quillax.pc); the shared library brings them itself.
if(BUILD_SHARED_LIBS)
  set(QUILLAX_PACKAGE_DEPENDENCIES "# The shared library loads its dependencies itself.")
  set(QUILLAX_PC_REQUIRES_PRIVATE "")
  set(QUILLAX_PC_DEPENDENCY_LIBS "")
else()
  set(QUILLAX_PACKAGE_DEPENDENCIES [[
# Programs that link the static library link its dependencies too.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(ZLIB)]])
  set(QUILLAX_PC_REQUIRES_PRIVATE "zlib")
  set(QUILLAX_PC_DEPENDENCY_LIBS "-lz -lm -pthread")
endif()

install(EXPORT QuillaxTargets NAMESPACE Quillax::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillax)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuillaxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuillaxConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillax)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuillaxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuillaxConfig.cmake ${PROJECT_BINARY_DIR}/QuillaxConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillax)

# The prefix is substituted when the package is installed, so that
# "cmake --install --prefix P" gives a quillax.pc that points into P.
install(CODE "
  set(CMAKE_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(QUILLAX_PC_REQUIRES_PRIVATE \"${QUILLAX_PC_REQUIRES_PRIVATE}\")
  set(QUILLAX_PC_DEPENDENCY_LIBS \"${QUILLAX_PC_DEPENDENCY_LIBS}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/quillax.pc.in\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/quillax.pc\" @ONLY)
")

foreach(page quillax.1 quillax-helices.1 quillax-ss.1)
  if(EXISTS ${PROJECT_SOURCE_DIR}/man/${page})
    install(FILES ${PROJECT_SOURCE_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
