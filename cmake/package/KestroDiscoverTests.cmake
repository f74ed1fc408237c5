# kestro_discover_tests(<target>
#     [EXTRA_ARGS arg...]            arguments for every registered test (not for discovery)
#     [WORKING_DIRECTORY dir]        where discovery and the tests run (default: the current
#                                    binary directory)
#     [TEST_PREFIX text] [TEST_SUFFIX text]   around each test's name in CTest
#     [PROPERTIES name value...]     CTest properties of every test (TIMEOUT, LABELS, ...)
#     [DISCOVERY_TIMEOUT seconds]    for listing the tests (default 60)
#     [DISCOVERY_MODE POST_BUILD|PRE_TEST]
#     [TEST_LIST variable])          set, when CTest reads the tests, to the registered names
#
# Registers every test of a kestro test executable with CTest under its exact name, run as
# `<target> --exact <name>`. An ignored test is registered DISABLED (its command includes
# --include-ignored, so that it runs when started by hand); benchmarks are left out. The names
# come from the executable's JSON listing, so any bytes a name holds (spaces, quotes, tabs, control
# characters, non-ASCII, `;`, `::`) reach CTest unchanged.
#
# POST_BUILD (the default; CMAKE_KESTRO_DISCOVER_TESTS_DISCOVERY_MODE changes it) lists the tests
# right after each link, and a failure fails the build. PRE_TEST lists them when ctest starts, and
# again whenever the executable changed; use it when the executable cannot run on the build
# machine at build time (cross-compiling with CMAKE_CROSSCOMPILING_EMULATOR, say).
#
# Neither discovery nor the registered tests act on the shard, report-file, filter or
# premature-exit variables a CI environment may carry: they are unset for them.
set(_KESTRO_DISCOVER_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/KestroDiscoverTestsScript.cmake"
    CACHE INTERNAL "the script that lists a kestro test executable's tests for CTest")

function(kestro_discover_tests target)
    cmake_parse_arguments(PARSE_ARGV 1 arg ""
        "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;DISCOVERY_TIMEOUT;DISCOVERY_MODE;TEST_LIST"
        "EXTRA_ARGS;PROPERTIES")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kestro_discover_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT TARGET ${target})
        message(FATAL_ERROR "kestro_discover_tests: '${target}' is not a target")
    endif()
    if(NOT arg_WORKING_DIRECTORY)
        set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    if(NOT arg_DISCOVERY_TIMEOUT)
        set(arg_DISCOVERY_TIMEOUT 60)
    endif()
    if(NOT arg_TEST_LIST)
        set(arg_TEST_LIST ${target}_TESTS)
    endif()
    if(NOT arg_DISCOVERY_MODE)
        if(CMAKE_KESTRO_DISCOVER_TESTS_DISCOVERY_MODE)
            set(arg_DISCOVERY_MODE ${CMAKE_KESTRO_DISCOVER_TESTS_DISCOVERY_MODE})
        else()
            set(arg_DISCOVERY_MODE POST_BUILD)
        endif()
    endif()
    if(NOT arg_DISCOVERY_MODE MATCHES "^(POST_BUILD|PRE_TEST)$")
        message(FATAL_ERROR
            "kestro_discover_tests: DISCOVERY_MODE is POST_BUILD or PRE_TEST, not '${arg_DISCOVERY_MODE}'")
    endif()

    # One set of files per call, so that a target may be discovered twice (other arguments).
    get_property(counter TARGET ${target} PROPERTY KESTRO_DISCOVERY_COUNTER)
    if(NOT counter)
        set(counter 0)
    endif()
    math(EXPR counter "${counter} + 1")
    set_property(TARGET ${target} PROPERTY KESTRO_DISCOVERY_COUNTER ${counter})
    set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}[${counter}]")
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(multi_config)
        set(config_part "_$<CONFIG>")
        set(ctest_config_part "_\${CTEST_CONFIGURATION_TYPE}")
    else()
        set(config_part "")
        set(ctest_config_part "")
    endif()
    set(params_file "${base}_params${config_part}.cmake")
    set(tests_file "${base}_tests${config_part}.cmake")
    set(ctest_params_file "${base}_params${ctest_config_part}.cmake")
    set(ctest_tests_file "${base}_tests${ctest_config_part}.cmake")
    set(include_file "${base}_include.cmake")

    # The parameters go through a file, so that no list or odd character meets a command line.
    get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
    set(params "")
    foreach(pair
            "KESTRO_TEST_TARGET;${target}"
            "KESTRO_TEST_EXECUTABLE;$<TARGET_FILE:${target}>"
            "KESTRO_TESTS_FILE;${tests_file}"
            "KESTRO_WORKING_DIRECTORY;${arg_WORKING_DIRECTORY}"
            "KESTRO_TEST_PREFIX;${arg_TEST_PREFIX}"
            "KESTRO_TEST_SUFFIX;${arg_TEST_SUFFIX}"
            "KESTRO_DISCOVERY_TIMEOUT;${arg_DISCOVERY_TIMEOUT}"
            "KESTRO_TEST_LIST;${arg_TEST_LIST}")
        list(GET pair 0 name)
        list(SUBLIST pair 1 -1 value)
        string(APPEND params "set(${name} [==[${value}]==])\n")
    endforeach()
    string(APPEND params "set(KESTRO_EXTRA_ARGS [==[${arg_EXTRA_ARGS}]==])\n")
    string(APPEND params "set(KESTRO_PROPERTIES [==[${arg_PROPERTIES}]==])\n")
    string(APPEND params "set(KESTRO_CMAKE_COMMAND [==[${CMAKE_COMMAND}]==])\n")
    string(APPEND params "set(KESTRO_EMULATOR [==[${emulator}]==])\n")
    file(GENERATE OUTPUT "${params_file}" CONTENT "${params}")

    if(arg_DISCOVERY_MODE STREQUAL "POST_BUILD")
        add_custom_command(TARGET ${target} POST_BUILD
            BYPRODUCTS "${tests_file}"
            COMMAND "${CMAKE_COMMAND}" -D "KESTRO_PARAMS_FILE=${params_file}"
                    -P "${_KESTRO_DISCOVER_SCRIPT}"
            VERBATIM)
        file(WRITE "${include_file}"
            "if(EXISTS \"${ctest_tests_file}\")\n"
            "    include(\"${ctest_tests_file}\")\n"
            "else()\n"
            "    add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
            "endif()\n")
    else()
        file(WRITE "${include_file}"
            "include(\"${ctest_params_file}\")\n"
            "if(NOT EXISTS \"${ctest_tests_file}\" OR\n"
            "   \"\${KESTRO_TEST_EXECUTABLE}\" IS_NEWER_THAN \"${ctest_tests_file}\" OR\n"
            "   \"${ctest_params_file}\" IS_NEWER_THAN \"${ctest_tests_file}\")\n"
            "    include([==[${_KESTRO_DISCOVER_SCRIPT}]==])\n"
            "endif()\n"
            "include(\"${ctest_tests_file}\")\n")
    endif()
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
