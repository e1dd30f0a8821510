// Reading and writing a script-sized document of the configuration dialect.
#include <benchmark/benchmark.h>

#include <string>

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
        const char* names[] = {"Index", "ActionName", "AliasName", "ActionType", "ChipType", "Disabled",
                               "ContinueDoStep", "Length", "CodeFile", "ReadBack", "CheckSum", "BinaryData"};
        for (const char* n : names) {
            ParsedElement v;
            v.kind = ParsedKind::Value;
            v.name = n;
            v.text = std::string(n) == "BinaryData" ? std::string(128, 'A') : "C:\\Image\\step_" + std::to_string(step);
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

}  // namespace
