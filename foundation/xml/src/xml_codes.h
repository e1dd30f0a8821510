// The result codes the dialect reader and writer give, under the names they
// use; the values are the library's own.
#pragma once

#include "archive/file_archive.h"
#include "xml/xml_interfaces.h"

namespace zvxml {

using XmlResult = HRESULT;

inline constexpr XmlResult kXmlOk = S_OK;
inline constexpr XmlResult kXmlSyntaxError = ZVX_E_SYNTAX;     // every syntax error, a missing top element
inline constexpr XmlResult kXmlEndOfFile = ZVX_E_END_OF_FILE;  // the archive's end of file: ends the input
inline constexpr XmlResult kXmlInvalidArg = E_INVALIDARG;

inline constexpr const char* kXmlParserSource = "XML Parser";

}  // namespace zvxml
