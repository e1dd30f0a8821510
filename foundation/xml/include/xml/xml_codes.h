// Result codes the dialect reader and writer give.
#pragma once

#include <cstdint>

namespace zvxml {

using XmlResult = std::uint32_t;

inline constexpr XmlResult kXmlOk = 0;
inline constexpr XmlResult kXmlSyntaxError = 0xA00104B4;     // every syntax error and a missing top element
inline constexpr XmlResult kXmlEndOfFile = 0xA001051B;       // the archive's end of file: ends the input
inline constexpr XmlResult kXmlRenameFailed = 0xA001051F;    // a save could not replace the target
inline constexpr XmlResult kXmlInvalidArg = 0x80070057;      // E_INVALIDARG

inline constexpr const char* kXmlParserSource = "XML Parser";

}  // namespace zvxml
