// ZtStringEx speed (host only): appending, case-insensitive comparison and
// searching on texts of the sizes the library handles (port names, paths,
// trace lines).

#include <benchmark/benchmark.h>

#include <string>

#include "ztstringex.h"
#include "ztutf8helpers.h"

namespace {

// Mixed ASCII and 2-byte text, n characters.
std::string MixedText(size_t n)
{
    std::string s;
    const char* pieces[] = {"Port ", "\xC3\x84", "x", "\xC3\xA9", "MIDI ", "1"};
    // Counts the whole string again on each pass and stops at the first piece that brings the
    // count to n or more, so "Port " or "MIDI " can overshoot n by up to four characters.
    for (size_t i = 0; CountUTF8Chars(s.c_str()) < n; ++i) {
        s += pieces[i % 6];
    }
    return s;
}

}  // namespace

static void BM_AppendText(benchmark::State& state)
{
    const int pieces = int(state.range(0));
    for (auto _ : state) {
        // Built from empty on each iteration, so the timing includes the string's growth from
        // nothing, not only the copying.
        ZtStringEx s;
        for (int i = 0; i < pieces; ++i) {
            s += "piece ";
        }
        benchmark::DoNotOptimize(s.GetLength());
    }
    state.SetItemsProcessed(state.iterations() * pieces);
}
BENCHMARK(BM_AppendText)->Arg(16)->Arg(256)->Arg(4096);

static void BM_AppendNumbers(benchmark::State& state)
{
    for (auto _ : state) {
        ZtStringEx s;
        for (ZtINT32 i = 0; i < 256; ++i) {
            s += i;
            s += ' ';
        }
        benchmark::DoNotOptimize(s.GetLength());
    }
    // Counts the 256 numbers as items; the spaces between them are not counted.
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_AppendNumbers);

static void BM_CompareNoCase(benchmark::State& state)
{
    const std::string text = MixedText(size_t(state.range(0)));
    const ZtStringEx a(text.c_str());
    // a and b differ only in case, so a no-case comparison has to walk the whole text.
    const ZtStringEx b = a.ToLower();
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.CompareNoCase(b));
    }
    // Items are the requested character count, not the possibly longer length MixedText produced.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CompareNoCase)->Arg(32)->Arg(1024);

static void BM_Find(benchmark::State& state)
{
    std::string text = MixedText(size_t(state.range(0)));
    // The mixed pieces never contain "needle", so the only match is at the very end and Find scans
    // the whole text.
    text += "needle";
    const ZtStringEx haystack(text.c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(haystack.Find("needle"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Find)->Arg(64)->Arg(4096);

static void BM_FindNoCase(benchmark::State& state)
{
    std::string text = MixedText(size_t(state.range(0)));
    // The stored "Needle" and the searched "NEEDLE" differ in case, so only a case-insensitive
    // search can match it.
    text += "Needle";
    const ZtStringEx haystack(text.c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(haystack.FindNoCase("NEEDLE"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindNoCase)->Arg(64)->Arg(4096);
