# Where `cmake --install` puts things; included before the layers, which name these folders in
# their install-side include directories.
include(GNUInstallDirs)

# Installed programs and libraries find our shared libraries relative to themselves, so an install
# under any prefix, or a package unpacked anywhere, runs without LD_LIBRARY_PATH.
set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

set(VANTREL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrel)
set(VANTREL_INSTALL_OLD_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VantrelMiddleware)
set(VANTREL_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(VANTREL_INSTALL_IDLDIR ${CMAKE_INSTALL_DATADIR}/vantrel/idl)
