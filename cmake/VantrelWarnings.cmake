# Our own code builds with warnings as errors; generated stubs do not (see VantrelIdl.cmake).
function(vantrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
