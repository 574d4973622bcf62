// pyrrox-asset-pack: packs a built front-end folder into one C++ source, the
// asset table the client serves its pages from.
//
// Usage: pyrrox-asset-pack <front-end folder> <output .cpp> <function name>
// Exits 1, naming each file (and line) at fault, when the folder cannot be packed.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>

#include "pack.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: pyrrox-asset-pack <front-end folder> <output .cpp> <function name>\n";
        return 2;
    }
    const std::string function = argv[3];
    if (!std::regex_match(function, std::regex("[A-Za-z_][A-Za-z0-9_]*"))) {
        std::cerr << "pyrrox-asset-pack: not a function name: " << function << "\n";
        return 2;
    }
    auto pack = pyrrox::asset_pack::pack_folder(argv[1]);
    if (!pack) {
        std::cerr << "pyrrox-asset-pack: " << argv[1] << ":\n" << pack.error() << "\n";
        return 1;
    }
    const std::string source = pyrrox::asset_pack::generated_source(*pack, function);
    // Written beside the output and renamed over it, so a failed run never
    // leaves half a table for the next build to compile.
    const std::filesystem::path output = argv[2];
    const std::filesystem::path partial = output.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << source;
        if (!out.flush()) {
            std::cerr << "pyrrox-asset-pack: cannot write " << partial.string() << "\n";
            return 1;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, output, error);
    if (error) {
        std::cerr << "pyrrox-asset-pack: cannot write " << output.string() << ": " << error.message() << "\n";
        return 1;
    }
    return 0;
}
