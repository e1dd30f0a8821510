/*
 * Keeps a process-wide list of error text callbacks and loads the message library on demand.
 * RegisterFormatter appends, and CallFormatters asks them in order of registration under the same
 * lock.
 */
#include "base/formatters.h"

#include <mutex>
#include <vector>

#include "os/critical_section.h"
#include "os/program_folder.h"

namespace {
// Lives until the program ends; the lock is recursive, so a formatter may ask
// for another code's text.
struct FormatterList {
    os::CriticalSection lock;
    std::vector<ZVFormatErrorFunction> formatters;
};

FormatterList& Formatters() {
    static FormatterList list;
    return list;
}
}  // namespace

// A formatter registered twice is listed twice. There is no removal, so the function must stay
// loaded.
void RegisterFormatter(ZVFormatErrorFunction formatter) {
    if (formatter == nullptr) return;
    FormatterList& list = Formatters();
    list.lock.Enter();
    list.formatters.push_back(formatter);
    list.lock.Leave();
}

int CallFormatters(HRESULT code, char* buffer, int size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    FormatterList& list = Formatters();
    int written = 0;
    list.lock.Enter();
    // Indexing stays valid if a formatter registers another one and the vector moves. The first
    // nonzero result ends the search.
    for (std::size_t i = 0; i < list.formatters.size() && written == 0; ++i)
        written = list.formatters[i](code, buffer, size);
    list.lock.Leave();
    return written;
}

// The load is tried once; a failure is remembered as null.
os::LibraryHandle LoadZvmsg() {
    static std::once_flag once;
    static os::LibraryHandle library = nullptr;
    std::call_once(once, [] { library = os::LoadLibrary(os::ProgramFolder() + "zvmsg.dll"); });
    return library;
}
