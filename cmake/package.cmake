# The installed packages: pkg-config files for VISA and TOVL applications
# and the CMake package (find_package(kdio) with the kdio:: targets).
include(CMakePackageConfigHelpers)

foreach(pc kdio-visa kdio-tovl)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pkg/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

set(KDIO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kdio)
install(EXPORT kdioTargets NAMESPACE kdio:: DESTINATION ${KDIO_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pkg/kdioConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/kdioConfig.cmake INSTALL_DESTINATION ${KDIO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/kdioConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/kdioConfig.cmake ${CMAKE_BINARY_DIR}/cmake/kdioConfigVersion.cmake
  DESTINATION ${KDIO_CMAKE_DIR})
