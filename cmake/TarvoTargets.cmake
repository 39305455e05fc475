# Warnings are fatal in the developers' builds (Debug, RelWithDebInfo: the
# default), not in Release: at -O3, GCC 12 raises false -Wrestrict warnings
# inside libstdc++'s string concatenation, which no code of ours can avoid.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(tarvo_werror_default OFF)
else()
  set(tarvo_werror_default ON)
endif()
option(TARVO_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" ${tarvo_werror_default})

# Shared settings for every target of ours.
function(tarvo_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # GCC is the project's compiler. Clang (the fuzz build) warns about other
  # things and only reports them; it has coroutines on in C++20 without a flag.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fcoroutines)
    if(TARVO_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
  target_compile_definitions(${target} PRIVATE
    QT_NO_KEYWORDS
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    JSON_USE_IMPLICIT_CONVERSIONS=0)
endfunction()

# One static library per top folder. Sources are collected by glob so that
# adding a file needs no edit here; CONFIGURE_DEPENDS re-globs on each build.
function(tarvo_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;PCH" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  tarvo_defaults(${target})
  if(ARG_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_PCH})
  endif()
  # The link test checks that no two of our objects define the same symbol.
  set_property(GLOBAL APPEND PROPERTY TARVO_LIBRARIES ${target})
endfunction()

