// Result codes the dialect reader and writer give, in the library's HRESULT scheme.
#pragma once

#include "base/types.h"

namespace zvxml {

using XmlResult = HRESULT;

inline constexpr XmlResult kXmlOk = S_OK;
inline constexpr XmlResult kXmlSyntaxError = MakeResult(0xA00104B4);  // every syntax error, a missing top element
inline constexpr XmlResult kXmlEndOfFile = MakeResult(0xA001051B);    // the archive's end of file: ends the input
inline constexpr XmlResult kXmlRenameFailed = MakeResult(0xA001051F); // a save could not replace the target
inline constexpr XmlResult kXmlInvalidArg = E_INVALIDARG;

inline constexpr const char* kXmlParserSource = "XML Parser";

}  // namespace zvxml
