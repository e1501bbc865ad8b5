# vantrel_idl(<target> DIR <source dir relative to the root> FILES a.idl b.idl ... [DEPENDS <idl target>])
#
# Runs omniidl at build time; the stubs land in ${CMAKE_BINARY_DIR}/gen/<DIR>, so that code includes
# them as "<DIR>/<name>.hh". Never writes into the source tree.
set(VANTREL_GEN_DIR ${CMAKE_BINARY_DIR}/gen)

function(vantrel_idl target)
  cmake_parse_arguments(ARG "" "DIR" "FILES;DEPENDS" ${ARGN})
  set(out_dir ${VANTREL_GEN_DIR}/${ARG_DIR})
  file(MAKE_DIRECTORY ${out_dir})
  set(sources)
  set(idl_paths)
  foreach(idl ${ARG_FILES})
    list(APPEND idl_paths ${CMAKE_SOURCE_DIR}/${ARG_DIR}/${idl})
  endforeach()
  foreach(idl ${ARG_FILES})
    get_filename_component(stem ${idl} NAME_WE)
    set(outputs ${out_dir}/${stem}.hh ${out_dir}/${stem}SK.cc ${out_dir}/${stem}DynSK.cc)
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${OMNIIDL} -bcxx -Wba -Wbkeep_inc_path
              -I${CMAKE_SOURCE_DIR}/middleware/idl -I${CMAKE_SOURCE_DIR}/${ARG_DIR}
              -C${out_dir} ${CMAKE_SOURCE_DIR}/${ARG_DIR}/${idl}
      DEPENDS ${idl_paths}
      COMMENT "omniidl ${ARG_DIR}/${idl}"
      VERBATIM)
    list(APPEND sources ${out_dir}/${stem}SK.cc ${out_dir}/${stem}DynSK.cc)
  endforeach()
  add_library(${target} STATIC ${sources})
  # Generated code is not ours to fix; keep its warnings out of -Werror.
  target_compile_options(${target} PRIVATE -w)
  # SYSTEM: warnings that generated headers trigger in our code (e.g. -Warray-bounds under ASan) are not ours.
  target_include_directories(${target} SYSTEM PUBLIC ${VANTREL_GEN_DIR} ${out_dir})
  target_link_libraries(${target} PUBLIC PkgConfig::OMNIORB Threads::Threads ${ARG_DEPENDS})
endfunction()
