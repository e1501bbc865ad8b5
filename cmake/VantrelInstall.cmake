# `cmake --install`: the programs, the stub, middleware, data-type and port libraries with their
# public headers, our IDL files, and the CMake package that a component's own project finds with
# find_package(VantrelMiddleware). Included after the layers and the tools.
include(CMakePackageConfigHelpers)

set(VANTREL_SDK_LIBRARIES vantrel_rtidl vantrel_middleware vantrel_idl vantrel_port)
set_target_properties(vantrel_rtidl PROPERTIES EXPORT_NAME rtidl)
set_target_properties(vantrel_middleware PROPERTIES EXPORT_NAME middleware)
set_target_properties(vantrel_idl PROPERTIES EXPORT_NAME idl)
set_target_properties(vantrel_port PROPERTIES EXPORT_NAME port)
foreach(library ${VANTREL_SDK_LIBRARIES})
  # While the major version is 0 any minor release may change the binary interface.
  set_target_properties(${library} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  # A project that adds ours as a subdirectory uses the names that installed users use.
  get_target_property(export_name ${library} EXPORT_NAME)
  add_library(Vantrel::${export_name} ALIAS ${library})
endforeach()

install(TARGETS vantrel mwctl odom-source odom-sink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(TARGETS vantrel_rtidl EXPORT VantrelMiddlewareTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS vantrel_middleware vantrel_idl vantrel_port EXPORT VantrelMiddlewareTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantrel)

get_target_property(stub_dir vantrel_rtidl VANTREL_IDL_DIR)
get_target_property(stub_headers vantrel_rtidl VANTREL_IDL_HEADERS)
get_target_property(stub_idl_files vantrel_rtidl VANTREL_IDL_FILES)
install(FILES ${stub_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantrel/${stub_dir})
install(FILES ${stub_idl_files} DESTINATION ${VANTREL_INSTALL_IDLDIR})

install(EXPORT VantrelMiddlewareTargets
  NAMESPACE Vantrel::
  FILE VantrelMiddlewareTargets.cmake
  DESTINATION ${VANTREL_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/VantrelMiddlewareConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VantrelMiddlewareConfig.cmake
  INSTALL_DESTINATION ${VANTREL_INSTALL_CMAKEDIR}
  PATH_VARS VANTREL_INSTALL_IDLDIR)
write_basic_package_version_file(
  ${CMAKE_BINARY_DIR}/VantrelMiddlewareConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/VantrelMiddlewareConfig.cmake
  ${CMAKE_BINARY_DIR}/VantrelMiddlewareConfigVersion.cmake
  DESTINATION ${VANTREL_INSTALL_CMAKEDIR})
