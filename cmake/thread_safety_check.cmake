# One step of the lock check (cmake/thread_safety.cmake), run as
#   cmake -DCLANG=clang++ -DFLAGS=file -DSOURCE=file.cpp -DSTAMP=file -P thread_safety_check.cmake
# FLAGS holds the target's -D and -I options, one a line. Clang's preprocessor lists the headers
# SOURCE reads (also the step's dependencies, in STAMP.d); when base/thread_annotations.h is
# among them, clang reads the source, syntax only, with -Wthread-safety as an error. STAMP is
# touched when the source passes.
file(STRINGS "${FLAGS}" flags)
execute_process(
  COMMAND "${CLANG}" -std=c++20 ${flags} -M -MF "${STAMP}.d" -MT "${STAMP}" "${SOURCE}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "clang could not read the includes of ${SOURCE}")
endif()
file(READ "${STAMP}.d" deps)
if(deps MATCHES "/base/thread_annotations\\.h")
  execute_process(
    COMMAND "${CLANG}" -std=c++20 ${flags} -fsyntax-only -Wthread-safety -Werror=thread-safety
            "${SOURCE}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the lock annotations of ${SOURCE} do not hold")
  endif()
endif()
file(TOUCH "${STAMP}")
