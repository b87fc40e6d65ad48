# Installs the build into PREFIX and checks that the viewer, the command-line
# companion, the .desktop file, the file type of session logs and the icon
# land in the usual places.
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
  share/mime/packages/kxlogviewer.xml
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
foreach(line "Type=Application" "Exec=kxlogviewer %f" "Icon=kxlogviewer")
  if(NOT line IN_LIST desktop)
    message(FATAL_ERROR "kxlogviewer.desktop lacks '${line}'")
  endif()
endforeach()
# (A list splits lines at semicolons: the MIME line is looked for as text.)
file(READ "${PREFIX}/share/applications/kxlogviewer.desktop" desktop_text)
string(FIND "${desktop_text}" "\nMimeType=application/x-kestrix-session-log;\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "kxlogviewer.desktop does not take session logs")
endif()

# The type matches the first four bytes of a session log; where the MIME
# tool exists, the install has compiled it into the prefix's database.
file(READ "${PREFIX}/share/mime/packages/kxlogviewer.xml" mime)
foreach(part [[type="application/x-kestrix-session-log"]] [[value="\x7b\xcc\x31\x01"]])
  string(FIND "${mime}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "kxlogviewer.xml lacks ${part}")
  endif()
endforeach()
find_program(update_mime update-mime-database)
if(update_mime AND NOT EXISTS "${PREFIX}/share/mime/application/x-kestrix-session-log.xml")
  message(FATAL_ERROR "the MIME database of the prefix does not know the session log type")
endif()
file(REMOVE_RECURSE "${PREFIX}")
