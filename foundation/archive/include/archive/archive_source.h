#pragma once
// Where an archive reads a file from: the file itself (1), a deciphered
// temporary copy whose path is written to tempPath (0), or nowhere because
// deciphering was refused (-1). Only XML files (type bit 4) are asked about.
constexpr int kArchiveSourceRefused = -1;
constexpr int kArchiveSourceTemporary = 0;
constexpr int kArchiveSourcePlain = 1;

int ResolveArchiveSource(const char* path, unsigned fileType, char tempPath[260]);
