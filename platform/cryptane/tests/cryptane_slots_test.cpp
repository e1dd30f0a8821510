// The program reaches the cipher library, loaded at run time, through the
// instance's virtual table: each operation keeps its slot.
#include <gtest/gtest.h>

#include "cryptane/cryptane.h"
#include "slot_position.h"

namespace {

using testslots::ExpectSlots;
using testslots::Slot;

TEST(InterfaceSlots, CipherInstance) {
    ExpectSlots({
        {"cipher Release", Slot(&I_ZVCryptane::Release), 0},
        {"cipher DecryptFile", Slot(&I_ZVCryptane::DecryptFile), 1},
        {"cipher IsEncryptedFile", Slot(&I_ZVCryptane::IsEncryptedFile), 2},
        {"cipher EncryptFile", Slot(&I_ZVCryptane::EncryptFile), 3},
    });
}

}  // namespace
