// The few operations the configuration files need from the XML document
// model: finding elements, reading values that are present, adding values,
// and writing a new document in place of the old file.
#pragma once

#include <xml/xml_interfaces.h>

#include <cstdint>
#include <functional>
#include <string>

namespace config {

// Holds one reference of a document or node and releases it.
template <typename T>
class XmlRef {
public:
    XmlRef() = default;
    ~XmlRef() { Reset(); }
    XmlRef(const XmlRef&) = delete;
    XmlRef& operator=(const XmlRef&) = delete;

    // For the out argument of an XML operation.
    T** Out() {
        Reset();
        return &m_object;
    }
    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    void Reset() {
        if (m_object) m_object->Release();
        m_object = nullptr;
    }

    T* m_object = nullptr;
};

using NodeRef = XmlRef<IZVXmlNode>;

// The first element child of that name (with case) at or after position
// `from`, and its position; false when there is none.
bool FindElement(IZVXmlNode* parent, const char* name, int from, NodeRef* element, int* position = nullptr);

// Each reads the value of that name below the element ("0x" for hexadecimal)
// and returns true, or returns false with the out value untouched when the
// element has no such value.
bool ReadU32(IZVXmlNode* element, const char* name, std::uint32_t* value);
bool ReadU16(IZVXmlNode* element, const char* name, std::uint16_t* value);
bool ReadI16(IZVXmlNode* element, const char* name, std::int16_t* value);
bool ReadString(IZVXmlNode* element, const char* name, std::string* text);
// At most size - 1 characters of the text; a longer text is cut. The buffer
// always ends with a NUL.
bool ReadText(IZVXmlNode* element, const char* name, char* buffer, unsigned size);

// Appends an element or a value (or inserts it at position).
HRESULT AddElement(IZVXmlNode* parent, const char* name, NodeRef* element, int position = -1);
HRESULT AddValue(IZVXmlNode* parent, const char* name, const std::string& text);

// Writes a new document, whose top element is named after the file, in
// place of the file at the path: the document model saves through a
// temporary file in the same folder, so a failed save leaves the old file as
// it was. `fill` adds the content to the top element. 0 written; 6 no
// document could be made, 4 it has no top element, 5 the save failed.
int WriteNewDocument(const std::string& path, const std::function<void(IZVXmlNode* top)>& fill);

}  // namespace config
