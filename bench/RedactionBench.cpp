// Redaction of log messages of 1, 16 and 64 KiB built from shapes that make backtracking expressions re-read text:
// runs of key characters, repeated keywords, colon-separated labels, one long word, unterminated quotes, quoted paths
// and quotes of paths that never close. Linear cost
// means the 64 KiB message costs about four times the 16 KiB one and sixty-four times the 1 KiB one.
#include "Vostrand/diagnostics/DiagnosticRedaction.h"

#include <benchmark/benchmark.h>

using vostrand::DiagnosticRedaction;

namespace {

struct Shape {
    const char* name;
    const char* unit;
};

constexpr Shape shapes[] = {
    {"keyRun", "a-"},          // one run of key characters with a word start every two characters
    {"keywords", "token_"},    // a keyword in every part of one compound key
    {"labels", "ab:"},         // address-like labels
    {"word", "a"},             // one word without "@" or "."
    {"dottedWords", "a.aaaaaaaa"},
    {"quotes", "x=\\\""},      // keys whose quoted values never end
    {"prose", "password: hunter2 from 10.0.0.1 at /home/ann/x "},
    {"quotedPaths", "file '/home/ann/Private Letters' \xe2\x80\x9c/srv/a b\xe2\x80\x9d "}, // closed, with blanks
    {"openQuotes", "\xe2\x80\x9c/home \xe2\x80\x98/home 'file:x "}, // quotes of paths that never close
};

QString messageOf(const Shape& shape, qsizetype bytes)
{
    const QString unit = QString::fromUtf8(shape.unit);
    QString message = unit.repeated(int(bytes / unit.size()) + 1);
    message.truncate(bytes);
    return message;
}

void redact(benchmark::State& state, const Shape& shape)
{
    const QString message = messageOf(shape, state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(DiagnosticRedaction::redact(message));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

const bool registered = [] {
    for (const Shape& shape : shapes) {
        benchmark::RegisterBenchmark((std::string("redact/") + shape.name).c_str(), redact, shape)
            ->Arg(1024)
            ->Arg(16 * 1024)
            ->Arg(64 * 1024)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
