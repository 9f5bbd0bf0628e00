# Install rules: the library, its header, a CMake package (songtime::songtime)
# and a pkg-config file, all at GNU-standard places and all relocatable.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SONGTIME_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/songtime")
set(SONGTIME_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
set(SONGTIME_PYTHON_INSTALL_DIR "" CACHE STRING
    "Where the Python package songtime/ and the beets plugin beetsplug/songtime.py go, relative to the install prefix (empty: not installed)")

# The shared library comes as libsongtime.so.1.0.0 with the links libsongtime.so.1
# (what hosts load) and libsongtime.so (what the linker finds with -lsongtime).
# The target already names include/ for installed hosts; another include
# folder is added to it here.
set(_songtime_includes "")
if(NOT CMAKE_INSTALL_INCLUDEDIR STREQUAL "include")
  set(_songtime_includes INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
endif()
install(TARGETS songtime EXPORT songtimeTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ${_songtime_includes})
install(FILES "${SONGTIME_PUBLIC_HEADER}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" RENAME songtime.h)

install(EXPORT songtimeTargets
  NAMESPACE songtime::
  DESTINATION "${SONGTIME_INSTALL_CMAKEDIR}")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/songtimeConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/songtimeConfig.cmake"
  INSTALL_DESTINATION "${SONGTIME_INSTALL_CMAKEDIR}")
# 1.x hosts keep working with any later 1.y; a new major version is a new ABI.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/songtimeConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/songtimeConfig.cmake"
  "${PROJECT_BINARY_DIR}/songtimeConfigVersion.cmake"
  DESTINATION "${SONGTIME_INSTALL_CMAKEDIR}")

# songtime.pc finds the prefix from its own location (${pcfiledir}), so an
# installed tree can be moved or unpacked anywhere. Only directories given as
# absolute paths are written as they are.
set(_songtime_pc_dirs "${SONGTIME_INSTALL_PKGCONFIGDIR}" "${CMAKE_INSTALL_LIBDIR}" "${CMAKE_INSTALL_INCLUDEDIR}")
set(_songtime_pc_relocatable ON)
foreach(_dir IN LISTS _songtime_pc_dirs)
  if(IS_ABSOLUTE "${_dir}")
    set(_songtime_pc_relocatable OFF)
  endif()
endforeach()
if(_songtime_pc_relocatable)
  file(RELATIVE_PATH _songtime_pc_up "/prefix/${SONGTIME_INSTALL_PKGCONFIGDIR}" "/prefix")
  string(REGEX REPLACE "/$" "" _songtime_pc_up "${_songtime_pc_up}")
  set(SONGTIME_PC_PREFIX "\${pcfiledir}/${_songtime_pc_up}")
  set(SONGTIME_PC_LIBDIR "\${exec_prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(SONGTIME_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(SONGTIME_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(SONGTIME_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(SONGTIME_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
endif()
# A static archive leaves the C++ runtime to the host's link (the library is
# C++ inside): pkg-config --static names what a C linker would not add.
set(SONGTIME_PC_CFLAGS "")
set(SONGTIME_PC_LIBS_PRIVATE "")
if(NOT SONGTIME_BUILD_SHARED)
  set(SONGTIME_PC_CFLAGS " -DSONGTIME_STATIC")
  foreach(_lib IN LISTS SONGTIME_CXX_RUNTIME)
    if(_lib MATCHES "^-|/")
      list(APPEND SONGTIME_PC_LIBS_PRIVATE "${_lib}")
    else()
      list(APPEND SONGTIME_PC_LIBS_PRIVATE "-l${_lib}")
    endif()
  endforeach()
  list(JOIN SONGTIME_PC_LIBS_PRIVATE " " SONGTIME_PC_LIBS_PRIVATE)
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/songtime.pc.in" "${PROJECT_BINARY_DIR}/songtime.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/songtime.pc" DESTINATION "${SONGTIME_INSTALL_PKGCONFIGDIR}")

# The installed Python package names the library of the same install by a path
# relative to its own folder, written into its copy of _library.py here, so the
# two find each other wherever the tree is moved; it falls back to the loader's
# search. The package's other files are installed as they are.
if(SONGTIME_PYTHON_INSTALL_DIR)
  set(_songtime_py_package "${PROJECT_SOURCE_DIR}/python/songtime")
  set(_songtime_py_source "${_songtime_py_package}/_library.py")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_songtime_py_source}")
  file(READ "${_songtime_py_source}" _songtime_py)
  set(_songtime_py_marker "_INSTALLED_LIBRARY: Optional[str] = None")
  string(FIND "${_songtime_py}" "${_songtime_py_marker}" _songtime_py_at)
  if(_songtime_py_at LESS 0)
    message(FATAL_ERROR "python/songtime/_library.py has no line '${_songtime_py_marker}'")
  endif()
  set(_songtime_py_install_dir "${SONGTIME_PYTHON_INSTALL_DIR}/songtime")
  if(SONGTIME_BUILD_SHARED)
    foreach(_dir IN ITEMS PY LIB)
      if(_dir STREQUAL "PY")
        set(_songtime_dir "${_songtime_py_install_dir}")
      elseif(WIN32)
        set(_songtime_dir "${CMAKE_INSTALL_BINDIR}")
      else()
        set(_songtime_dir "${CMAKE_INSTALL_LIBDIR}")
      endif()
      if(NOT IS_ABSOLUTE "${_songtime_dir}")
        set(_songtime_dir "${CMAKE_INSTALL_PREFIX}/${_songtime_dir}")
      endif()
      set(_songtime_${_dir}_full "${_songtime_dir}")
    endforeach()
    file(RELATIVE_PATH _songtime_py_to_lib "${_songtime_PY_full}" "${_songtime_LIB_full}")
    string(REGEX REPLACE "/$" "" _songtime_py_to_lib "${_songtime_py_to_lib}")
    if(WIN32)
      set(_songtime_py_library "$<TARGET_FILE_NAME:songtime>")
    else()
      set(_songtime_py_library "$<TARGET_SONAME_FILE_NAME:songtime>")
    endif()
    if(_songtime_py_to_lib)
      set(_songtime_py_library "${_songtime_py_to_lib}/${_songtime_py_library}")
    endif()
    string(REPLACE "${_songtime_py_marker}" "_INSTALLED_LIBRARY: Optional[str] = \"${_songtime_py_library}\""
           _songtime_py "${_songtime_py}")
  endif()
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/python/songtime/_library.py" CONTENT "${_songtime_py}")
  install(FILES "${PROJECT_BINARY_DIR}/python/songtime/_library.py" DESTINATION "${_songtime_py_install_dir}")
  file(GLOB _songtime_py_files CONFIGURE_DEPENDS "${_songtime_py_package}/*.py")
  list(REMOVE_ITEM _songtime_py_files "${_songtime_py_source}")
  install(FILES ${_songtime_py_files} "${_songtime_py_package}/py.typed" DESTINATION "${_songtime_py_install_dir}")
  # The beets plugin, beside the package in beets' namespace package beetsplug (which gets no __init__.py).
  install(FILES "${PROJECT_SOURCE_DIR}/python/beetsplug/songtime.py" DESTINATION "${SONGTIME_PYTHON_INSTALL_DIR}/beetsplug")
endif()
