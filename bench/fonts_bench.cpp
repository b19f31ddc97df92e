/*
 * Measures how fast fonts render sample texts, one font at a time and as the whole default
 * catalogue. The initializer of `registered` builds the fonts and texts and registers a benchmark
 * for each pairing during static initialization, before the benchmarks run. The fonts and texts
 * sit in function-local statics because the registered benchmarks keep plain pointers to them.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "styles.h"

namespace {

// Every style, each benchmarked alone.
const std::vector<std::unique_ptr<Font>>& styles() {
    static const auto fonts = makeFonts(allStyles());
    return fonts;
}

// The thirteen of the default answer.
const std::vector<std::unique_ptr<Font>>& catalogue() {
    static const auto fonts = makeCatalogue();
    return fonts;
}

// Repeats `unit` up to `size` bytes without cutting a UTF-8 character, then pads with blanks.
std::string textOf(const std::string& unit, std::size_t size) {
    std::string text;
    while (text.size() < size)
        text += unit;
    // text[cut] is the first byte left out; while it is a continuation byte, the cut would split a
    // character and moves back. For mixed256 the unit has 36 bytes, so byte 256 is the second half
    // of an "é": the cut falls to 255 and one blank fills the gap.
    std::size_t cut = size;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    text.resize(size, ' ');
    return text;
}

struct Text {
    const char* name;
    std::string text;
};

const std::vector<Text>& texts() {
    static const std::vector<Text> all = {
        {"ascii16", textOf("The quick brown fox jumps over the lazy dog. ", 16)},
        {"ascii256", textOf("The quick brown fox jumps over the lazy dog. ", 256)},
        {"mixed16", textOf("Hi \xC3\xA9t\xC3\xA9, Привет мир! \xF0\x9F\x98\x80 ", 16)},
        {"mixed256", textOf("Hi \xC3\xA9t\xC3\xA9, Привет мир! \xF0\x9F\x98\x80 ", 256)},
    };
    return all;
}

void renderOne(benchmark::State& state, const Font* font, const std::string* text) {
    for (auto _ : state) {
        // A fresh string per iteration keeps its allocations in the measured time and stops output
        // from piling up.
        std::string out;
        font->applyFont(*text, out, Font::NO_LIMIT);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

// What one inline query costs by default: every font of the thirteen asked, every applicable one rendered.
void renderAll(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        for (const auto& font : catalogue()) {
            // The check is timed too, since a query pays for it even when the font is then
            // skipped.
            if (!font->canApply(*text))
                continue;
            std::string out;
            font->applyFont(*text, out, Font::NO_LIMIT);
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    // The input counts once per iteration, however many fonts rendered it, so this rate is not
    // comparable with that of a single font.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

// Blanks in display names would make --benchmark_filter awkward.
std::string benchName(std::string name) {
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
}

const bool registered = [] {
    // Static because the benchmarks read it through a pointer after this lambda has returned.
    static const std::string oneByte = "v";
    for (const auto& font : styles()) {
        const std::string prefix = "Font/" + benchName(font->getName()) + "/";
        // Vector renders one-byte texts only.
        if (!font->canApply(texts().front().text)) {
            benchmark::RegisterBenchmark((prefix + "one-byte").c_str(), renderOne, font.get(), &oneByte);
            continue;
        }
        for (const auto& t : texts())
            benchmark::RegisterBenchmark((prefix + t.name).c_str(), renderOne, font.get(), &t.text);
    }
    for (const auto& t : texts())
        benchmark::RegisterBenchmark((std::string("AllFonts/") + t.name).c_str(), renderAll, &t.text);
    return true;
}();

} // namespace
