// Reading and writing a script-sized document of the configuration dialect.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "xml/xml_interfaces.h"
#include "xml/xml_tag_parser.h"
#include "xml/xml_writer.h"

namespace {

using zvxml::ParsedElement;
using zvxml::ParsedKind;

// About 1 MB of text shaped like a script: many steps with a dozen values each.
ParsedElement ScriptLikeTree() {
    ParsedElement top;
    top.name = "USBScript";
    for (int step = 0; step < 2600; ++step) {
        ParsedElement s;
        s.name = "Step";
        const char* names[] = {"Index",    "ActionName", "AliasName",      "ActionType",
                               "ChipType", "Disabled",   "ContinueDoStep", "Length",
                               "CodeFile", "ReadBack",   "CheckSum",       "BinaryData"};
        for (const char* n : names) {
            ParsedElement v;
            v.kind = ParsedKind::Value;
            v.name = n;
            v.text = std::string(n) == "BinaryData" ? std::string(128, 'A')
                                                    : "C:\\Image\\step_" + std::to_string(step);
            s.children.push_back(std::move(v));
        }
        top.children.push_back(std::move(s));
    }
    return top;
}

std::string ScriptText() {
    std::string text;
    zvxml::StringTextSink sink(text);
    zvxml::XmlWriter::Write(ScriptLikeTree(), sink, 0, true);
    return text;
}

void BM_ParseString(benchmark::State& state) {
    const std::string text = ScriptText();
    for (auto _ : state) {
        auto out = zvxml::CXmlTagParser::ParseString(text);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseString)->Unit(benchmark::kMillisecond);

void BM_WriteString(benchmark::State& state) {
    const ParsedElement tree = ScriptLikeTree();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text;
        zvxml::StringTextSink sink(text);
        zvxml::XmlWriter::Write(tree, sink, 0, true);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteString)->Unit(benchmark::kMillisecond);

// A 1 MB script saved in each encoding (0 ANSI, 2 UTF-16LE, 3 UTF-16BE, 5 UTF-8),
// then loaded and saved through the document model.
std::string ScriptFile(int encoding) {
    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("bench-script-" + std::to_string(::getpid()) + "-" + std::to_string(encoding) + ".xml"))
            .string();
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

void ReportPeakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_LoadFile(benchmark::State& state) {
    const std::string path = ScriptFile(static_cast<int>(state.range(0)));
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        IZVXmlFile* doc = nullptr;
        if (ZVX_LoadXmlFile(path.c_str(), &doc) != 0) state.SkipWithError("load failed");
        if (doc) doc->Release();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    ReportPeakMemory(state);
    std::filesystem::remove(path);
}
BENCHMARK(BM_LoadFile)->Arg(0)->Arg(2)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_SaveFile(benchmark::State& state) {
    const int encoding = static_cast<int>(state.range(0));
    const std::string path = ScriptFile(encoding);
    IZVXmlFile* doc = nullptr;
    ZVX_LoadXmlFile(path.c_str(), &doc);
    for (auto _ : state) {
        if (doc->SaveAs(path.c_str(), encoding) != 0) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
    ReportPeakMemory(state);
    doc->Release();
    std::filesystem::remove(path);
}
BENCHMARK(BM_SaveFile)->Arg(0)->Arg(2)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace
