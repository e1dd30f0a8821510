#pragma once
// The binding to the cipher utility (Cryptane.so), loaded at the first need
// from the program's folder or its "Tools" folder; a failed load is final for
// the process. The pass phrase is a setting: the first line of a key file that
// only its owner may read, never compiled in and never logged.
#include <string>

#include "base/types.h"

struct I_ZVCryptane;

// A new cipher instance, or null when the library is not available.
I_ZVCryptane* LoadCryptane();
// Nonzero when the file is enciphered (false without the library).
BOOL IsEncryptedFile(const char* path);
// Deciphers source into target with the configured pass phrase; false without
// the library, without a pass phrase, or when deciphering fails.
BOOL DecryptFile(const char* source, const char* target);

// The key file: $FABRINO_CRYPTANE_KEY_FILE, else conf/keys/Cryptane.key in the
// program's folder. A non-empty path set here takes precedence (tests).
void SetCryptaneKeyFile(const char* path);

// Tests: the next need looks for the library again, in the program's folder
// of that time (the program's own folder is fixed: it looks once).
void ForgetCryptaneLibrary();

// Tests: while it lives, the program's path and the key file are the ones
// given and the library is looked for in that program's folder; on its end
// the real program path, no key file and a fresh lookup are put back.
class C_CryptaneTestScope {
public:
    C_CryptaneTestScope(const std::string& programPath, const std::string& keyFile);
    ~C_CryptaneTestScope();
    C_CryptaneTestScope(const C_CryptaneTestScope&) = delete;
    C_CryptaneTestScope& operator=(const C_CryptaneTestScope&) = delete;
};
