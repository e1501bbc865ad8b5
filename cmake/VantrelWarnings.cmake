# Our own code builds with warnings as errors; generated stubs do not (see VantrelIdl.cmake).
function(vantrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(VANTREL_SANITIZER STREQUAL "address")
    # GCC 12 reports false -Warray-bounds on omniORB's inlined servant casts once ASan instruments
    # them; the default build still checks array bounds.
    target_compile_options(${target} PRIVATE -Wno-array-bounds)
  endif()
endfunction()
