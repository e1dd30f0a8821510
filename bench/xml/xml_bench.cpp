// Reading and writing a script-sized document of the configuration dialect,
// side by side with a general XML library reading the same content as XML.
// Only the library's public interface is used, so the same program measures
// any version of it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "heap_count.h"
#include "xml/xml_interfaces.h"

namespace {

using heap_count::HeapUse;
using heap_count::MeasureHeap;

// The XML library takes its memory through the same accounting.
const bool g_xmlLibraryCounted = [] {
    // Runs during static initialisation, before main, because pugixml must not free memory with
    // one pair of functions that it took with another. The returned value serves only to give the
    // initialiser something to store.
    pugi::set_memory_management_functions(heap_count::Allocate, heap_count::Free);
    return true;
}();

// ---- the document ----

// About 1 MB of text shaped like a script: many steps with a dozen values each.
IZVXmlNode* ScriptLikeTree() {
    // The caller receives a reference to the top node and has to release it.
    IZVXmlNode* top = nullptr;
    ZVX_CreateXmlNode("USBScript", &top);
    const char* names[] = {"Index",    "ActionName", "AliasName",      "ActionType",
                           "ChipType", "Disabled",   "ContinueDoStep", "Length",
                           "CodeFile", "ReadBack",   "CheckSum",       "BinaryData"};
    // 2600 steps with 12 values each make 31,200 values, enough for parsing to outweigh the fixed
    // cost of a load.
    for (int step = 0; step < 2600; ++step) {
        IZVXmlNode* s = nullptr;
        top->InsertChild(-1, "Step", nullptr, &s);
        for (const char* n : names) {
            // The name is turned into a std::string because comparing the two pointers would not
            // compare the text. Step 7 gets a path ending in step_7 for its other values.
            const std::string text = std::string(n) == "BinaryData"
                                         ? std::string(128, 'A')
                                         : "C:\\Image\\step_" + std::to_string(step);
            s->InsertChild(-1, n, text.c_str(), nullptr);
        }
        // Gives up this handle only; the step remains in the tree under top.
        s->Release();
    }
    return top;
}

// Calls the writer twice: without a buffer to learn the length, then with one of that size. The
// final resize follows the length reported by the second call, in case it is smaller.
std::string SaveToString(IZVXmlNode* node) {
    unsigned length = 0;
    node->SaveToString(nullptr, &length);
    std::string text(length, '\0');
    node->SaveToString(text.data(), &length);
    text.resize(length);
    return text;
}

const std::string& ScriptText() {
    // Built on first use and kept for the whole process, so the benchmarks share one text. Callers
    // fetch it before their timed loops, which keeps the building out of the results.
    static const std::string text = [] {
        IZVXmlNode* top = ScriptLikeTree();
        std::string t = SaveToString(top);
        top->Release();
        return t;
    }();
    return text;
}

// Goes over the input once and appends to the output, so the ampersands it adds are not escaped
// again. Quotes can stay as they are because the text stands between tags and not in an attribute.
void AppendXmlEscaped(std::string& out, const char* text) {
    for (; *text; ++text) {
        switch (*text) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += *text;
        }
    }
}

// The same tree as XML: each element a tag, each value an element holding its
// text, with the dialect's indentation and line ends.
void AppendAsXml(std::string& out, IZVXmlNode* node, int depth) {
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    // Decides the form: a value's text goes on the same line as its tags, while another node puts
    // its children on lines of their own, one tab deeper.
    int kind = 0;
    node->GetNodeKind(&kind);
    // Names are written without escaping, so they must be valid XML names, as those from
    // ScriptLikeTree are.
    out += indent + "<" + node->GetNamePtr() + ">";
    if (kind == ZVXML_VALUE) {
        AppendXmlEscaped(out, node->GetTextPtr());
    } else {
        out += "\r\n";
        int count = 0;
        node->GetChildCount(&count);
        for (int i = 0; i < count; ++i) {
            IZVXmlNode* child = nullptr;
            node->GetChild(i, &child);
            AppendAsXml(out, child, depth + 1);
            // Released after the recursion, which still reads the child through this handle.
            child->Release();
        }
        out += indent;
    }
    out += std::string("</") + node->GetNamePtr() + ">\r\n";
}

const std::string& ScriptXml() {
    static const std::string xml = [] {
        IZVXmlNode* top = ScriptLikeTree();
        // The generated names and texts are plain ASCII, so their bytes are right under the
        // declared encoding without conversion.
        std::string x = "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\r\n";
        AppendAsXml(x, top, 0);
        top->Release();
        return x;
    }();
    return xml;
}

// The process id keeps two runs at the same time from overwriting each other's files.
std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("bench-xml-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

// The script saved in an encoding (0 ANSI, 2 UTF-16LE, 3 UTF-16BE, 5 UTF-8).
std::string ScriptFile(int encoding) {
    // Fills the root of a new document from the shared text and saves it. The file stays on disk,
    // so the caller removes it after measuring.
    const std::string path = TempPath("script-" + std::to_string(encoding) + ".xml");
    IZVXmlFile* doc = nullptr;
    ZVX_CreateXmlFile("tmp", &doc);
    IZVXmlNode* root = nullptr;
    doc->GetRootNode(&root);
    root->LoadFromString(ScriptText().c_str());
    root->Release();
    doc->SaveAs(path.c_str(), encoding);
    doc->Release();
    return path;
}

std::string XmlFile() {
    const std::string path = TempPath("script.pugi.xml");
    // The temporary stream closes here, so the file is complete before its size is taken or it is
    // loaded.
    std::ofstream(path, std::ios::binary) << ScriptXml();
    return path;
}

// ---- loads, ours and the XML library's, one after the other in each iteration ----

void LoadOursFromMemory(const std::string& text) {
    // Releasing the tree is part of the timed work, just as the document's destructor is in the
    // XML library's loads.
    IZVXmlNode* node = nullptr;
    ZVX_CreateXmlNode("n", &node);
    // Ends the program on failure, because a load that gave up early would otherwise look like a
    // fast one.
    if (node->LoadFromString(text.c_str()) != 0) std::abort();
    node->Release();
}

void LoadOursFromFile(const std::string& path) {
    IZVXmlFile* doc = nullptr;
    if (ZVX_LoadXmlFile(path.c_str(), &doc) != 0) std::abort();
    doc->Release();
}

void LoadXmlFromMemory(const std::string& xml) {
    pugi::xml_document doc;
    // load_buffer parses a private copy, so the shared text is unchanged for the next iteration.
    if (!doc.load_buffer(xml.data(), xml.size())) std::abort();
}

void LoadXmlFromFile(const std::string& path) {
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str())) std::abort();
}

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Times our load (the benchmark's own time) and the XML library's load of the
// same content, interleaved; reports both, their ratio, and the peak heap of
// one load of each relative to the size of its input.
template <typename Ours, typename Theirs>
void CompareLoads(benchmark::State& state, Ours ours, Theirs theirs, double oursBytes, double theirBytes) {
    // The heap is measured in separate calls before the loop, so the accounting run adds nothing
    // to the times.
    const HeapUse oursHeap = MeasureHeap(ours);
    const HeapUse theirHeap = MeasureHeap(theirs);
    double oursTotal = 0;
    double theirTotal = 0;
    for (auto _ : state) {
        // Three readings time two loads, the middle one ending ours and starting theirs. Running
        // them back to back exposes both to the same changes in machine load, which steadies their
        // ratio.
        const auto t0 = std::chrono::steady_clock::now();
        ours();
        const auto t1 = std::chrono::steady_clock::now();
        theirs();
        const auto t2 = std::chrono::steady_clock::now();
        // Only our load becomes the benchmark's time; theirs shows up in the counters.
        state.SetIterationTime(Seconds(t0, t1));
        oursTotal += Seconds(t0, t1);
        theirTotal += Seconds(t1, t2);
    }
    const auto n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(oursBytes));
    state.counters["pugixml_ms"] = theirTotal / n * 1e3;
    // Below 1 our load is faster: 6 ms against 12 ms gives 0.5.
    state.counters["x_pugixml"] = oursTotal / theirTotal;
    // A peak of 3 MB for a 1 MB input gives 3. Each side is divided by its own input size, since
    // the XML text is not as long as the dialect's.
    state.counters["peak_x_size"] = static_cast<double>(oursHeap.peakBytes) / oursBytes;
    state.counters["pugixml_peak_x_size"] = static_cast<double>(theirHeap.peakBytes) / theirBytes;
    state.counters["allocs"] = static_cast<double>(oursHeap.allocations);
    state.counters["pugixml_allocs"] = static_cast<double>(theirHeap.allocations);
}

void BM_LoadFromMemory(benchmark::State& state) {
    // Both texts are made here, ahead of the loads, and the lambdas can hold references because
    // the strings are static.
    const std::string& text = ScriptText();
    const std::string& xml = ScriptXml();
    CompareLoads(
        state, [&] { LoadOursFromMemory(text); }, [&] { LoadXmlFromMemory(xml); },
        static_cast<double>(text.size()), static_cast<double>(xml.size()));
}

void BM_LoadFromFile(benchmark::State& state) {
    const std::string path = ScriptFile(0);
    const std::string xmlPath = XmlFile();
    CompareLoads(
        state, [&] { LoadOursFromFile(path); }, [&] { LoadXmlFromFile(xmlPath); },
        static_cast<double>(std::filesystem::file_size(path)),
        static_cast<double>(std::filesystem::file_size(xmlPath)));
    // The files can go only now, since the heap measurement and the loop both read them again and
    // again.
    std::filesystem::remove(path);
    std::filesystem::remove(xmlPath);
}

// Needs at least one value, because it dereferences the result of the search.
double Min(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Manual time is required, as otherwise the XML library's half of each iteration would be counted
// as ours.
BENCHMARK(BM_LoadFromMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
BENCHMARK(BM_LoadFromFile)->UseManualTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

// ---- every encoding, and the writer ----

void EveryEncoding(benchmark::internal::Benchmark* b) {
    // Shared by the load and save benchmarks, so their results can be compared encoding by
    // encoding. The numbers are passed on to ScriptFile and SaveAs.
    b->Arg(0)->Arg(2)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
}

void BM_LoadFile(benchmark::State& state) {
    const std::string path = ScriptFile(static_cast<int>(state.range(0)));
    const auto bytes = static_cast<double>(std::filesystem::file_size(path));
    // One extra load outside the loop gives the peak, leaving the timed loads without the
    // measurement.
    const HeapUse heap = MeasureHeap([&] { LoadOursFromFile(path); });
    for (auto _ : state) LoadOursFromFile(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["peak_x_size"] = static_cast<double>(heap.peakBytes) / bytes;
    std::filesystem::remove(path);
}
BENCHMARK(BM_LoadFile)->Apply(EveryEncoding);

void BM_SaveToString(benchmark::State& state) {
    IZVXmlNode* node = nullptr;
    ZVX_CreateXmlNode("n", &node);
    node->LoadFromString(ScriptText().c_str());
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Covers both passes of the helper, the one for the length and the one that writes, along
        // with allocating the string.
        const std::string text = SaveToString(node);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    node->Release();
}
BENCHMARK(BM_SaveToString)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_SaveFile(benchmark::State& state) {
    const int encoding = static_cast<int>(state.range(0));
    // Writes the file first so that the document under test comes from a load in the same encoding
    // in which it is then saved.
    const std::string path = ScriptFile(encoding);
    IZVXmlFile* doc = nullptr;
    ZVX_LoadXmlFile(path.c_str(), &doc);
    for (auto _ : state) {
        // A failed save marks the run as an error, so its time is not reported as a result.
        if (doc->SaveAs(path.c_str(), encoding) != 0) state.SkipWithError("save failed");
    }
    // The size is read from the last file saved, so this must come before the file is removed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
    doc->Release();
    std::filesystem::remove(path);
}
BENCHMARK(BM_SaveFile)->Apply(EveryEncoding);

}  // namespace
