// A child for the process tests: "write N" writes N bytes to its standard
// output (and N to its standard error), "touch NAME" makes a file in its
// working folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
        const std::size_t total = std::strtoul(argv[2], nullptr, 10);
        const std::vector<char> block(4096, 'x');
        for (std::size_t done = 0; done < total; done += block.size()) {
            const std::size_t n = std::min(block.size(), total - done);
            std::fwrite(block.data(), 1, n, stdout);
            std::fwrite(block.data(), 1, n, stderr);
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "touch") == 0) {
        std::FILE* file = std::fopen(argv[2], "w");
        return file && std::fclose(file) == 0 ? 0 : 1;
    }
    return 2;
}
