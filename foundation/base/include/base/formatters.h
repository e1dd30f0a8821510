#pragma once
// Error-text formatters: the outside message library zvmsg and the list of
// formatters registered with this library.
#include "base/types.h"
#include "os/dynamic_library.h"

// The signature of zvmsg's export ZVFormatError and of every registered
// formatter: writes the code's text, returns the characters written (0: none).
using ZVFormatErrorFunction = int (*)(HRESULT code, char* buffer, int size);

void RegisterFormatter(ZVFormatErrorFunction formatter);
// The first nonzero answer of the registered formatters, in registration order.
int CallFormatters(HRESULT code, char* buffer, int size);

// zvmsg from the program folder, loaded once per process; null when missing.
os::LibraryHandle LoadZvmsg();
