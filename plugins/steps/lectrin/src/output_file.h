// An output file that is written under a private temporary name in its own
// folder and renamed into place when it is closed, so that two devices
// reading to the same name never mix their data in one file.
#pragma once

#include <cstddef>
#include <string>

class C_OutputFile {
public:
    C_OutputFile() = default;
    ~C_OutputFile() { Close(); }
    C_OutputFile(const C_OutputFile&) = delete;
    C_OutputFile& operator=(const C_OutputFile&) = delete;

    // Creates the temporary file beside the OS path; false when it cannot.
    bool Open(const std::string& osPath);
    // False on an error or a short write.
    bool Write(const void* data, std::size_t size);
    // Closes the file and renames it onto the path, also after a failure, so
    // that what was read stays behind. False when that fails; true when
    // nothing is open.
    bool Close();

private:
    int m_descriptor = -1;
    std::string m_path;
    std::string m_temporary;
};
