# Sanitizer and fuzzing builds (clang only). Included before any target is
# defined, so the flags reach every object of the tree.
#
#   -DGATESYNC_SANITIZE=ON  AddressSanitizer + UndefinedBehaviorSanitizer; any
#                           finding aborts the process
#   -DGATESYNC_FUZZ=ON      libFuzzer targets of tests/fuzz, with the whole
#                           tree instrumented for coverage and both sanitizers

option(GATESYNC_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (clang)" OFF)
option(GATESYNC_FUZZ "Build the libFuzzer targets of tests/fuzz (clang)" OFF)

if(GATESYNC_SANITIZE OR GATESYNC_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "GATESYNC_SANITIZE and GATESYNC_FUZZ need clang: "
                        "configure with CC=clang CXX=clang++")
  endif()
  set(GATESYNC_SANITIZERS address,undefined)
  add_compile_options(-fsanitize=${GATESYNC_SANITIZERS} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${GATESYNC_SANITIZERS} -fno-sanitize-recover=all)
endif()

if(GATESYNC_FUZZ)
  # Coverage feedback everywhere; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
