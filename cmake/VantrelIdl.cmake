# vantrel_idl(<target> DIR <source dir relative to the root> FILES a.idl b.idl ... [DEPENDS <idl target>]
#             [SHARED])
#
# Runs omniidl at build time; the stubs land in ${PROJECT_BINARY_DIR}/gen/<DIR>, so that code includes
# them as "<DIR>/<name>.hh" or "<name>.hh". Never writes into the source tree.
#
# SHARED builds the stubs as a shared library: stubs register their type codes and proxy factories
# at load time, so a process must hold exactly one copy of them, however many of its executables
# and loaded modules use them. The target records its generated headers and its IDL files
# (VANTREL_IDL_HEADERS, VANTREL_IDL_FILES, VANTREL_IDL_DIR) for the install rules, which put the
# headers under include/vantrel/<DIR>.
set(VANTREL_GEN_DIR ${PROJECT_BINARY_DIR}/gen)

function(vantrel_idl target)
  cmake_parse_arguments(ARG "SHARED" "DIR" "FILES;DEPENDS" ${ARGN})
  set(out_dir ${VANTREL_GEN_DIR}/${ARG_DIR})
  file(MAKE_DIRECTORY ${out_dir})
  set(sources)
  set(headers)
  set(idl_paths)
  foreach(idl ${ARG_FILES})
    list(APPEND idl_paths ${PROJECT_SOURCE_DIR}/${ARG_DIR}/${idl})
  endforeach()
  foreach(idl ${ARG_FILES})
    get_filename_component(stem ${idl} NAME_WE)
    set(outputs ${out_dir}/${stem}.hh ${out_dir}/${stem}SK.cc ${out_dir}/${stem}DynSK.cc)
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${OMNIIDL} -bcxx -Wba -Wbkeep_inc_path
              -I${PROJECT_SOURCE_DIR}/middleware/idl -I${PROJECT_SOURCE_DIR}/${ARG_DIR}
              -C${out_dir} ${PROJECT_SOURCE_DIR}/${ARG_DIR}/${idl}
      DEPENDS ${idl_paths}
      COMMENT "omniidl ${ARG_DIR}/${idl}"
      VERBATIM)
    list(APPEND sources ${out_dir}/${stem}SK.cc ${out_dir}/${stem}DynSK.cc)
    list(APPEND headers ${out_dir}/${stem}.hh)
  endforeach()
  if(ARG_SHARED)
    add_library(${target} SHARED ${sources})
  else()
    add_library(${target} STATIC ${sources})
  endif()
  set_target_properties(${target} PROPERTIES
    VANTREL_IDL_DIR ${ARG_DIR} VANTREL_IDL_HEADERS "${headers}" VANTREL_IDL_FILES "${idl_paths}")
  # Generated code is not ours to fix; keep its warnings out of -Werror.
  target_compile_options(${target} PRIVATE -w)
  # SYSTEM: warnings that generated headers trigger in our code (e.g. -Warray-bounds under ASan) are not ours.
  # The generated headers include each other as <name>.hh, so their own folder is on the path too.
  target_include_directories(${target} SYSTEM PUBLIC
    $<BUILD_INTERFACE:${VANTREL_GEN_DIR}> $<BUILD_INTERFACE:${out_dir}>
    $<INSTALL_INTERFACE:$<INSTALL_PREFIX>/${CMAKE_INSTALL_INCLUDEDIR}/vantrel>
    $<INSTALL_INTERFACE:$<INSTALL_PREFIX>/${CMAKE_INSTALL_INCLUDEDIR}/vantrel/${ARG_DIR}>)
  target_link_libraries(${target} PUBLIC PkgConfig::OMNIORB Threads::Threads ${ARG_DEPENDS})
endfunction()
