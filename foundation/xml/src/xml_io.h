// Documents to and from files and streams, through the file archive.
#pragma once

#include "xml_node.h"
#include "xml_tag_parser.h"

struct IStreamOut;

namespace zvxml {

// Parses an XML file (deciphered first when it is enciphered). A failure is
// already reported to the thread's error information; its code is returned.
XmlParseOutcome ParseFile(const char* path);

// Writes the tree through an output stream's text write.
HRESULT WriteTreeToStream(const CXmlNode& tree, IStreamOut* stream, int encoding, bool declaration);

// Saves the tree to the path: written whole to a temporary file in the same
// folder, flushed and synced, then renamed over the target, so a failed save
// leaves the old file as it was.
HRESULT SaveTreeToPath(const CXmlNode& tree, const char* path, int encoding, bool declaration);

}  // namespace zvxml
