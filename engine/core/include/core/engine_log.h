// One of the engine's own log files in the "log" folder of the program's
// folder: made anew when the engine starts, one line "-- [time] -- text" per
// entry, each flushed, written and closed under the lock class `Lock`.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "cl/cl_string.h"
#include "cl/cl_time.h"
#include "os/program_folder.h"

template <class Lock>
class C_EngineLogFile {
public:
    C_EngineLogFile() = default;
    ~C_EngineLogFile() { Close(); }
    C_EngineLogFile(const C_EngineLogFile&) = delete;
    C_EngineLogFile& operator=(const C_EngineLogFile&) = delete;

    // Makes the folder when missing, deletes an old file of that name and
    // opens it anew for appending; false when it cannot be opened.
    bool Open(const char* name) {
        const std::filesystem::path folder = std::filesystem::path(os::ProgramFolder()) / "log";
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        const std::filesystem::path path = folder / name;
        std::filesystem::remove(path, ignored);
        std::FILE* file = std::fopen(path.c_str(), "ab");
        Lock lock;
        if (m_file != nullptr) std::fclose(m_file);
        m_file = file;
        return file != nullptr;
    }

    // Without a file nothing is written.
    void Write(const char* text) {
        Lock lock;
        if (m_file == nullptr) return;
        const C_CLString line = CLFormatText(
            "-- [%s] -- %s\r\n", C_CLTime::CurrentLocalTime().GetTimeStringMs(), text != nullptr ? text : "");
        std::fwrite(line.data(), 1, line.size(), m_file);
        std::fflush(m_file);
    }

    void Close() {
        Lock lock;
        if (m_file != nullptr) std::fclose(m_file);
        m_file = nullptr;
    }

private:
    std::FILE* m_file = nullptr;  // guarded by Lock
};
