#include "archive/archive_source.h"

// Without a cipher utility binding every file is opened as it is.
int ResolveArchiveSource(const char* /*path*/, unsigned /*fileType*/, char tempPath[260])
{
    tempPath[0] = '\0';
    return kArchiveSourcePlain;
}
