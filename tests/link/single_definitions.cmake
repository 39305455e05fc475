# Fails when an external symbol is defined by more than one object file of our
# libraries. A static archive hands the linker the first member that defines a
# wanted name, so a second definition links silently and which one runs
# depends on member order.
#   cmake -DNM=<nm> -DARCHIVES=<a;b;...> -P single_definitions.cmake
if(NOT NM OR NOT ARCHIVES)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DARCHIVES=<list> -P single_definitions.cmake")
endif()

set(defined "")
foreach(archive IN LISTS ARCHIVES)
  # --print-file-name prefixes each line with "archive:member:".
  execute_process(
    COMMAND ${NM} --defined-only --extern-only --print-file-name ${archive}
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${archive}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # Strong code and data only: weak, common and unique symbols (inline
    # functions, templates, inline variables) may legally repeat.
    if(line MATCHES "^([^ ]+):[0-9a-f]+ ([TDBR]) ([^ ]+)$")
      list(APPEND defined "${CMAKE_MATCH_3}|${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()

list(SORT defined)
set(previous_symbol "")
set(previous_member "")
set(duplicates "")
foreach(entry IN LISTS defined)
  string(FIND "${entry}" "|" bar REVERSE)
  string(SUBSTRING "${entry}" 0 ${bar} symbol)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${entry}" ${after} -1 member)
  if(symbol STREQUAL previous_symbol)
    string(APPEND duplicates "  ${symbol}\n    ${previous_member}\n    ${member}\n")
  endif()
  set(previous_symbol "${symbol}")
  set(previous_member "${member}")
endforeach()

if(duplicates)
  message(FATAL_ERROR "symbols defined more than once:\n${duplicates}")
endif()
