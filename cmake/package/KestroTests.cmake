# The CMake functions for projects that use kestro: kestro_discover_tests (see
# KestroDiscoverTests.cmake) and
#
# kestro_add_tests(<name>
#     [SOURCES file...]          test sources of the executable
#     [TEST_LIBRARIES lib...]    static or object libraries that hold tests: linked whole
#     [LIBRARIES lib...]         what the tests use, linked as usual
#     [NO_MAIN]                  link kestro::runner instead of kestro::main (a main of your own)
#     [NO_DISCOVERY]             do not register the tests with CTest
#     [any option of kestro_discover_tests])
#
# A test is constant data that nothing else refers to, so a linker that takes objects out of a
# static library only when they resolve a symbol leaves every test object in it behind, and the
# executable runs "0 tests" with success. kestro_add_tests links the TEST_LIBRARIES whole
# ($<LINK_LIBRARY:WHOLE_ARCHIVE,...>); object libraries are linked object by object anyway.
include(${CMAKE_CURRENT_LIST_DIR}/KestroDiscoverTests.cmake)

function(kestro_add_tests name)
    set(discover_values TEST_PREFIX TEST_SUFFIX WORKING_DIRECTORY DISCOVERY_TIMEOUT
        DISCOVERY_MODE TEST_LIST)
    set(discover_lists EXTRA_ARGS PROPERTIES)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_MAIN;NO_DISCOVERY" "${discover_values}"
        "SOURCES;TEST_LIBRARIES;LIBRARIES;${discover_lists}")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kestro_add_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_SOURCES)
        # An executable needs a source of its own, even when all its tests are in libraries.
        set(arg_SOURCES "${CMAKE_CURRENT_BINARY_DIR}/${name}_no_sources.cpp")
        file(CONFIGURE OUTPUT "${arg_SOURCES}"
             CONTENT "// ${name}: every test comes from its TEST_LIBRARIES.\n")
    endif()
    add_executable(${name} ${arg_SOURCES})
    if(arg_NO_MAIN)
        target_link_libraries(${name} PRIVATE kestro::runner)
    else()
        target_link_libraries(${name} PRIVATE kestro::main)
    endif()
    foreach(library IN LISTS arg_TEST_LIBRARIES)
        set(whole "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
        if(TARGET ${library})
            get_target_property(type ${library} TYPE)
            if(NOT type STREQUAL "STATIC_LIBRARY")
                set(whole ${library})
            endif()
        endif()
        target_link_libraries(${name} PRIVATE ${whole})
    endforeach()
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    if(NOT arg_NO_DISCOVERY)
        set(forwarded "")
        foreach(option IN LISTS discover_values discover_lists)
            if(DEFINED arg_${option})
                list(APPEND forwarded ${option} ${arg_${option}})
            endif()
        endforeach()
        kestro_discover_tests(${name} ${forwarded})
    endif()
endfunction()
