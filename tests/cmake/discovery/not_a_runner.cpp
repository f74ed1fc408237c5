/*
 * Prints one line that names no test and exits 3.
 */
#include <cstdio>

int main() {
    std::puts("this program lists no tests");
    return 3;
}
