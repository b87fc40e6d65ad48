# Builds the Debian package of BUILD_DIR with cpack, unpacks it with dpkg -x
# into a scratch root and checks what it holds: the programs (kxlog runs from
# there), the .desktop entry, the icon, the file type and the dependencies.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

execute_process(
  COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${SCRATCH}/out"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack -G DEB failed (${result}):\n${output}")
endif()
file(GLOB debs "${SCRATCH}/out/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb, found: ${debs}\n${output}")
endif()

set(root "${SCRATCH}/root")
execute_process(COMMAND "${DPKG}" -x "${debs}" "${root}" RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg -x failed: ${error}")
endif()

foreach(file
    usr/bin/kxlogviewer
    usr/bin/kxlog
    usr/share/applications/kxlogviewer.desktop
    usr/share/icons/hicolor/scalable/apps/kxlogviewer.svg
    usr/share/mime/packages/kxlogviewer.xml)
  if(NOT EXISTS "${root}/${file}")
    message(FATAL_ERROR "the package lacks /${file}")
  endif()
endforeach()
# The MIME database is the system's, updated by its trigger: the package
# brings only its own type.
file(GLOB_RECURSE mime RELATIVE "${root}/usr/share/mime" "${root}/usr/share/mime/*")
if(NOT mime STREQUAL "packages/kxlogviewer.xml")
  message(FATAL_ERROR "the package holds more of the MIME database than its type: ${mime}")
endif()

execute_process(COMMAND "${root}/usr/bin/kxlog" --version
  RESULT_VARIABLE result OUTPUT_VARIABLE version ERROR_VARIABLE error)
if(NOT result EQUAL 0 OR NOT version STREQUAL "kxlog ${VERSION}\n")
  message(FATAL_ERROR "kxlog --version from the package: ${result} '${version}' ${error}")
endif()

# The control fields: the package's name and version, and dependencies on
# the libraries of Qt Widgets, SQLite and the C++ run-time.
execute_process(COMMAND "${DPKG}" --field "${debs}" Package Version Depends
  RESULT_VARIABLE result OUTPUT_VARIABLE fields ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg --field failed: ${error}")
endif()
foreach(part "Package: kxlogviewer" "Version: ${VERSION}" "libqt6widgets6" "libqt6core6" "qt6-qpa-plugins"
             "libsqlite3-0" "libstdc++6")
  string(FIND "${fields}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the control fields lack '${part}':\n${fields}")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
