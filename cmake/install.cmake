# What `cmake --install` puts under the prefix: both libraries, the headers,
# the CMake package (find_package(Vexa): Vexa::vexa, Vexa::vexa_static),
# vexa.pc and the man pages.  Programs add their own rules beside this.
include(CMakePackageConfigHelpers)

set(VEXA_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vexa)

install(TARGETS vexa vexa_static EXPORT VexaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# vexa.h, and the C++ layer vexa.hpp beside it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/lib/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "vexa.h" PATTERN "vexa.hpp")

install(EXPORT VexaTargets NAMESPACE Vexa:: FILE VexaTargets.cmake DESTINATION ${VEXA_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VexaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VexaConfig.cmake INSTALL_DESTINATION ${VEXA_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VexaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VexaConfig.cmake ${PROJECT_BINARY_DIR}/VexaConfigVersion.cmake
  DESTINATION ${VEXA_PACKAGE_DIR})

# vexa.pc names the prefix the tree is installed under, which is known only
# when it is installed (cmake --install --prefix DIR): configured here with
# the rest, the prefix is filled in by the install itself.
set(VEXA_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(VEXA_PC_PREFIX "@VEXA_PC_PREFIX@")
foreach(dir IN ITEMS INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VEXA_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VEXA_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(VEXA_PC_LIBS_PRIVATE)
foreach(library IN LISTS VEXA_STATIC_LINK_LIBRARIES)
  string(APPEND VEXA_PC_LIBS_PRIVATE " -l${library}")
endforeach()
string(STRIP "${VEXA_PC_LIBS_PRIVATE}" VEXA_PC_LIBS_PRIVATE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vexa.pc.in ${PROJECT_BINARY_DIR}/vexa.pc.in @ONLY)
install(CODE "
  file(READ \"${PROJECT_BINARY_DIR}/vexa.pc.in\" vexa_pc)
  string(REPLACE \"@VEXA_PC_PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" vexa_pc \"\${vexa_pc}\")
  file(WRITE \"${PROJECT_BINARY_DIR}/vexa.pc\" \"\${vexa_pc}\")")
install(FILES ${PROJECT_BINARY_DIR}/vexa.pc DESTINATION ${VEXA_PC_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Man pages: whatever docs/man holds, section by section.
file(GLOB vexa_man1 CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/man1/*.1)
file(GLOB vexa_man3 CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/man3/*.3)
if(vexa_man1)
  install(FILES ${vexa_man1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(vexa_man3)
  install(FILES ${vexa_man3} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
endif()
