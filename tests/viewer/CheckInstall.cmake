# Installs the build into PREFIX and checks that the viewer, the command-line
# companion, the .desktop file and the icon land in the usual places.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
  bin/kxlogviewer
  share/applications/kxlogviewer.desktop
  share/icons/hicolor/scalable/apps/kxlogviewer.svg)
if(EXPECT_KXLOG)
  list(APPEND expected bin/kxlog)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${PREFIX}/bin" OR EXISTS "${PREFIX}/bin/kxlogviewer-shot")
  message(FATAL_ERROR "the screenshot program is a build tool and is not installed")
endif()

file(STRINGS "${PREFIX}/share/applications/kxlogviewer.desktop" desktop)
foreach(line "Type=Application" "Exec=kxlogviewer" "Icon=kxlogviewer")
  if(NOT line IN_LIST desktop)
    message(FATAL_ERROR "kxlogviewer.desktop lacks '${line}'")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
