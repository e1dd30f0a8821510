/*
 * Reads the header and image passwords from a text file of name=value lines, skipping blank lines
 * and those that start with '#'.
 */
#include "stepbase/hdb_passwords.h"

#include <os/program_folder.h>

#include <fstream>

static std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Answers an empty text on success, otherwise the problem, with the line number where one line is
// at fault. The output is set only on success.
std::string LoadHdbZipPasswords(const std::string& osPath, HdbZipPasswords* out) {
    std::ifstream file(osPath);
    if (!file) return "cannot open " + osPath;
    HdbZipPasswords read;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        // The first '=' splits the line, so a value may hold more of them: "bin_password = a=b"
        // gives "a=b".
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) return osPath + ":" + std::to_string(number) + ": no '='";
        std::string name = Trimmed(line.substr(0, equals));
        std::string value = Trimmed(line.substr(equals + 1));
        if (name == "header_password")
            read.header = value;
        else if (name == "bin_password")
            read.bin = value;
        else
            return osPath + ":" + std::to_string(number) + ": unknown setting " + name;
    }
    // An empty value counts as missing. If a name is repeated, its last value is the one tested.
    if (read.header.empty() || read.bin.empty()) return osPath + ": a password is missing";
    *out = std::move(read);
    return "";
}

std::string DefaultHdbPasswordsPath() {
    return os::ProgramFolder() + kHdbPasswordsFile;
}
