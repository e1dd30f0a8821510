// Command-line companion of the cipher library, for preparing enciphered
// configuration files and test fixtures. The pass phrase is read from a file
// (never from the command line, where other users could see it).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "cipher_file.h"

namespace {

// Returns the exit status for a wrong call, 2, which keeps it apart from 1, used for a failed
// operation and for a file that is not enciphered.
int Usage() {
    std::fprintf(stderr,
                 "usage: CryptaneTool encipher SOURCE TARGET PASSFILE\n"
                 "       CryptaneTool decipher SOURCE TARGET PASSFILE\n"
                 "       CryptaneTool check FILE\n"
                 "PASSFILE holds the pass phrase on its first line; '-' reads it from standard input.\n");
    return 2;
}

// getline drops the newline but keeps a carriage return as part of the phrase. An empty first line
// still counts as read, so main tests for an empty phrase itself.
bool ReadPassPhrase(const char* path, std::string& pass) {
    if (std::strcmp(path, "-") == 0) return static_cast<bool>(std::getline(std::cin, pass));
    std::ifstream in(path);
    return in && std::getline(in, pass);
}

}  // namespace

int main(int argc, char** argv) {
    // The answer is also the exit status, so a script can branch on it without reading the text.
    // No pass phrase is needed here.
    if (argc == 3 && std::strcmp(argv[1], "check") == 0) {
        const bool enciphered = cryptane::IsEncipheredFile(argv[2]);
        std::printf("%s: %s\n", argv[2], enciphered ? "enciphered" : "not enciphered");
        return enciphered ? 0 : 1;
    }
    if (argc != 5) return Usage();
    const bool encipher = std::strcmp(argv[1], "encipher") == 0;
    // Refuses an unknown verb before the pass phrase is read, so a typing error never waits on
    // standard input.
    if (!encipher && std::strcmp(argv[1], "decipher") != 0) return Usage();
    std::string pass;
    if (!ReadPassPhrase(argv[4], pass) || pass.empty()) {
        std::fprintf(stderr, "CryptaneTool: no pass phrase in %s\n", argv[4]);
        return 1;
    }
    const cryptane::Result result = encipher ? cryptane::EncipherFile(argv[2], argv[3], pass.c_str())
                                             : cryptane::DecipherFile(argv[2], argv[3], pass.c_str());
    if (result != cryptane::Result::Ok) {
        std::fprintf(stderr, "CryptaneTool: %s: %s\n", argv[2], cryptane::ResultText(result));
        return 1;
    }
    return 0;
}
