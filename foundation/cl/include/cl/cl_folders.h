// Reading the entries of a folder, and the one folder iterator the process
// shares (not guarded: one user at a time, no nested walks).
#pragma once

#include "cl/cl_paths.h"
#include "cl/cl_string.h"

inline constexpr int kCLEntryDevice = 0x2000;
inline constexpr int kCLEntryFolder = 0x4000;
inline constexpr int kCLEntryFile = 0x8000;  // anything that is no device or folder

struct S_CLFolderEntry {
    char name[kCLMaxPath + 1];
    int length;
    int kind;  // kCLEntryDevice, kCLEntryFolder or kCLEntryFile
};

struct S_CLFolderReader;

// Null on failure, with errno ENOENT (null path, no such folder),
// ENAMETOOLONG (the path with "\*" would not fit) or ENOMEM (the full path
// would not fit).
S_CLFolderReader* OpenFolder(const char* path);

// The next entry ("." and ".." included), valid until the next call; null
// at the end.
S_CLFolderEntry* ReadFolder(S_CLFolderReader* reader);

// Frees the reader; -1 for a null reader.
int CloseFolder(S_CLFolderReader* reader);

// Opens the global iterator on a folder, closing any earlier walk.
int OpenFindFolder(const C_CLString& folder);

// The next file (no folders, no devices) of the global iterator as folder,
// '\' and name; false at the end, which closes the iterator.
int FindNextFileName(C_CLString* out);
