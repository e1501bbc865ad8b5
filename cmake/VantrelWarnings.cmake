# Our own code builds with warnings as errors; generated stubs do not (see VantrelIdl.cmake).
function(vantrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Fields say which mutex guards them (middleware/base/ThreadAnnotations.h); a read or write without
    # it, or a helper called without the lock it requires, fails the build.
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(VANTREL_SANITIZER STREQUAL "address")
    # GCC 12 reports false -Warray-bounds on omniORB's inlined servant casts, and false
    # -Wmaybe-uninitialized inside libstdc++'s std::regex, once ASan instruments them; the default
    # build still checks both.
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-maybe-uninitialized)
  endif()
endfunction()
