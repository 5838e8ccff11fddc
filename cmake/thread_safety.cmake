# Clang's lock analysis in a build by another compiler (VESK_THREAD_SAFETY_CHECK).
#
#   vesk_thread_safety_check()
# Called once every target is declared: for each C++ source of every target of the build (the
# libraries, modules and programs, the tests and the fuzz programs included), clang's
# preprocessor lists the headers the source reads with its target's definitions and include
# folders, and every source that reads src/base/thread_annotations.h, directly or through any
# header, is read once more by clang, syntax only, with -Wthread-safety as an error
# (cmake/thread_safety_check.cmake). A lock taken wrongly anywhere the annotations reach fails the
# build; the sources they do not reach cost one pass of the preprocessor. Sources generated at
# build time (the compiled-in assets) hold no locks and are left out. Each step is redone when
# its source or a header it reads changes.

function(vesk_thread_safety_check)
  find_program(VESK_CLANGXX NAMES clang++ clang++-14)
  if(NOT VESK_CLANGXX)
    message(FATAL_ERROR "VESK_THREAD_SAFETY_CHECK needs clang++ (run scripts/setup)")
  endif()
  set(script "${CMAKE_SOURCE_DIR}/cmake/thread_safety_check.cmake")
  get_property(targets DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
  set(stamps)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    # The target's definitions and include folders, one a line. The system's own folder stays
    # where the compiler puts it (naming it with -I would break the standard library's
    # #include_next).
    set(defs "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    set(dirs "$<FILTER:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,EXCLUDE,^/usr/include/?$>")
    set(flags "${CMAKE_BINARY_DIR}/thread_safety/${target}.flags")
    file(GENERATE OUTPUT "${flags}" CONTENT
         "$<$<BOOL:${defs}>:-D$<JOIN:${defs},\n-D>\n>$<$<BOOL:${dirs}>:-I$<JOIN:${dirs},\n-I>\n>")
    get_target_property(sources ${target} SOURCES)
    foreach(src ${sources})
      get_filename_component(src "${src}" ABSOLUTE)
      if(NOT src MATCHES "\\.cpp$" OR NOT EXISTS "${src}")
        continue()
      endif()
      file(RELATIVE_PATH shown "${CMAKE_SOURCE_DIR}" "${src}")
      string(MAKE_C_IDENTIFIER "${shown}" name)
      set(stamp "${CMAKE_BINARY_DIR}/thread_safety/${target}/${name}.checked")
      add_custom_command(OUTPUT "${stamp}"
        COMMAND "${CMAKE_COMMAND}" -DCLANG=${VESK_CLANGXX} -DFLAGS=${flags} -DSOURCE=${src}
                -DSTAMP=${stamp} -P "${script}"
        DEPENDS "${src}" "${flags}" "${script}" DEPFILE "${stamp}.d"
        COMMENT "Checking the lock annotations of ${shown} with clang" VERBATIM)
      list(APPEND stamps "${stamp}")
    endforeach()
  endforeach()
  add_custom_target(vesk_thread_safety_check ALL DEPENDS ${stamps})
endfunction()
