# The test beds of kestro::gtest_main and kestro::gmock, and the unit tests of GoogleTest's
# settings in kestro.
if(NOT TARGET kestro_gtest_main)
    return()
endif()
add_executable(gtest_bed tests/fault/gtest_bed.cpp)
target_link_libraries(gtest_bed PRIVATE kestro_gtest_main)
add_executable(gmock_bed tests/fault/gmock_bed.cpp)
target_link_libraries(gmock_bed PRIVATE kestro_gmock kestro_runner_main)
add_dependencies(kestro_e2e_tests gtest_bed gmock_bed)
target_sources(kestro_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/adapters/gtest/settings.cpp)
