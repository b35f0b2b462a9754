// ZtFuzzMain.h (host only): what every fuzz target provides.
//
// A target defines libFuzzer's entry, LLVMFuzzerTestOneInput, and a
// generator of plausible inputs for its reader. Built with clang and
// -fsanitize=fuzzer (ZT_FUZZ), libFuzzer's main drives the entry; built
// with g++, ZtFuzzMain.cpp does: it replays the corpus files and
// directories named on its command line, then runs the generator
// (`-runs=N`, `-seed=S`, the flags libFuzzer spells the same way).
#ifndef ZTFUZZMAIN_H
#define ZTFUZZMAIN_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Fills input (empty on entry) with one pseudo-random input shaped for the
// target's reader.
void ZtFuzzGenerate(std::mt19937& random, std::vector<uint8_t>& input);

#endif
