// Path and folder helpers. Paths are stored texts: '\' separates folders
// (os::ToOsPath turns them into OS paths where the OS is called). Helpers
// that build a path fail rather than cut it at kCLMaxPath.
#pragma once

#include <cstddef>

#include "cl/cl_string.h"

// Room for a path and its NUL: a path has at most kCLMaxPath - 1 characters.
inline constexpr size_t kCLMaxPath = 260;

// The current folder followed by '\'; 0 (out emptied) when it is too long.
int GetCurrentDir(C_CLString* out);

// Every '/' becomes '\'; returns 1.
int ToBackslash(C_CLString* text);

// 0 for an empty path and for C:\x, \x, \\server\x and ab\c; 1 for x, .\x,
// ..\x and a\b.
int IsRelativePath(const C_CLString& path);

// A relative path is taken against the current folder. True when the path
// is a folder (folder != 0) or a regular file (folder == 0).
int IsPathExist(const C_CLString& path, int folder);

// The name after the last '\', without its extension unless keep_extension
// is set; returns 1.
int ExtractFileTitle(const C_CLString& path, C_CLString* out, int keep_extension);

// -1 for a null text or one longer than max_length; blanks at both ends are
// ignored; "0x"/"0X" reads hexadecimal, anything else decimal.
int StringToNumber(const char* text, unsigned max_length);

// The path relative to base_folder, lower-cased with '\' separators (".\"
// for a path below the folder; one "..\" per level climbed when allow_up is
// set); a path that cannot be made relative stays absolute. Returns 1.
int GetRelativePath(C_CLString* out, const char* base_folder, const char* path, int allow_up);

// Writes into out (kCLMaxPath bytes) the folder of the module holding
// module_address (the program when null) joined with name and extension,
// e.g. "...\log" or "...\name.ext". 0 when the result does not fit.
int GetModuleRelativePath(char* out, const void* module_address, const char* name, const char* extension);

int IsDirectory(const char* path);

// CreateDirectoryTree with the result ignored; returns 1.
int MakeDirectory(const char* path);

// 0 when the folder exists or was made with its missing parents; -1 when it
// could not be made (or the path is too long).
int CreateDirectoryTree(const char* path);

// DeleteFolderTree(path, 0).
int DeleteFolderContents(const char* path);

// Deletes everything below the folder, and with remove_folder the folder
// itself. A symbolic link is never walked into: the link itself is removed.
// True when the path is no longer a folder afterwards.
int DeleteFolderTree(const char* path, int remove_folder);
