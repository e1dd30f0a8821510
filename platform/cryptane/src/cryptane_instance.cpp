// The library's one export and its instance. The pass phrase always comes from
// the caller; the library holds none of its own.
#include <new>

#include "cipher_file.h"
#include "cryptane/cryptane.h"

namespace {

class C_ZVCryptane final : public I_ZVCryptane {
public:
    void Release() override { delete this; }

    int DecryptFile(const char* source, const char* target, const char* passPhrase) override {
        if (!source || !target || !passPhrase) return 0;
        return cryptane::DecipherFile(source, target, passPhrase) == cryptane::Result::Ok;
    }

    int IsEncryptedFile(const char* source) override { return source && cryptane::IsEncipheredFile(source); }

    int EncryptFile(const char* source, const char* target, const char* passPhrase) override {
        if (!source || !target || !passPhrase) return 0;
        return cryptane::EncipherFile(source, target, passPhrase) == cryptane::Result::Ok;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) I_ZVCryptane* ZVAPI_CreateCryptaneInstance() {
    return new (std::nothrow) C_ZVCryptane;
}
