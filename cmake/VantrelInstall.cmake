# `cmake --install`: the programs, the stub, middleware, data-type and port libraries with their
# public headers, our IDL files, the CMake package that a component's own project finds with
# find_package(Vantrel), and a pkg-config file (vantrel.pc) for builds without CMake. Included after
# the layers and the tools.
include(CMakePackageConfigHelpers)

# Exported names say what a target is; the short lower-case names of the first SDK stay as aliases
# so that projects written against it keep building.
set(VANTREL_SDK_LIBRARIES vantrel_rtidl vantrel_middleware vantrel_idl vantrel_port)
set(VANTREL_SDK_EXPORT_NAMES RtInterfaces Middleware OdometryTypes Ports)
set(VANTREL_SDK_OLD_NAMES rtidl middleware idl port)
foreach(library export_name old_name IN ZIP_LISTS
        VANTREL_SDK_LIBRARIES VANTREL_SDK_EXPORT_NAMES VANTREL_SDK_OLD_NAMES)
  set_target_properties(${library} PROPERTIES EXPORT_NAME ${export_name})
  # While the major version is 0 any minor release may change the binary interface.
  set_target_properties(${library} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  # A project that adds ours as a subdirectory uses the names that installed users use.
  add_library(Vantrel::${export_name} ALIAS ${library})
  add_library(Vantrel::${old_name} ALIAS ${library})
endforeach()

# Programs that other folders add (tools/...) join the install when their target exists.
set(VANTREL_PROGRAMS vantrel mwctl odom-source odom-sink)
foreach(optional_program vantrel-launch vantrel-dds-bridge)
  if(TARGET ${optional_program})
    list(APPEND VANTREL_PROGRAMS ${optional_program})
  endif()
endforeach()
install(TARGETS ${VANTREL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(TARGETS vantrel_rtidl EXPORT VantrelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS vantrel_middleware vantrel_idl vantrel_port EXPORT VantrelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantrel)

get_target_property(stub_dir vantrel_rtidl VANTREL_IDL_DIR)
get_target_property(stub_headers vantrel_rtidl VANTREL_IDL_HEADERS)
get_target_property(stub_idl_files vantrel_rtidl VANTREL_IDL_FILES)
install(FILES ${stub_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantrel/${stub_dir})
install(FILES ${stub_idl_files} ${PROJECT_SOURCE_DIR}/idl/MyDataType.idl DESTINATION ${VANTREL_INSTALL_IDLDIR})

# The first SDK's flat paths of the public middleware headers (middleware/NAME.h), kept as forwarders
# to the headers' folders, so that a component written against it builds unchanged.
set(VANTREL_FIRST_SDK_HEADERS component/DataFlowComponentBase.h component/RTObject.h manager/Manager.h
  config/ConfigAdmin.h config/ConfigBase.h base/Properties.h base/Log.h base/Outcome.h)
foreach(header IN LISTS VANTREL_FIRST_SDK_HEADERS)
  get_filename_component(name ${header} NAME)
  set(forwarder ${PROJECT_BINARY_DIR}/first-sdk-headers/middleware/${name})
  file(GENERATE OUTPUT ${forwarder} CONTENT
    "#pragma once\n// The first SDK's path of this header, kept for components written against it.\n#include \"middleware/${header}\"\n")
  install(FILES ${forwarder} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantrel/middleware)
endforeach()

install(EXPORT VantrelTargets
  NAMESPACE Vantrel::
  FILE VantrelTargets.cmake
  DESTINATION ${VANTREL_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/VantrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VantrelConfig.cmake
  INSTALL_DESTINATION ${VANTREL_INSTALL_CMAKEDIR}
  PATH_VARS VANTREL_INSTALL_IDLDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/VantrelConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/VantrelConfig.cmake
  ${PROJECT_BINARY_DIR}/VantrelConfigVersion.cmake
  DESTINATION ${VANTREL_INSTALL_CMAKEDIR})

# The first SDK's package name, find_package(VantrelMiddleware): a forwarder to the one above.
configure_file(${CMAKE_CURRENT_LIST_DIR}/VantrelMiddlewareConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VantrelMiddlewareConfig.cmake @ONLY)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/VantrelMiddlewareConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/VantrelMiddlewareConfig.cmake
  ${PROJECT_BINARY_DIR}/VantrelMiddlewareConfigVersion.cmake
  DESTINATION ${VANTREL_INSTALL_OLD_CMAKEDIR})

# pkg-config: the same libraries and include folders as Vantrel::Ports. Paths are written relative
# to the .pc file's own place (pcfiledir), so the install can move, as an unpacked package does.
file(RELATIVE_PATH VANTREL_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${VANTREL_INSTALL_PKGCONFIGDIR} ${CMAKE_INSTALL_PREFIX})
configure_file(${CMAKE_CURRENT_LIST_DIR}/vantrel.pc.in ${PROJECT_BINARY_DIR}/vantrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vantrel.pc DESTINATION ${VANTREL_INSTALL_PKGCONFIGDIR})
