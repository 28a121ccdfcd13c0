# Installation: `make install` (PREFIX, DESTDIR), the CMake package Kelo
# (find_package(Kelo) with Kelo::wibpack, Kelo::kelopack and their _static
# forms), the pkg-config files wibpack.pc and kelopack.pc, the manual pages,
# and the Debian package of `make package` (CPack).
#
# How a part of the project installs itself:
#   - A tool users run (tools/<name>): after its add_executable,
#       kelo_install_tool(<target>)
#     installs it into bin/ with its manual page docs/man/<target>.1 (write
#     the page there; tests/install checks that every option the tool's
#     --help lists is in it).  Helpers that only make demo or test data are
#     not installed.
#   - The Python package kelo (python/): after pybind11_add_module(<target> ...),
#       kelo_install_python_module(<target> kelo/<file> ...)
#     installs the compiled module into the folder kelo/ of
#     KELO_PYTHON_INSTALL_DIR (below the prefix, where /usr/bin/python3
#     finds it on Debian), together with the package's files given after the
#     target (relative paths kept: stubs, pure Python files).
#   - A new option of kelo_filter gets its one-line description in the table
#     of its definition (src/filter_entry.cpp, FilterParameters); --help and
#     the manual page are made from that table.
#   - A Debian package needed at run time that the shared-library check does
#     not find (python3-numpy, say): add it to KELO_DEB_DEPENDS.
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

option(KELO_INSTALL "Shared libraries, install rules and the Debian package" ON)

# Debian's /usr/bin/python3 finds modules in lib/python3.X/dist-packages
# below both /usr and /usr/local, so one place serves `make install` and the
# Debian package alike.
if(NOT DEFINED KELO_PYTHON_INSTALL_DIR)
  set(python_version 3)
  if(EXISTS /usr/bin/python3)
    execute_process(COMMAND /usr/bin/python3 -c "import sys; print('%d.%d' % sys.version_info[:2])"
                    OUTPUT_VARIABLE python_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(KELO_PYTHON_INSTALL_DIR lib/python${python_version}/dist-packages)
endif()

set(KELO_DEB_DEPENDS "" CACHE STRING "Debian packages the package depends on beyond its shared libraries")
set(KELO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kelo)
set(KELO_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man1)
set(KELO_MAN_SOURCE_DIR ${CMAKE_SOURCE_DIR}/docs/man)

# A tool users run, with its manual page docs/man/<target>.1.
function(kelo_install_tool target)
  if(NOT KELO_INSTALL)
    return()
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(EXISTS ${KELO_MAN_SOURCE_DIR}/${target}.1)
    install(FILES ${KELO_MAN_SOURCE_DIR}/${target}.1 DESTINATION ${KELO_MAN_DIR})
  else()
    message(WARNING "kelo_install_tool: ${target} has no manual page docs/man/${target}.1")
  endif()
endfunction()

# The Python package: its compiled module and the files that go with it.
function(kelo_install_python_module target)
  if(NOT KELO_INSTALL)
    return()
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${KELO_PYTHON_INSTALL_DIR}/kelo)
  foreach(file ${ARGN})
    get_filename_component(dir ${file} DIRECTORY)
    install(FILES ${file} DESTINATION ${KELO_PYTHON_INSTALL_DIR}/${dir})
  endforeach()
endfunction()

# The libraries for other programs: the static libraries of the packs and
# shared ones made of the same objects.
set(KELO_INSTALLED_PACKS wibpack kelopack)

# Called once every target exists.
function(kelo_install_project)
  if(NOT KELO_INSTALL)
    return()
  endif()

  # Shared libraries: libwibpack.so.4.63 beside libwibpack.a.  The library
  # version changes with every release: no promise of a stable ABI.
  foreach(pack IN LISTS KELO_INSTALLED_PACKS)
    get_target_property(objects ${pack} KELO_OBJECTS)
    add_library(${pack}_shared SHARED ${objects})
    set_target_properties(${pack}_shared PROPERTIES
      OUTPUT_NAME ${pack} EXPORT_NAME ${pack}
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
    set_target_properties(${pack} PROPERTIES EXPORT_NAME ${pack}_static)
    # Only the public interface is exported (the objects hide the rest; see
    # kelo_exports.map for the standard library's template instances).
    target_link_options(${pack}_shared PRIVATE
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/kelo_exports.map)
    set_property(TARGET ${pack}_shared APPEND PROPERTY
      LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/kelo_exports.map)
    get_target_property(includes ${pack} INTERFACE_INCLUDE_DIRECTORIES)
    target_include_directories(${pack}_shared PUBLIC ${includes})
  endforeach()
  # The libraries of the image formats built (wibpack/CMakeLists.txt).
  get_target_property(format_libraries wibpack KELO_FORMAT_LIBRARIES)
  target_link_libraries(wibpack_shared PRIVATE ZLIB::ZLIB Threads::Threads m ${KELO_HDF5_LIBRARY}
    ${format_libraries})
  target_link_libraries(kelopack_shared PUBLIC wibpack_shared PRIVATE m)

  install(TARGETS kelo_filter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(targets)
  foreach(pack IN LISTS KELO_INSTALLED_PACKS)
    list(APPEND targets ${pack} ${pack}_shared)
    get_target_property(headers ${pack} KELO_PUBLIC_HEADERS)
    install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelo/${pack})
  endforeach()
  install(TARGETS ${targets} EXPORT KeloTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelo)

  # CMake package.
  install(EXPORT KeloTargets NAMESPACE Kelo:: DESTINATION ${KELO_CMAKE_DIR})
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/KeloConfig.cmake.in
    ${CMAKE_BINARY_DIR}/KeloConfig.cmake INSTALL_DESTINATION ${KELO_CMAKE_DIR})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/KeloConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/KeloConfig.cmake ${CMAKE_BINARY_DIR}/KeloConfigVersion.cmake
    DESTINATION ${KELO_CMAKE_DIR})

  # pkg-config files, relocatable: the prefix is found from the file's own
  # place, so that a tree installed with DESTDIR or moved still works.
  set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR /${pcdir} /)
  string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR "${PC_PREFIX_FROM_PCFILEDIR}")
  # HDF5 (when built in) is a private dependency of wibpack, as zlib.
  set(PC_WIBPACK_REQUIRES_PRIVATE zlib)
  if(KELO_HDF5_LIBRARY)
    set(PC_WIBPACK_REQUIRES_PRIVATE "zlib hdf5")
  endif()
  # The image format libraries, for linking the static library.
  set(PC_FORMAT_LIBS)
  foreach(library IN LISTS format_libraries)
    get_filename_component(library ${library} NAME_WE)
    string(REGEX REPLACE "^lib" "" library ${library})
    string(APPEND PC_FORMAT_LIBS " -l${library}")
  endforeach()
  foreach(pack IN LISTS KELO_INSTALLED_PACKS)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/${pack}.pc.in ${CMAKE_BINARY_DIR}/${pack}.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/${pack}.pc DESTINATION ${pcdir})
  endforeach()

  kelo_package()
endfunction()

# `make package`: one Debian package with everything `make install` puts in
# place, for the prefix /usr.
function(kelo_package)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kelo-filter)
  set(CPACK_PACKAGE_VENDOR "kelo_filter developers")
  set(CPACK_PACKAGE_CONTACT "kelo_filter developers <kelo-filter@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "filter that removes isolated bad pixels from X-ray detector images")
  set(CPACK_PACKAGE_DESCRIPTION
      "kelo_filter finds single-pixel spikes in series of two-dimensional detector images in the Wib file format with a chi-square test against a ring-weighted neighbourhood, replaces them, and writes the filtered images with complete headers.  The package holds the program, its tools, the Wib file libraries (static and shared, with headers, a CMake package and pkg-config files), the manual pages and the Python module.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # The dynamic linker's cache is renewed by the ldconfig trigger of
  # libc-bin; the maintainer scripts do nothing (see cmake/deb/postinst).
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/deb/triggers
      ${CMAKE_SOURCE_DIR}/cmake/deb/postinst ${CMAKE_SOURCE_DIR}/cmake/deb/postrm)
  if(KELO_DEB_DEPENDS)
    string(REPLACE ";" ", " depends "${KELO_DEB_DEPENDS}")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
  endif()
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endfunction()
