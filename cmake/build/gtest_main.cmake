# kestro's bridges to GoogleTest, built when GoogleTest and GoogleMock are found (Debian's
# libgtest-dev and libgmock-dev, through find_package(GTest)):
#   kestro::gtest_main  replaces GTest::gtest_main: an executable of GoogleTest tests run by
#                       kestro's runner, each test in a process of its own
#   kestro::gmock       GoogleMock inside kestro tests (<kestro/gmock.hpp>)
# Both are installed and exported in a set of their own, so that the package needs GoogleTest
# only where these are used.
find_package(GTest QUIET)
if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gmock)
    message(STATUS "kestro: GoogleTest or GoogleMock not found; kestro::gtest_main and kestro::gmock are not built")
    return()
endif()

add_library(kestro_gtest_main STATIC ${PROJECT_SOURCE_DIR}/adapters/gtest/main.cpp
                                     ${PROJECT_SOURCE_DIR}/adapters/gtest/settings.cpp)
add_library(kestro::gtest_main ALIAS kestro_gtest_main)
set_target_properties(kestro_gtest_main PROPERTIES EXPORT_NAME gtest_main)
target_link_libraries(kestro_gtest_main PUBLIC kestro_runner GTest::gtest)
target_include_directories(kestro_gtest_main PRIVATE ${PROJECT_SOURCE_DIR})

add_library(kestro_gmock STATIC ${PROJECT_SOURCE_DIR}/adapters/gmock/bridge.cpp)
add_library(kestro::gmock ALIAS kestro_gmock)
set_target_properties(kestro_gmock PROPERTIES EXPORT_NAME gmock)
target_link_libraries(kestro_gmock PUBLIC kestro_runner GTest::gmock)
target_include_directories(kestro_gmock PRIVATE ${PROJECT_SOURCE_DIR})

if(KESTRO_INSTALL)
    install(TARGETS kestro_gtest_main kestro_gmock EXPORT kestroGTestTargets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(EXPORT kestroGTestTargets NAMESPACE kestro:: DESTINATION ${KESTRO_INSTALL_CMAKEDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/kestroGTest.cmake
            DESTINATION ${KESTRO_INSTALL_CMAKEDIR})
    export(EXPORT kestroGTestTargets NAMESPACE kestro::
           FILE ${PROJECT_BINARY_DIR}/kestroGTestTargets.cmake)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/package/kestroGTest.cmake ${PROJECT_BINARY_DIR}/kestroGTest.cmake
                   COPYONLY)
endif()
