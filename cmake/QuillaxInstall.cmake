# Installation: the tool, the library, its headers under include/quillax/,
# a CMake package (find_package(Quillax) gives Quillax::quillax) and a
# pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS quillax_tool quillax_helices RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quillax EXPORT QuillaxTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_INCLUDEDIR}/quillax)

install(FILES ${PROJECT_SOURCE_DIR}/quillax.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillax)
foreach(folder common structure geometry text)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillax/${folder}
    FILES_MATCHING PATTERN "*.hpp")
endforeach()

install(EXPORT QuillaxTargets NAMESPACE Quillax::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillax)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuillaxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuillaxConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillax)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuillaxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuillaxConfig.cmake ${PROJECT_BINARY_DIR}/QuillaxConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillax)

# The prefix is substituted when the package is installed, so that
# "cmake --install --prefix P" gives a quillax.pc that points into P.
install(CODE "
  set(CMAKE_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/quillax.pc.in\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/quillax.pc\" @ONLY)
")

foreach(page quillax.1 quillax-helices.1)
  if(EXISTS ${PROJECT_SOURCE_DIR}/man/${page})
    install(FILES ${PROJECT_SOURCE_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
