/*
 * Runs the command on the current folder with the console streams and returns its exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "hedmaker.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return hedmaker::run(args, {.folder = {}, .out = std::cout, .err = std::cerr});
}
