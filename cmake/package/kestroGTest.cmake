# Part of kestro's CMake package: kestro::gtest_main and kestro::gmock, when the package was built
# with them and this project finds GoogleTest too.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/kestroGTestTargets.cmake)
    find_package(GTest QUIET)
    if(TARGET GTest::gtest AND TARGET GTest::gmock)
        include(${CMAKE_CURRENT_LIST_DIR}/kestroGTestTargets.cmake)
    endif()
endif()
