# `cmake --install` into any prefix: the public headers (include/kestro), both libraries, GCC's
# libbacktrace as libkestro_backtrace.a, the CMake package (find_package(kestro CONFIG)) with the
# user functions, and a pkg-config file.
include(CMakePackageConfigHelpers)
set(KESTRO_PACKAGE_FILES ${PROJECT_SOURCE_DIR}/cmake/package)
set(KESTRO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kestro)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kestro
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp")
install(TARGETS kestro_runner kestro_runner_main EXPORT kestroTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT kestroTargets NAMESPACE kestro:: DESTINATION ${KESTRO_INSTALL_CMAKEDIR})
if(KESTRO_HAVE_BACKTRACE)
    install(FILES ${BACKTRACE_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR}
            RENAME libkestro_backtrace.a)
    set(KESTRO_PC_BACKTRACE " -lkestro_backtrace")
endif()

configure_package_config_file(${KESTRO_PACKAGE_FILES}/kestroConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/kestroConfig.cmake
                              INSTALL_DESTINATION ${KESTRO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kestroConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/kestroConfig.cmake
              ${PROJECT_BINARY_DIR}/kestroConfigVersion.cmake
              ${KESTRO_PACKAGE_FILES}/KestroTests.cmake
              ${KESTRO_PACKAGE_FILES}/KestroDiscoverTests.cmake
              ${KESTRO_PACKAGE_FILES}/KestroDiscoverTestsScript.cmake
        DESTINATION ${KESTRO_INSTALL_CMAKEDIR})

# The build folder is a package too (kestro_DIR=<build folder>), without an install.
export(EXPORT kestroTargets NAMESPACE kestro:: FILE ${PROJECT_BINARY_DIR}/kestroTargets.cmake)
file(WRITE ${PROJECT_BINARY_DIR}/kestroConfig.cmake
     "include(CMakeFindDependencyMacro)\nfind_dependency(Threads)\n"
     "include(\${CMAKE_CURRENT_LIST_DIR}/kestroTargets.cmake)\n"
     "include(\${CMAKE_CURRENT_LIST_DIR}/kestroGTest.cmake OPTIONAL)\n"
     "include([==[${KESTRO_PACKAGE_FILES}/KestroTests.cmake]==])\n")

# pkg-config: the prefix is found from the file's own place, so the install can move.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(KESTRO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH KESTRO_PC_UP /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
    set(KESTRO_PC_PREFIX "\${pcfiledir}/${KESTRO_PC_UP}")
endif()
configure_file(${KESTRO_PACKAGE_FILES}/kestro.pc.in ${PROJECT_BINARY_DIR}/kestro.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kestro.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
