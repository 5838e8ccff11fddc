# The dealing of test files into compiled units.
#
#   vesk_test_units(TARGET SIZE file...)
# Each test file parses gtest, gmock and the project's headers and emits the same inline and
# template code as the others: the files of a folder of tests/ are compiled together, up to SIZE
# in one unit, dealt evenly over the folder's units, so a change to one test file recompiles its
# few neighbours. SIZE 1 compiles each file alone.
#
# Files compiled together share their unit's names, so each test file keeps its own in a
# namespace named after the file (tests/image/png_fast_test.cpp in `png_fast_test`, inside the
# namespace of the layer it tests): two files' helpers of one name are then two helpers, never
# overloads of one another, whichever unit the files fall into. A test file without its
# namespace, with an anonymous namespace (one per unit, shared by all its files) or with the name
# of another test file is refused here.

function(vesk_test_units target size)
  set(files ${ARGN})
  set(stems)
  foreach(src ${files})
    get_filename_component(stem "${src}" NAME_WE)
    file(RELATIVE_PATH shown "${CMAKE_SOURCE_DIR}" "${src}")
    if(stem IN_LIST stems)
      message(FATAL_ERROR "${shown}: another test file has this name; each names its own namespace")
    endif()
    list(APPEND stems "${stem}")
    file(STRINGS "${src}" opened REGEX "^namespace ([A-Za-z_:]*::)?${stem} {$")
    file(STRINGS "${src}" anonymous REGEX "^ *namespace {")
    if(NOT opened OR anonymous)
      message(FATAL_ERROR "${shown}: keep the file's names in `namespace ${stem} {` (no anonymous "
                          "namespace): files compiled together share one anonymous namespace")
    endif()
  endforeach()
  if(size GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # Two passes: count each folder's files, then deal them evenly over its units.
    foreach(pass count assign)
      foreach(src ${files})
        file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}/tests" "${src}")
        get_filename_component(folder "${rel}" DIRECTORY)
        string(MAKE_C_IDENTIFIER "${folder}" folder)
        if(pass STREQUAL "count")
          if(NOT DEFINED files_${folder})
            set(files_${folder} 0)
            set(seen_${folder} 0)
          endif()
          math(EXPR files_${folder} "${files_${folder}} + 1")
        else()
          math(EXPR units "(${files_${folder}} + ${size} - 1) / ${size}")
          math(EXPR unit "${seen_${folder}} * ${units} / ${files_${folder}}")
          math(EXPR seen_${folder} "${seen_${folder}} + 1")
          set_source_files_properties("${src}" PROPERTIES UNITY_GROUP "${folder}_${unit}")
        endif()
      endforeach()
    endforeach()
  endif()
endfunction()
