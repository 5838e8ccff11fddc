# The program's libraries and modules, and the include roots that keep each layer to the
# folders below it.
#
#   vesk_layer(NAME [DEPS folder...] [LIBS target...] [SOURCES file...])
# One static library per folder of src/ (its .cpp files), declared from the bottom layer up. A
# folder sees its own headers and those of the folders it depends on (directly or through them),
# nothing else: each library publishes an include root that holds only a link to its own folder,
# so including a header of an undeclared folder fails to compile. A dependency must be declared
# before the folder that uses it, so the layers cannot form a cycle.
#
#   vesk_module(NAME HEADERS folder... LIBS target... SOURCES file...)
# A module of the program: a shared library loaded at run time (src/base/module.h), built beside
# the programs, where they look for it, with only its entry exported. It sees the headers of the
# folders named under HEADERS (header-only parts: its interface and base/module_interface.h),
# and links none of the program's libraries.
#
# Both record what they declare in the global properties VESK_LAYERS and VESK_MODULES.

function(vesk_layer name)
  cmake_parse_arguments(L "" "" "DEPS;LIBS;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${name}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/src/cli/main\\.cpp$")
  add_library(vesk_${name} STATIC ${sources} ${L_SOURCES})
  set_property(GLOBAL APPEND PROPERTY VESK_LAYERS ${name})
  set(root "${CMAKE_BINARY_DIR}/include/${name}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${name}" "${root}/${name}" SYMBOLIC)
  target_include_directories(vesk_${name} PUBLIC "${root}")
  foreach(dep ${L_DEPS})
    if(NOT TARGET vesk_${dep})
      message(FATAL_ERROR "src/${name} depends on src/${dep}, which is not declared below it")
    endif()
    target_link_libraries(vesk_${name} PUBLIC vesk_${dep})
  endforeach()
  target_link_libraries(vesk_${name} PUBLIC ${L_LIBS})
  # Parsing the standard library's headers (<filesystem>, <functional>, C++20 <algorithm> ...)
  # was over a third of each unit's compile time: they are parsed once, for src/base, and every
  # other library reuses that result. The layering check above still holds (a precompiled header
  # holds no project header); VESK_PCH=OFF builds without it, which also shows a missing include.
  if(VESK_PCH)
    if(name STREQUAL "base")
      set_source_files_properties(${VESK_ASSET_SOURCES} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      target_precompile_headers(vesk_base PRIVATE <algorithm> <array> <cstddef> <cstdint> <cstring>
        <filesystem> <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view>
        <utility> <variant> <vector> <tl/expected.hpp>)
    else()
      target_precompile_headers(vesk_${name} REUSE_FROM vesk_base)
    endif()
  endif()
endfunction()

function(vesk_module name)
  cmake_parse_arguments(M "" "" "HEADERS;LIBS;SOURCES" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES})
  foreach(folder ${M_HEADERS})
    target_include_directories(${name} PRIVATE "${CMAKE_BINARY_DIR}/include/${folder}")
  endforeach()
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}"
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set_property(GLOBAL APPEND PROPERTY VESK_MODULES ${name})
endfunction()
