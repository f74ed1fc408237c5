# Builds the project in discovery/ against this build folder's kestro package and checks what
# kestro_discover_tests registered: every test under its exact name in both discovery modes,
# the ignored test disabled but runnable by hand, no benchmark, the CI variables of the
# environment ignored by discovery and by the tests, JUnit from ctest, and a failed discovery
# failing the build with its report.
#   cmake -D KESTRO_BUILD_DIR=... -D CXX=... -D GENERATOR=... [-D SANITIZE=...] -P check_discovery.cmake
cmake_minimum_required(VERSION 3.25)
set(work "${KESTRO_BUILD_DIR}/discovery-check")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/ci")

# check("<condition>" "<message>"): the condition is read as the arguments of an if().
function(check condition message)
    cmake_language(EVAL CODE "if(${condition})\nset(holds ON)\nelse()\nset(holds OFF)\nendif()")
    if(NOT holds)
        message(FATAL_ERROR "${message}")
    endif()
endfunction()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(status "${status}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
endfunction()

# What a CI service might have set for the whole job: none of it may reach discovery or a test.
set(ci_environment
    TEST_TOTAL_SHARDS=4 TEST_SHARD_INDEX=3 KESTRO_TEST_TOTAL_SHARDS=4 KESTRO_TEST_SHARD_INDEX=3
    "XML_OUTPUT_FILE=${work}/ci/bazel.xml" "KESTRO_TEST_REPORT=junit:${work}/ci/report.xml"
    "TEST_PREMATURE_EXIT_FILE=${work}/ci/premature" "TEST_SHARD_STATUS_FILE=${work}/ci/status"
    TESTBRIDGE_TEST_ONLY=nothing-matches TESTBRIDGE_TEST_RUNNER_FAIL_FAST=1)
set(with_ci "${CMAKE_COMMAND}" -E env ${ci_environment})

set(flags "")
if(SANITIZE)
    list(APPEND flags "-DCMAKE_CXX_FLAGS=-fsanitize=${SANITIZE}"
         "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE}")
endif()
run("${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/discovery" -B "${work}/build" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX}" "-Dkestro_DIR=${KESTRO_BUILD_DIR}" ${flags})
check("status EQUAL 0" "configuring failed:\n${out}")
run(${with_ci} "${CMAKE_COMMAND}" --build "${work}/build")
check("status EQUAL 0" "building failed:\n${out}")

string(ASCII 27 esc)
# The names in registration order: the executable's own (byte) order, once per discovery mode.
# Appended one by one: CMake's lists would take the names apart.
set(expected "")
foreach(form "@" "pre/@/post")
    foreach(name "-leading-dash" "ignored_by_default" [[weird::back\slash]] [[weird::bracket]=]end]]
            [[weird::dollar${X}]] "weird::esc${esc}name" "weird::hash#mark" "weird::open[bracket"
            [[weird::quote"name]] [[weird::semi;colon]] "weird::tab\tname" "weird::with space"
            "weird::ünïcödé")
        string(REPLACE "@" "${name}" registered_name "${form}")
        string(APPEND expected "${registered_name}\n")
    endforeach()
endforeach()

run(${with_ci} ctest --test-dir "${work}/build" --show-only=json-v1)
check("status EQUAL 0" "ctest --show-only failed:\n${out}")
set(listing "${out}")
string(JSON count LENGTH "${listing}" tests)
set(registered "")
set(by_hand "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON name GET "${listing}" tests ${i} name)
    string(APPEND registered "${name}\n")
    string(JSON properties GET "${listing}" tests ${i} properties)
    string(JSON property_count LENGTH "${properties}")
    set(disabled OFF)
    math(EXPR last_property "${property_count} - 1")
    foreach(p RANGE ${last_property})
        string(JSON property GET "${properties}" ${p} name)
        if(property STREQUAL "DISABLED")
            string(JSON disabled GET "${properties}" ${p} value)
        endif()
    endforeach()
    if(name MATCHES "ignored_by_default")
        check(disabled "the ignored test '${name}' is not disabled")
        if(NOT by_hand)
            string(JSON command GET "${listing}" tests ${i} command)
            set(by_hand "${command}")
        endif()
    else()
        check("NOT disabled" "the test '${name}' is disabled")
    endif()
endforeach()
check("registered STREQUAL expected" "registered tests:\n${registered}\nexpected:\n${expected}")

# Run by hand with its registered command, the ignored test runs.
string(JSON argc LENGTH "${by_hand}")
math(EXPR last "${argc} - 1")
set(command "")
foreach(i RANGE ${last})
    string(JSON argument GET "${by_hand}" ${i})
    list(APPEND command "${argument}")
endforeach()
run(${command})
check("status EQUAL 0" "the ignored test's command failed:\n${out}")
check("out MATCHES \"test ignored_by_default ... ok\n.*1 passed; 0 failed; 0 ignored\""
      "the ignored test's command did not run it:\n${out}")

# Every test runs alone and passes, in parallel, with ctest's JUnit report, whatever CI set.
run(${with_ci} ctest --test-dir "${work}/build" -j 3 --output-junit "${work}/ctest.xml")
check("status EQUAL 0" "ctest failed:\n${out}")
check("out MATCHES \"100% tests passed, 0 tests failed out of 24\"" "ctest's summary:\n${out}")
file(READ "${work}/ctest.xml" junit)
string(REPLACE ";" "," junit_commas "${junit}")
string(REGEX MATCHALL "1 passed, 0 failed, 0 ignored, 0 measured, 13 filtered out" runs
       "${junit_commas}")
list(LENGTH runs run_count)
check("run_count EQUAL 24" "runs of exactly one test in ctest's JUnit: ${run_count}\n${junit}")
file(GLOB leftovers "${work}/ci/*")
check("NOT leftovers" "files of the CI variables were written: ${leftovers}")

# A discovery that fails stops the build with the command, its status and its output.
run("${CMAKE_COMMAND}" -D WITH_NOT_A_RUNNER=ON "${work}/build")
check("status EQUAL 0" "configuring with not_a_runner failed:\n${out}")
run("${CMAKE_COMMAND}" --build "${work}/build" --target not_a_runner)
check("NOT status EQUAL 0" "building not_a_runner succeeded")
check("out MATCHES \"listing the tests of 'not_a_runner' failed\"" "no discovery report:\n${out}")
check("out MATCHES \"status: 3\n.*output:.*this program lists no tests\""
      "the report lacks the status or the output:\n${out}")
