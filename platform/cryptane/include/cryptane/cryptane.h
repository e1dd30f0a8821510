// The cipher utility's interface as its callers see it: one export that makes
// an instance, and the instance's operations in their fixed order. The
// library is loaded at run time; nothing links against it.
#pragma once

class I_ZVCryptane {
public:
    virtual void Release() = 0;
    // Deciphers `source` into `target` with `passPhrase`. Nonzero on success.
    virtual int DecryptFile(const char* source, const char* target, const char* passPhrase) = 0;
    // Nonzero when `source` is a file this library enciphered.
    virtual int IsEncryptedFile(const char* source) = 0;
    // Enciphers `source` into `target` with `passPhrase`. Nonzero on success.
    virtual int EncryptFile(const char* source, const char* target, const char* passPhrase) = 0;

protected:
    ~I_ZVCryptane() = default;
};

// Name of the export, as looked up with dlsym.
#define ZVAPI_CREATE_CRYPTANE_INSTANCE_NAME "ZVAPI_CreateCryptaneInstance"

extern "C" {
typedef I_ZVCryptane* (*PFN_ZVAPI_CreateCryptaneInstance)();
}
