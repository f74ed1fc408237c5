// doctest's own main, in a file of its own as its documentation suggests.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>
