# Symbolised backtraces come from GCC's own libbacktrace (it reads the DWARF of the running
# executable); a clang build uses the copy of the GCC installation it builds against. Without it,
# backtraces fall back to the addresses and the symbols of the dynamic symbol table. Installed,
# the library is copied next to kestro's own as libkestro_backtrace.a (see install.cmake).
#
# The compiler names the library's place for its own target and version (g++ and clang++ both
# answer -print-file-name); backtrace.h sits in the include folder beside it.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
                OUTPUT_VARIABLE KESTRO_BACKTRACE_ANSWER OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
set(KESTRO_BACKTRACE_HINT "")
if(IS_ABSOLUTE "${KESTRO_BACKTRACE_ANSWER}" AND EXISTS "${KESTRO_BACKTRACE_ANSWER}")
    get_filename_component(KESTRO_BACKTRACE_HINT "${KESTRO_BACKTRACE_ANSWER}" DIRECTORY)
endif()
find_library(BACKTRACE_LIBRARY NAMES libbacktrace.a backtrace HINTS ${KESTRO_BACKTRACE_HINT})
find_path(BACKTRACE_INCLUDE_DIR backtrace.h HINTS ${KESTRO_BACKTRACE_HINT}/include)
if(BACKTRACE_LIBRARY AND BACKTRACE_INCLUDE_DIR)
    set(KESTRO_HAVE_BACKTRACE ON)
    target_include_directories(kestro_runner SYSTEM PRIVATE ${BACKTRACE_INCLUDE_DIR})
    target_link_libraries(kestro_runner PUBLIC $<BUILD_INTERFACE:${BACKTRACE_LIBRARY}>
                          $<INSTALL_INTERFACE:kestro::backtrace>)
    target_compile_definitions(kestro_runner PRIVATE KESTRO_HAVE_LIBBACKTRACE=1)
else()
    set(KESTRO_HAVE_BACKTRACE OFF)
endif()
