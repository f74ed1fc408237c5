# Symbolised backtraces come from GCC's own libbacktrace (it reads the DWARF of the running
# executable); a clang build uses the same copy. Without it, backtraces fall back to the
# addresses and the symbols of the dynamic symbol table. Installed, the library is copied next to
# kestro's own as libkestro_backtrace.a (see install.cmake).
file(GLOB KESTRO_GCC_LIBRARY_DIRS LIST_DIRECTORIES true /usr/lib/gcc/x86_64-linux-gnu/*)
find_library(BACKTRACE_LIBRARY NAMES backtrace
             HINTS /usr/lib/gcc/x86_64-linux-gnu/${KESTRO_CXX_MAJOR} ${KESTRO_GCC_LIBRARY_DIRS})
find_path(BACKTRACE_INCLUDE_DIR backtrace.h
          HINTS /usr/lib/gcc/x86_64-linux-gnu/${KESTRO_CXX_MAJOR}/include
          PATHS ${KESTRO_GCC_LIBRARY_DIRS} PATH_SUFFIXES include)
if(BACKTRACE_LIBRARY AND BACKTRACE_INCLUDE_DIR)
    set(KESTRO_HAVE_BACKTRACE ON)
    target_include_directories(kestro_runner SYSTEM PRIVATE ${BACKTRACE_INCLUDE_DIR})
    target_link_libraries(kestro_runner PUBLIC $<BUILD_INTERFACE:${BACKTRACE_LIBRARY}>
                          $<INSTALL_INTERFACE:kestro::backtrace>)
    target_compile_definitions(kestro_runner PRIVATE KESTRO_HAVE_LIBBACKTRACE=1)
else()
    set(KESTRO_HAVE_BACKTRACE OFF)
endif()
