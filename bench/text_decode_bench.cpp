// Decoding 8 MiB of UTF-8 and of GBK text with text_encoding::decode, next to
// a bare iconv conversion of the same bytes to UTF-8.
#include <benchmark/benchmark.h>

#include <iconv.h>

#include <stdexcept>
#include <string>

#include "foundation/text_encoding/text_encoding.h"

namespace {

// Times two decoders over the same in-memory pages, each passed to run as a callable. utf8_page
// repeats one line of markup up to this size, and gbk_page converts that result, so a change to
// the line alters all four benchmarks. Both pages are built on first use, as an argument to run
// and so before its timed loop starts.
constexpr std::size_t kDecodeBenchBytes = 8u << 20;

// A web page's mix: markup in ASCII and Chinese text.
const std::string& utf8_page() {
    static const std::string page = [] {
        const std::string piece = "<p class=\"policy\">\xE7\x94\xA8\xE6\x88\xB7\xE5\x8D\x8F\xE8\xAE\xAE "
                                  "\xE9\x9A\x90\xE7\xA7\x81\xE6\x94\xBF\xE7\xAD\x96 terms of service</p>\n";
        // One piece is 65 bytes, so the page stops at 129,056 pieces, or 8,388,640 bytes.
        std::string text;
        while (text.size() < kDecodeBenchBytes) text += piece;
        return text;
    }();
    return page;
}

std::string bare_iconv(const std::string& bytes, const char* from) {
    iconv_t converter = iconv_open("UTF-8", from);
    // iconv_open signals failure with -1 cast to its handle type, not with a null pointer.
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no converter");
    // Twice the input is ample here: a two-byte GBK character becomes three UTF-8 bytes and ASCII
    // stays at one. Too small a buffer would make iconv fail and this function throw.
    std::string out(bytes.size() * 2, '\0');
    // iconv advances the pointers and lowers the counts it is given, so it works on locals; the
    // cast only meets its non-const parameter.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* target = out.data();
    std::size_t target_left = out.size();
    if (iconv(converter, &in, &in_left, &target, &target_left) == static_cast<std::size_t>(-1))
        throw std::runtime_error("conversion failed");
    // What is left of the target is unused, so the string shrinks to the bytes written.
    out.resize(out.size() - target_left);
    iconv_close(converter);
    return out;
}

const std::string& gbk_page() {
    static const std::string page = [] {
        iconv_t converter = iconv_open("GBK", "UTF-8");
        const std::string& utf8 = utf8_page();
        // The input's size is enough, since each Chinese character shrinks from three bytes to
        // two: a 65-byte piece becomes 57.
        std::string out(utf8.size(), '\0');
        char* in = const_cast<char*>(utf8.data());
        std::size_t in_left = utf8.size();
        char* target = out.data();
        std::size_t target_left = out.size();
        iconv(converter, &in, &in_left, &target, &target_left);
        out.resize(out.size() - target_left);
        iconv_close(converter);
        return out;
    }();
    return page;
}

void run(benchmark::State& state, const std::string& bytes, auto&& decode) {
    for (auto _ : state) benchmark::DoNotOptimize(decode(bytes));
    // Counts input bytes, so the GBK rates refer to the smaller GBK page and not to the UTF-8
    // produced.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_DecodeUtf8(benchmark::State& state) {
    run(state, utf8_page(), [](const std::string& b) {
        return pyrrox::text_encoding::decode(b, pyrrox::text_encoding::Encoding::utf_8);
    });
}
void BM_IconvUtf8(benchmark::State& state) {
    run(state, utf8_page(), [](const std::string& b) { return bare_iconv(b, "UTF-8"); });
}
void BM_DecodeGbk(benchmark::State& state) {
    run(state, gbk_page(), [](const std::string& b) {
        return pyrrox::text_encoding::decode(b, pyrrox::text_encoding::Encoding::gbk);
    });
}
void BM_IconvGb18030(benchmark::State& state) {
    // GB18030 extends GBK, so this converter reads the same page.
    run(state, gbk_page(), [](const std::string& b) { return bare_iconv(b, "GB18030"); });
}

BENCHMARK(BM_DecodeUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeGbk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvGb18030)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
