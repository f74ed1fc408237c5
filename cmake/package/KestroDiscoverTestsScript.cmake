# Lists the tests of a kestro test executable and writes the CTest file that registers them (see
# KestroDiscoverTests.cmake). Run with -D KESTRO_PARAMS_FILE=... -P after a build, or included by
# CTest (the parameters already set) just before the tests run.
cmake_minimum_required(VERSION 3.25)
if(DEFINED KESTRO_PARAMS_FILE)
    include("${KESTRO_PARAMS_FILE}")
endif()

# CTest, which includes this script in PRE_TEST mode, does not define CMAKE_COMMAND.
if(NOT KESTRO_CMAKE_COMMAND)
    set(KESTRO_CMAKE_COMMAND "${CMAKE_COMMAND}")
endif()

# Variables of CI services and build systems that would shard the listing or the runs, write
# report files, filter the tests or mark a premature exit: not for discovery, nor for the tests.
set(kestro_unset_variables
    TEST_TOTAL_SHARDS TEST_SHARD_INDEX KESTRO_TEST_TOTAL_SHARDS KESTRO_TEST_SHARD_INDEX
    TEST_SHARD_STATUS_FILE XML_OUTPUT_FILE KESTRO_TEST_REPORT TEST_PREMATURE_EXIT_FILE
    TESTBRIDGE_TEST_ONLY TESTBRIDGE_TEST_RUNNER_FAIL_FAST)
execute_process(COMMAND "${KESTRO_CMAKE_COMMAND}" -E environment OUTPUT_VARIABLE kestro_environment)
string(REGEX MATCHALL "(^|\n)TESTBRIDGE_[A-Za-z0-9_]*=" kestro_bridge "${kestro_environment}")
foreach(entry IN LISTS kestro_bridge)
    string(REGEX REPLACE "^\n?(.*)=$" "\\1" entry "${entry}")
    list(APPEND kestro_unset_variables ${entry})
endforeach()
list(REMOVE_DUPLICATES kestro_unset_variables)

set(kestro_command "${KESTRO_CMAKE_COMMAND}" -E env)
set(kestro_environment_modification "")
foreach(variable IN LISTS kestro_unset_variables)
    list(APPEND kestro_command "--unset=${variable}")
    list(APPEND kestro_environment_modification "${variable}=unset:")
endforeach()
list(APPEND kestro_command KESTRO_UNSTABLE_OPTIONS=1 ${KESTRO_EMULATOR} "${KESTRO_TEST_EXECUTABLE}"
     --list --format json -Z unstable-options)

execute_process(COMMAND ${kestro_command}
                WORKING_DIRECTORY "${KESTRO_WORKING_DIRECTORY}"
                TIMEOUT ${KESTRO_DISCOVERY_TIMEOUT}
                RESULT_VARIABLE kestro_status
                OUTPUT_VARIABLE kestro_output
                ERROR_VARIABLE kestro_output)
if(NOT kestro_status STREQUAL "0")
    list(JOIN kestro_command " " kestro_shown)
    message(FATAL_ERROR
        "kestro_discover_tests: listing the tests of '${KESTRO_TEST_TARGET}' failed.\n"
        "  command: ${kestro_shown}\n"
        "  working directory: ${KESTRO_WORKING_DIRECTORY}\n"
        "  status: ${kestro_status}\n"
        "  output:\n${kestro_output}")
endif()

# A value as a bracket argument, which CMake takes byte for byte.
function(kestro_bracket out value)
    set(equals "=")
    while("${value}]" MATCHES "]${equals}]")
        string(APPEND equals "=")
    endwhile()
    set(${out} "[${equals}[${value}]${equals}]" PARENT_SCOPE)
endfunction()

# One JSON object a line. Characters CMake's lists treat specially become JSON escapes first, so
# that the lines split cleanly; string(JSON) turns them back.
string(REPLACE ";" "\\u003b" kestro_output "${kestro_output}")
string(REPLACE "[" "\\u005b" kestro_output "${kestro_output}")
string(REPLACE "]" "\\u005d" kestro_output "${kestro_output}")
string(REPLACE "\n" ";" kestro_lines "${kestro_output}")

kestro_bracket(kestro_executable "${KESTRO_TEST_EXECUTABLE}")
kestro_bracket(kestro_directory "${KESTRO_WORKING_DIRECTORY}")
kestro_bracket(kestro_modification "${kestro_environment_modification}")
set(kestro_fixed_arguments "")
foreach(argument IN LISTS KESTRO_EMULATOR)
    kestro_bracket(quoted "${argument}")
    string(APPEND kestro_fixed_arguments " ${quoted}")
endforeach()
string(APPEND kestro_fixed_arguments " ${kestro_executable}")
set(kestro_extra "")
foreach(argument IN LISTS KESTRO_EXTRA_ARGS)
    kestro_bracket(quoted "${argument}")
    string(APPEND kestro_extra " ${quoted}")
endforeach()
set(kestro_user_properties "")
foreach(argument IN LISTS KESTRO_PROPERTIES)
    kestro_bracket(quoted "${argument}")
    string(APPEND kestro_user_properties " ${quoted}")
endforeach()

set(kestro_script "")
set(kestro_names "")
set(kestro_count 0)
foreach(line IN LISTS kestro_lines)
    if(NOT line MATCHES "^{")
        continue()
    endif()
    string(JSON kestro_type ERROR_VARIABLE kestro_error GET "${line}" type)
    if(kestro_error OR NOT kestro_type STREQUAL "test")
        continue()  # the suite's lines and benchmarks
    endif()
    string(JSON kestro_name GET "${line}" name)
    string(JSON kestro_ignored GET "${line}" ignore)
    kestro_bracket(quoted_name "${kestro_name}")
    kestro_bracket(ctest_name "${KESTRO_TEST_PREFIX}${kestro_name}${KESTRO_TEST_SUFFIX}")
    # A name that starts with '-' would read as an option.
    if(kestro_name MATCHES "^-")
        set(name_arguments "--exact -- ${quoted_name}")
    else()
        set(name_arguments "--exact ${quoted_name}")
    endif()
    set(disabled "")
    if(kestro_ignored)
        set(name_arguments "--include-ignored ${name_arguments}")
        set(disabled " DISABLED TRUE")
    endif()
    string(APPEND kestro_script
        "add_test(${ctest_name}${kestro_fixed_arguments} ${name_arguments}${kestro_extra})\n"
        "set_tests_properties(${ctest_name} PROPERTIES WORKING_DIRECTORY ${kestro_directory}"
        " ENVIRONMENT_MODIFICATION ${kestro_modification}${disabled}${kestro_user_properties})\n")
    string(APPEND kestro_names " ${ctest_name}")
    math(EXPR kestro_count "${kestro_count} + 1")
endforeach()
string(APPEND kestro_script "set(${KESTRO_TEST_LIST}${kestro_names})\n")
file(WRITE "${KESTRO_TESTS_FILE}" "${kestro_script}")
