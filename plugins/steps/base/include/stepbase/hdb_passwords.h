// The two passwords of the packed members of HDB files: a setting of the
// program folder (conf/HdbPasswords.conf), never built into the code.
#pragma once

#include <string>

struct HdbZipPasswords {
    std::string header;  // the zip form of the "hdr " chunk
    std::string bin;     // the zip form of the "bin " chunk
};

constexpr const char* kHdbPasswordsFile = "conf/HdbPasswords.conf";

// Reads "name = value" lines ('#' starts a comment). Empty on success, else
// the reason (which never holds a password).
std::string LoadHdbZipPasswords(const std::string& osPath, HdbZipPasswords* out);

// The settings file of the program folder.
std::string DefaultHdbPasswordsPath();
