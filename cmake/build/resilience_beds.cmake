# Runs out of memory: the test bed, and a preloaded allocator that fails chosen allocations of one
# named thread. The sanitizers own the allocator, so their builds have none (the tests skip).
add_executable(resilience_fixture tests/fault/resilience_fixture.cpp)
target_link_libraries(resilience_fixture PRIVATE kestro_runner_main)
add_dependencies(kestro_e2e_tests resilience_fixture)
if(KESTRO_SANITIZE)
    target_compile_definitions(kestro_e2e_tests PRIVATE KESTRO_FAILING_ALLOCATOR="")
else()
    add_library(failing_allocator SHARED tests/shim/failing_allocator.cpp)
    add_dependencies(kestro_e2e_tests failing_allocator)
    target_compile_definitions(kestro_e2e_tests PRIVATE
        KESTRO_FAILING_ALLOCATOR="$<TARGET_FILE:failing_allocator>")
endif()

# Exits and held locks outside a test's own span: set-ups, tear-downs, row functions, abandoned
# tests.
add_executable(ending_fixture tests/fault/ending_fixture.cpp)
target_link_libraries(ending_fixture PRIVATE kestro_runner_main)
add_dependencies(kestro_e2e_tests ending_fixture)

# A run that crashes after some tests ended, with report files to finish.
add_executable(crashing_run_fixture tests/fault/crashing_run_fixture.cpp)
target_link_libraries(crashing_run_fixture PRIVATE kestro_runner_main)
add_dependencies(kestro_e2e_tests crashing_run_fixture)
