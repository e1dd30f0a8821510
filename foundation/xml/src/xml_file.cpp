/*
 * Keeps one parsed tree and the path it came from, and hands out counted references to its nodes.
 * Loading and saving are passed on to ParseFile and SaveTreeToPath; the class itself decides when
 * the old tree goes and which result a caller sees. The top pointer and the path are set together
 * by a load and cleared together by Close, which SetTop and the destructor use too. The two free
 * functions at the end build a document and give the caller its first reference.
 */
#include <new>
#include <string>

#include "base/error_info.h"
#include "base/files.h"
#include "os/last_error.h"
#include "xml_io.h"
#include "xml_node.h"

namespace zvxml {
namespace {

class CXmlFile final : public CUnknownRefImpl, public IZVXmlFile {
public:
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (!out) return InvalidArgument();
        // Both ids yield the same pointer, so comparing IUnknown pointers identifies the document.
        if (iid == IID_IZVXmlFile || iid == IID_IUnknown) {
            *out = static_cast<IZVXmlFile*>(this);
            AddRef();
            return S_OK;
        }
        // The answer for any other id is the error-info object's own, and no reference to this
        // document is added.
        return ZVX_GetErrorInfoObject()->QueryInterface(iid, out);
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }

    HRESULT Load(const char* path) override;
    HRESULT Save() override {
        if (m_path.empty()) return InvalidArgument();
        if (!m_top) return ZVX_E_NO_TOP_ELEMENT;
        return SaveAs(m_path.c_str(), 0);
    }
    HRESULT SaveDefault(const char* path) override { return SaveAs(path, 0); }
    HRESULT SaveAs(const char* path, int encoding) override;
    HRESULT Close() override {
        if (m_top) m_top->Release();
        m_top = nullptr;
        m_path.clear();
        return S_OK;
    }
    HRESULT GetRootNode(IZVXmlNode** root) override {
        if (!root) return InvalidArgument();
        *root = m_top;
        if (!m_top) return ZVX_E_NO_TOP_ELEMENT;
        m_top->AddRef();
        return S_OK;
    }
    HRESULT GetNode(const char* path, IZVXmlNode** node) override;
    HRESULT WriteToStream(IStreamOut* stream) override {
        if (!stream) return InvalidArgument();
        if (!m_top) return ZVX_E_NO_TOP_ELEMENT;
        return m_top->WriteToStream(stream);
    }

    // Takes over the caller's reference without adding one. Close also clears the path, so Save
    // has no target until a Load succeeds.
    void SetTop(CXmlNode* top) {
        Close();
        m_top = top;
    }

private:
    ~CXmlFile() override { Close(); }

    std::string m_path;
    CXmlNode* m_top = nullptr;
};

// Writes *node only on success, whereas GetRootNode sets its output to null when there is no tree.
HRESULT CXmlFile::GetNode(const char* path, IZVXmlNode** node) {
    if (path == nullptr || *path == '\0' || !node) return InvalidArgument();
    if (!m_top) return ZVX_E_NO_TOP_ELEMENT;
    const std::string p(path);
    // A backslash is looked for first, so "$\a/b" splits into "$" and "a/b". "$" alone and "\a"
    // are refused; "$\" leaves an empty rest and yields the top itself.
    std::size_t cut = p.find('\\');
    if (cut == std::string::npos) cut = p.find('/');
    if (cut == std::string::npos || cut == 0) return ZVX_E_BAD_PATH;
    const std::string first = p.substr(0, cut);
    if (first != "$" && first != "." && first != ":" && first != m_top->GetNamePtr()) return ZVX_E_BAD_PATH;
    const std::string rest = p.substr(cut + 1);
    CXmlNode* found = rest.empty() ? m_top : m_top->Resolve(rest.c_str());
    if (!found) return ZVX_E_BAD_PATH;
    found->AddRef();
    *node = found;
    return S_OK;
}

HRESULT CXmlFile::Load(const char* path) {
    if (path == nullptr || *path == '\0') return InvalidArgument();
    if (!PathExists(path)) {
        ReportError(nullptr, "The XML file '%s' is not exist!", path);
        return ZVX_E_FILE_NOT_FOUND;
    }
    // Comes after the existence check, so a missing file leaves the open document as it was, while
    // a parse failure leaves it empty.
    Close();
    XmlParseOutcome outcome = ParseFile(path);
    if (!outcome.top) {
        // The description is empty when ParseFile could not open the archive; then just the code
        // is passed on.
        if (!outcome.error.description.empty())
            ReportError(outcome.error.source.c_str(), "%s", outcome.error.description.c_str());
        os::SetLastError(static_cast<std::uint32_t>(outcome.error.code));
        return outcome.error.code;
    }
    m_top = outcome.top.release();
    m_path = path;
    return S_OK;
}

HRESULT CXmlFile::SaveAs(const char* path, int encoding) {
    if (path == nullptr || *path == '\0') return InvalidArgument();
    if (!m_top) return ZVX_E_NO_TOP_ELEMENT;
    return SaveTreeToPath(*m_top, path, encoding, /*declaration=*/true);
}

}  // namespace
}  // namespace zvxml

HRESULT ZVX_LoadXmlFile(const char* path, IZVXmlFile** file) {
    if (path == nullptr || *path == '\0' || !file) return zvxml::InvalidArgument();
    *file = nullptr;
    auto* doc = new (std::nothrow) zvxml::CXmlFile;
    if (!doc) return E_OUTOFMEMORY;
    const HRESULT hr = doc->Load(path);
    if (Failed(hr)) {
        doc->Release();
        return hr;
    }
    *file = doc;
    return hr;
}

HRESULT ZVX_CreateXmlFile(const char* topName, IZVXmlFile** file) {
    if (!file) return zvxml::InvalidArgument();
    *file = nullptr;
    if (topName == nullptr || *topName == '\0') return E_OUTOFMEMORY;
    auto* doc = new (std::nothrow) zvxml::CXmlFile;
    auto* top = zvxml::CXmlNode::Create(topName, ZVXML_ELEMENT);
    // Both objects are made before the test, so whichever one exists has to be released here.
    if (!doc || !top) {
        if (doc) doc->Release();
        if (top) top->Release();
        return E_OUTOFMEMORY;
    }
    doc->SetTop(top);
    *file = doc;
    return S_OK;
}
