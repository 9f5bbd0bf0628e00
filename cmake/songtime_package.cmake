# Packaging with CPack: `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr gives songtime_<version>_<arch>.deb holding
# everything `cmake --install` puts in place.
set(CPACK_PACKAGE_NAME "songtime")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "songtime measures how long an MPEG audio file (MP1, MP2, MP3) plays, in ticks of 1/90,000 s and in milliseconds, without decoding it. The package holds the library, its C header, and the files CMake's find_package and pkg-config use to find them.")
# Whoever builds a package for distribution names themselves here.
set(CPACK_PACKAGE_CONTACT "songtime developers <songtime@example.org>" CACHE STRING
    "Maintainer field of the packages CPack builds")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/" "__pycache__")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Depends computed by dpkg-shlibdeps (from dpkg-dev); a shlibs file for packages
# built against this one, and the ldconfig trigger that comes with it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(SONGTIME_PYTHON_INSTALL_DIR)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/debian-prerm.in" "${PROJECT_BINARY_DIR}/debian/prerm" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian/prerm")
endif()

include(CPack)
