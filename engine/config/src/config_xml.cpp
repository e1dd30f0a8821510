/*
 * Finds, reads and adds nodes of the XML document model for the configuration files. Elements are
 * found by a scan over child positions and values by a path below their element; both searches
 * check the node's kind, so an element and a value of the same name are not taken for each other.
 * Readers leave the caller's default in place when a value is missing, and a new document is
 * filled through a callback before it is saved as a whole.
 */
#include "config_xml.h"

#include <config/script_file_parser.h>

#include "config_paths.h"

namespace config {

namespace {

// The value node at ".\name" below the element, or false.
bool FindValue(IZVXmlNode* element, const char* name, NodeRef* value) {
    const std::string path = std::string(".\\") + name;
    int kind = ZVXML_ELEMENT;
    return Succeeded(element->GetChildByPath(path.c_str(), value->Out())) &&
           Succeeded((*value)->GetNodeKind(&kind)) && kind == ZVXML_VALUE;
}

}  // namespace

bool FindElement(IZVXmlNode* parent, const char* name, int from, NodeRef* element, int* position) {
    // FindChild moves index to the child it found; when that child is not an element, ++index
    // steps past it. The position is written only on success, and a caller reaches the next match
    // by starting at that position plus 1.
    for (int index = from;; ++index) {
        if (Failed(parent->FindChild(&index, name, element->Out()))) return false;
        int kind = ZVXML_VALUE;
        if (Succeeded((*element)->GetNodeKind(&kind)) && kind == ZVXML_ELEMENT) {
            if (position) *position = index;
            return true;
        }
    }
}

bool ReadU32(IZVXmlNode* element, const char* name, std::uint32_t* value) {
    NodeRef node;
    return FindValue(element, name, &node) && Succeeded(node->GetULong(value, 0));
}

bool ReadU16(IZVXmlNode* element, const char* name, std::uint16_t* value) {
    NodeRef node;
    return FindValue(element, name, &node) && Succeeded(node->GetUShort(value, 0));
}

bool ReadI16(IZVXmlNode* element, const char* name, std::int16_t* value) {
    NodeRef node;
    return FindValue(element, name, &node) && Succeeded(node->GetShort(value, 0));
}

bool ReadString(IZVXmlNode* element, const char* name, std::string* text) {
    NodeRef node;
    if (!FindValue(element, name, &node)) return false;
    *text = node->GetTextPtr();
    return true;
}

bool ReadText(IZVXmlNode* element, const char* name, char* buffer, unsigned size) {
    NodeRef node;
    if (!FindValue(element, name, &node)) return false;
    unsigned length = size;
    // A text that does not fit comes back cut, with its NUL.
    const HRESULT hr = node->GetNodeText(buffer, &length);
    // The value exists, so the result is still true, with an empty text. A missing value has
    // already returned false and left the buffer alone.
    if (Failed(hr) && hr != ZVX_E_BUFFER_TOO_SMALL) buffer[0] = '\0';
    return true;
}

HRESULT AddElement(IZVXmlNode* parent, const char* name, NodeRef* element, int position) {
    return parent->InsertChild(position, name, nullptr, element->Out());
}

HRESULT AddValue(IZVXmlNode* parent, const char* name, const std::string& text) {
    return parent->InsertChild(-1, name, text.c_str(), nullptr);
}

int WriteNewDocument(const std::string& path, const std::function<void(IZVXmlNode* top)>& fill) {
    XmlRef<IZVXmlFile> document;
    if (Failed(ZVX_CreateXmlFile(TopElementName(path).c_str(), document.Out()))) return kConfigNoDocument;
    NodeRef top;
    if (Failed(document->GetRootNode(top.Out()))) return kConfigNoTopElement;
    // fill returns nothing, so a node it could not add does not stop the save or change the
    // result.
    fill(top.Get());
    return Succeeded(document->SaveDefault(path.c_str())) ? kConfigOk : kConfigSaveFailed;
}

}  // namespace config
