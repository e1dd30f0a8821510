// (temporary) file and stream I/O of documents, until the archive lands.
#include "xml_node.h"
namespace zvxml {
HRESULT CXmlNode::WriteToStream(IStreamOut*) { return E_FAIL; }
}
