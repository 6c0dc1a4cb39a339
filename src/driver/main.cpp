/*
 * Prints the version and returns 0 if an argument is exactly --version; otherwise returns 2.
 */
#include <cstring>
#include <iostream>

#include "driver/version.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << quellarion::kVersion << "\n";
            return 0;
        }
    }
    return 2;
}
