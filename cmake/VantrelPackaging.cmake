# The Debian package (cpack, run by scripts/package): what `cmake --install` puts under the prefix,
# programs, libraries, headers, IDL files and the CMake package, in one package under /usr.
set(VANTREL_PACKAGE_MAINTAINER "Vantrel developers <vantrel@localhost>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VANTREL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "odometry fan-out hub and the RT component middleware it runs on")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "vantrel hosts a hub that forwards timestamped planar odometry to many consumers;\n\
mwctl, odom-source and odom-sink control and exercise it. The package also carries\n\
the middleware's libraries, headers, IDL files and CMake package\n\
(find_package(VantrelMiddleware)) for writing components of one's own.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# Debian ships stripped binaries; the debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
# The runtime dependencies (omniORB, ACE, yaml-cpp, the C++ runtime) come from the libraries the
# programs and our libraries link, with the versions Debian's symbol files ask for; our own
# libraries inside the package need no dependency.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# What building a component against the headers and the CMake package takes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libomniorb4-dev, libace-dev, omniidl, cmake, pkg-config, g++")

include(CPack)
