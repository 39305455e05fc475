# Installs the build into a fresh prefix and checks the desktop entry the
# desktop needs to hand "tarvo-halden://" links to the program.
# cmake -DBUILD_DIR=... -DWORK_DIR=... -P desktop_entry_test.cmake
set(prefix "${WORK_DIR}/prefix with space")
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
  RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()

set(entry "${prefix}/share/applications/tarvo-halden.desktop")
if(NOT EXISTS "${entry}")
  message(FATAL_ERROR "No desktop entry at ${entry}")
endif()
if(NOT EXISTS "${prefix}/share/icons/hicolor/256x256/apps/tarvo-halden.png")
  message(FATAL_ERROR "No icon for the entry's Icon=tarvo-halden")
endif()

# Lines as a list; ";" (the list separator) stands in as "<sc>".
file(READ "${entry}" content)
string(REPLACE ";" "<sc>" content "${content}")
string(REGEX REPLACE "\n$" "" content "${content}")
string(REPLACE "\n" ";" lines "${content}")
list(GET lines 0 first)
if(NOT first STREQUAL "[Desktop Entry]")
  message(FATAL_ERROR "The entry does not start with its group header: ${first}")
endif()
set(expected
  "Type=Application"
  "Name=Tarvo Halden"
  "Icon=tarvo-halden"
  "Exec=\"${prefix}/bin/tarvo_desktop\" %u"
  "MimeType=x-scheme-handler/tarvo-halden<sc>")
foreach(line IN LISTS expected)
  list(FIND lines "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "Missing line: ${line}")
  endif()
endforeach()
# Every key once, and nothing the desktop would not read.
set(keys "")
foreach(line IN LISTS lines)
  if(line STREQUAL "[Desktop Entry]")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Za-z0-9-]+)=.+$")
    message(FATAL_ERROR "Not a key=value line: ${line}")
  endif()
  list(FIND keys "${CMAKE_MATCH_1}" seen)
  if(NOT seen EQUAL -1)
    message(FATAL_ERROR "Key twice: ${CMAKE_MATCH_1}")
  endif()
  list(APPEND keys "${CMAKE_MATCH_1}")
endforeach()
# The program the entry starts is the one installed.
if(NOT EXISTS "${prefix}/bin/tarvo_desktop" OR IS_DIRECTORY "${prefix}/bin/tarvo_desktop")
  message(FATAL_ERROR "Exec names no installed program")
endif()

find_program(validate desktop-file-validate)
if(validate)
  execute_process(COMMAND "${validate}" "${entry}" RESULT_VARIABLE valid)
  if(NOT valid EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate rejects the entry")
  endif()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
