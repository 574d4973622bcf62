// Runs inputs through a fuzz target once each, without libFuzzer: every file
// in the folders given, then large inputs made here rather than kept in the
// repository. Each large input also goes in behind the bytes 0 to 7, so a
// target that picks its reader by the first byte gives it to each reader.
// Built with the normal compiler, this lets the suite replay every known
// input; a failed check or a sanitizer report ends the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Deep nesting, very long numbers and strings, invalid UTF-8, huge arrays of
// small values, repeated keys and lone surrogates.
std::vector<std::pair<std::string, std::string>> large_inputs() {
    constexpr std::size_t k = 100000;
    return {
        {"nesting-arrays", repeated("[", k) + repeated("]", k)},
        {"nesting-objects", repeated("{\"a\":", k) + "1" + repeated("}", k)},
        {"number-digits", repeated("1", k)},
        {"number-fraction", "0." + repeated("1", k) + "e-99999"},
        {"string-8mb", "{\"a\":\"" + std::string(8 << 20, 'x') + "\"}"},
        {"string-invalid-utf8", "[\"" + repeated("\xc3\x28\xff", k) + "\"]"},
        {"array-small-values", "[" + repeated("0,", 10 * k) + "0]"},
        {"repeated-keys", "{" + repeated("\"a\":1,", k) + "\"a\":2}"},
        {"surrogates", "[\"" + repeated("\\ud800", k) + "\"]"},
    };
}

void run(const std::string& name, const std::string& bytes) {
    std::printf("%s\n", name.c_str());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    // A target reaches only the temporary machine it sets up (fuzz_machine.h);
    // the default one is a place that cannot exist, never the machine of the
    // person running the replay.
    ::setenv("PYRROX_SIM_ROOT", "/dev/null/no-simulated-machine-outside-a-fuzz-machine", 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>...\n", argv[0]);
        return 2;
    }
    std::size_t files = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream file(entry.path(), std::ios::binary);
            run(entry.path().string(), std::string(std::istreambuf_iterator<char>(file), {}));
            ++files;
        }
        if (error) {
            std::fprintf(stderr, "cannot read %s: %s\n", argv[i], error.message().c_str());
            return 1;
        }
    }
    if (files == 0) {
        std::fprintf(stderr, "no input in the corpus\n");
        return 1;
    }
    for (const auto& [name, bytes] : large_inputs()) {
        run(name, bytes);
        for (char first = 0; first < 8; ++first) run(name + " behind byte " + std::to_string(first), first + bytes);
    }
    std::printf("%zu corpus inputs and the large inputs ran\n", files);
    return 0;
}
