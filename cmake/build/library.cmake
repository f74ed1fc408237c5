# The two libraries of kestro and their usage requirements: the C++ standard the public headers
# need, the public include folder, and what the runner links (threads, the dynamic loader's
# functions, GCC's libbacktrace when present; libtinfo is opened at run time, when a terminal's
# description is first needed, and only its header is needed here). The internal headers stay
# private to the build.
include(GNUInstallDirs)
find_package(Threads REQUIRED)
find_path(KESTRO_TERM_H_DIR term.h REQUIRED)

file(GLOB KESTRO_RUNNER_SOURCES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/runtime/*/*.cpp ${PROJECT_SOURCE_DIR}/runner/*.cpp
     ${PROJECT_SOURCE_DIR}/runner/*/*.cpp)
list(REMOVE_ITEM KESTRO_RUNNER_SOURCES ${PROJECT_SOURCE_DIR}/runner/main.cpp)
add_library(kestro_runner STATIC ${KESTRO_RUNNER_SOURCES})
add_library(kestro::runner ALIAS kestro_runner)
set_target_properties(kestro_runner PROPERTIES EXPORT_NAME runner)
target_compile_features(kestro_runner PUBLIC cxx_std_23)
target_include_directories(kestro_runner
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(kestro_runner PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
include(${CMAKE_CURRENT_LIST_DIR}/backtrace.cmake)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # libstdc++ 12's std::stable_sort calls its own deprecated get_temporary_buffer, which clang
    # reports at every use.
    target_compile_options(kestro_runner PRIVATE -Wno-deprecated-declarations)
endif()

# The process entry of a test executable: main() hands the static table to the runner.
add_library(kestro_runner_main STATIC ${PROJECT_SOURCE_DIR}/runner/main.cpp)
add_library(kestro::main ALIAS kestro_runner_main)
set_target_properties(kestro_runner_main PROPERTIES EXPORT_NAME main)
target_link_libraries(kestro_runner_main PUBLIC kestro_runner)
target_include_directories(kestro_runner_main PRIVATE ${PROJECT_SOURCE_DIR})
