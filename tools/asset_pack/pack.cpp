#include "pack.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include "vocabulary/base64.h"
#include "foundation/sha256.h"
#include "page_scan.h"
#include "services/gui/embedded_assets/packed_table.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::asset_pack {

namespace fs = std::filesystem;

namespace {

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(path.string() + ": cannot be read");
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return fail(path.string() + ": cannot be read");
    return out.str();
}

// Best compression, default window, generic mode: fixed settings, so a folder
// always compresses to the same bytes.
Result<std::string> compress(const std::string& key, const std::string& raw) {
    std::string out(BrotliEncoderMaxCompressedSize(raw.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return fail(key + ": brotli compression failed");
    }
    out.resize(size);
    // The client decompresses into exactly the raw size: prove it does.
    std::string back(raw.size(), '\0');
    std::size_t back_size = back.size();
    if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const std::uint8_t*>(out.data()), &back_size,
                                reinterpret_cast<std::uint8_t*>(back.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        back_size != raw.size() || back != raw) {
        return fail(key + ": the brotli stream does not give the file back");
    }
    return out;
}

// Hash and displace: keys fall into n buckets by their unseeded hash; the
// largest buckets first, each gets the smallest seed that sends all its keys
// to free slots.
Result<void> place_keys(Pack& pack) {
    const std::size_t n = pack.files.size();
    std::vector<std::vector<std::uint32_t>> buckets(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        buckets[embedded_assets::key_hash(pack.files[i].key, 0) % n].push_back(i);
    }
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });
    constexpr std::uint32_t kFree = UINT32_MAX;
    pack.seeds.assign(n, 0);
    pack.slots.assign(n, kFree);
    constexpr std::uint32_t kMaxSeed = 100'000'000;
    for (std::uint32_t bucket : order) {
        if (buckets[bucket].empty()) break;
        bool placed = false;
        for (std::uint32_t seed = 1; seed < kMaxSeed && !placed; ++seed) {
            std::vector<std::size_t> taken;
            for (std::uint32_t file : buckets[bucket]) {
                const std::size_t slot = embedded_assets::key_hash(pack.files[file].key, seed) % n;
                if (pack.slots[slot] != kFree || std::find(taken.begin(), taken.end(), slot) != taken.end()) break;
                taken.push_back(slot);
            }
            if (taken.size() != buckets[bucket].size()) continue;
            for (std::size_t k = 0; k < taken.size(); ++k) pack.slots[taken[k]] = buckets[bucket][k];
            pack.seeds[bucket] = seed;
            placed = true;
        }
        if (!placed) return fail("no perfect hash found for " + std::to_string(n) + " keys");
    }
    return success();
}

// The bytes as C++ string literal pieces: printable ASCII as itself, the rest
// (and '"', '\\', '?') as three-digit octal escapes, which never run on into
// the next character.
void write_literal(std::ostream& out, std::string_view bytes, std::size_t line = 96) {
    out << "\"";
    std::size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= line) {
            out << "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
            ++column;
        } else {
            out << '\\' << static_cast<char>('0' + (c >> 6)) << static_cast<char>('0' + ((c >> 3) & 7))
                << static_cast<char>('0' + (c & 7));
            column += 4;
        }
    }
    out << "\"";
}

void write_hashes(std::ostream& out, const std::string& name, const std::vector<std::string>& hashes) {
    out << "constexpr PackedHash " << name << "[] = {\n";
    for (const std::string& hash : hashes) out << "    {app_context::CspHashKind::script, \"" << hash << "\"},\n";
    out << "};\n";
}

std::string span_of(const std::string& name, bool empty) {
    return empty ? "{}" : "std::span<const PackedHash>(" + name + ")";
}

}  // namespace

std::string csp_hash_of(std::string_view bytes) { return "'sha256-" + base64::encode(sha256_digest(bytes)) + "'"; }

Result<Pack> pack_folder(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return fail(folder.string() + ": not a folder");
    std::vector<std::pair<std::string, fs::path>> found;  // relative path, file
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        found.emplace_back(fs::relative(it->path(), folder).generic_string(), it->path());
    }
    if (error) return fail(folder.string() + ": cannot be listed: " + error.message());

    Pack pack;
    std::string problems;
    for (const auto& [relative, file] : found) {
        const bool control = std::any_of(relative.begin(), relative.end(),
                                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
        if (!utf16::is_valid_utf8(relative) || relative.find('\\') != std::string::npos || control) {
            problems += relative + ": a path with \"\\\", a control character or not UTF-8 could never be served\n";
            continue;
        }
        auto raw = read_file(file);
        if (!raw) return raw.failure();
        PackedFile packed;
        packed.key = "/" + relative;
        if (relative.ends_with(".html")) {
            const PageScan scan = scan_page(*raw);
            for (const PageProblem& problem : scan.problems) {
                problems += relative + ":" + std::to_string(problem.line) + ": " + problem.what + "\n";
            }
            for (const std::string& script : scan.inline_scripts) packed.page_hashes.push_back(csp_hash_of(script));
        }
        packed.raw = std::move(*raw);
        pack.files.push_back(std::move(packed));
    }
    if (!problems.empty()) {
        problems.pop_back();
        return fail(problems);
    }
    std::sort(pack.files.begin(), pack.files.end(),
              [](const PackedFile& a, const PackedFile& b) { return a.key < b.key; });
    if (std::none_of(pack.files.begin(), pack.files.end(),
                     [](const PackedFile& f) { return f.key == "/index.html"; })) {
        return fail(folder.string() + ": no index.html at the folder's root, which every unknown path falls back to");
    }

    std::vector<const PackedFile*> scripts;
    for (const PackedFile& file : pack.files) {
        if (file.key.ends_with(".js")) scripts.push_back(&file);
    }
    std::sort(scripts.begin(), scripts.end(), [](const PackedFile* a, const PackedFile* b) {
        const std::string la = text::ascii_lower(a->key), lb = text::ascii_lower(b->key);
        return la != lb ? la < lb : a->key < b->key;
    });
    for (const PackedFile* script : scripts) pack.script_hashes.push_back(csp_hash_of(script->raw));

    for (PackedFile& file : pack.files) {
        auto compressed = compress(file.key, file.raw);
        if (!compressed) return compressed.failure();
        file.compressed = std::move(*compressed);
    }
    if (auto placed = place_keys(pack); !placed) return placed.failure();
    return pack;
}

std::string generated_source(const Pack& pack, const std::string& function) {
    std::ostringstream out;
    std::size_t raw_total = 0, compressed_total = 0;
    out << "// Generated by pyrrox-asset-pack from a built front-end folder. Do not edit.\n"
           "#include \"services/gui/embedded_assets/packed_assets.h\"\n\n"
           "namespace pyrrox::embedded_assets {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < pack.files.size(); ++i) {
        const PackedFile& file = pack.files[i];
        raw_total += file.raw.size();
        compressed_total += file.compressed.size();
        out << "// " << file.key << ": " << file.raw.size() << " bytes, " << file.compressed.size()
            << " compressed\nconstexpr char kData" << i << "[] =\n    ";
        write_literal(out, file.compressed);
        out << ";\n";
        if (!file.page_hashes.empty()) write_hashes(out, "kPage" + std::to_string(i), file.page_hashes);
        out << "\n";
    }
    if (!pack.script_hashes.empty()) write_hashes(out, "kScriptHashes", pack.script_hashes);
    out << "\nconstexpr PackedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < pack.files.size(); ++i) {
        const PackedFile& file = pack.files[i];
        const std::string data = "kData" + std::to_string(i);
        out << "    {";
        write_literal(out, file.key, SIZE_MAX);
        out << ", std::string_view(" << data << ", sizeof " << data << " - 1), "
            << file.raw.size() << ", " << span_of("kPage" + std::to_string(i), file.page_hashes.empty()) << "},\n";
    }
    out << "};\n\nconstexpr std::uint32_t kSeeds[] = {";
    for (std::size_t i = 0; i < pack.seeds.size(); ++i) out << (i % 12 == 0 ? "\n    " : " ") << pack.seeds[i] << ",";
    out << "\n};\n\nconstexpr std::uint32_t kSlots[] = {";
    for (std::size_t i = 0; i < pack.slots.size(); ++i) out << (i % 12 == 0 ? "\n    " : " ") << pack.slots[i] << ",";
    out << "\n};\n\nconstexpr PackedTable kTable{kAssets, kSeeds, kSlots, "
        << span_of("kScriptHashes", pack.script_hashes.empty()) << ", " << raw_total << ", " << compressed_total
        << "};\n\n}  // namespace\n\nconst PackedTable& " << function
        << "() { return kTable; }\n\n}  // namespace pyrrox::embedded_assets\n";
    return out.str();
}

}  // namespace pyrrox::asset_pack
