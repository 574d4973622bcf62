// Program icons on a temporary machine whose icon source a test fills: the
// drawing (premultiplied pixels back to straight alpha, the mask of an icon
// without alpha), the PNG data URL, the cache's key and eviction, and the
// paths that answer null or the normaliser's code.
#include "commands/program_routing/program_icon.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/dispatcher/dispatcher.h"
#include "platform/icons.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_changes.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "support/fake_desktop_shell.h"
#include "support/temp_machine.h"
#include "vocabulary/base64.h"

namespace pyrrox::commands::program_routing {
namespace {

using nlohmann::json;

// Colours go in as hex words that give a program file an icon, and come back as a PNG data URL
// that libpng decodes, so the tests compare pixels and not encoded bytes. The file and its icon
// are set separately, because the cache follows the file's state and not the icon's. The last test
// goes through the dispatcher and the start-up gate; the others call program_icon_answer()
// directly. The cache is reached through a free function and not held by the fixture, and the
// tests that count its keys expect to start with none.
std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// An n x n icon of one straight-alpha BGRA colour, with an optional mask.
std::vector<std::string> icon_words(const std::string& path, int n, std::array<std::uint8_t, 4> bgra,
                                    std::optional<std::vector<std::uint8_t>> mask = std::nullopt) {
    // All pixels are alike, so row order cannot affect the result. A 16 x 16 icon takes 1,024
    // bytes, or 2,048 hex digits.
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < n * n; ++i) pixels.insert(pixels.end(), bgra.begin(), bgra.end());
    std::vector<std::string> words{"icon", "set", path, "--size", std::to_string(n), "--bgra", hex_of(pixels)};
    // Without a mask both words are left out. A mask holds one byte for each pixel, row by row, so
    // a 2 x 2 icon needs four.
    if (mask) {
        words.push_back("--mask");
        words.push_back(hex_of(*mask));
    }
    return words;
}

// The starting values mark a decode that stopped early: the size stays 0, and the colour and
// interlace types stay -1 because 0 is a real value for both in PNG.
struct DecodedPng {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int color_type = -1;
    int bit_depth = 0;
    int interlace = -1;
    std::vector<std::uint8_t> rgba;
};

// Reads the data URL back with libpng.
DecodedPng decode_data_url(const std::string& url) {
    DecodedPng out;
    if (url.rfind(kPngDataUrlPrefix, 0) != 0) return out;
    auto bytes = base64::decode(url.substr(kPngDataUrlPrefix.size()));
    if (!bytes) return out;
    // libpng's simplified reader needs a zeroed structure with its version set before reading
    // begins, and refuses it otherwise.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes->data(), bytes->size())) return out;
    // The format has to be set between the two read calls, since the buffer size is worked out
    // from it. libpng converts any PNG to this layout, so the pixels say nothing about the file's
    // own colour type; that is why the header is read again below.
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return out;
    out.width = image.width;
    out.height = image.height;
    // The header's own fields, read again the long way.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng asks for the data in pieces, so the position has to be kept between calls. The bytes
    // are only pointed to and must outlive the reader.
    struct Source {
        const std::string* data;
        std::size_t at;
    } source{&*bytes, 0};
    // The callback is a plain C function pointer, so the lambda can capture nothing and gets its
    // source through libpng's io pointer.
    png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t length) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        std::memcpy(data, s->data->data() + s->at, length);
        s->at += length;
    });
    // This reads the chunks ahead of the pixel data. The three getters below have values to give
    // only after it.
    png_read_info(png, info);
    out.color_type = png_get_color_type(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.interlace = png_get_interlace_type(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

class ProgramIcons : public ::testing::Test {
protected:
    // Creates missing parent folders and replaces an existing file. The length of the content
    // matters because it is part of the cache key: the default "MZ" accounts for the 2 in
    // "app.exe:2:".
    void write_file(const std::filesystem::path& relative, const std::string& content = "MZ") {
        const auto path = machine.root() / "drive_c" / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    void set_icon(const std::vector<std::string>& words) { ASSERT_TRUE(platform::sim::apply_machine_change(words)); }
    // A success is JSON text, either null or a quoted URL; a failure is the code behind "failed:
    // ".
    std::string answer(const std::string& path) {
        auto r = program_icon_answer(path);
        return r ? *r : "failed: " + r.error();
    }
    // Parsing runs without exceptions, so a "failed: " text gives a discarded value, which is no
    // string. That text, like null, is returned unchanged and shows up in the failing assertion.
    std::string url(const std::string& path) {
        auto text = answer(path);
        auto value = json::parse(text, nullptr, false);
        return value.is_string() ? value.get<std::string>() : text;
    }
    // Copies the keys in the cache's own order, which the eviction test relies on to find the
    // smallest in front. The lock is held until the return, so answer() must not be called inside.
    // A poisoned cache has no guard to unwrap, so this is for a healthy one only.
    std::vector<std::string> cache_keys() {
        std::vector<std::string> keys;
        auto cache = program_icon_cache().lock();
        for (const auto& [key, value] : **cache) keys.push_back(key);
        return keys;
    }

    pyrrox::testing::TempMachine machine;
};

TEST_F(ProgramIcons, PremultipliedPixelsComeBackAsStraightAlphaIn32By32Png) {
    write_file("Tools/app.exe");
    // Straight red 128 at alpha 128, drawn premultiplied as red 64.
    set_icon(icon_words("C:\\Tools\\app.exe", 16, {0, 0, 128, 128}));
    const std::string data_url = url("C:\\Tools\\app.exe");
    ASSERT_EQ(data_url.rfind("data:image/png;base64,", 0), 0u) << data_url;
    const auto png = decode_data_url(data_url);
    // The source is 16 x 16, so the size shows that the icon is scaled to 32 x 32 whatever its own
    // size. Four bytes a pixel then make the 4,096 checked below.
    EXPECT_EQ(png.width, 32u);
    EXPECT_EQ(png.height, 32u);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGBA);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
    ASSERT_EQ(png.rgba.size(), 4096u);
    // Passing through 8-bit premultiplied values costs one level of red: 128 * 128 / 255 is 64.25,
    // held as 64, and 64 * 255 / 128 is 127.5, cut to 127. A division that rounds up would give
    // 128 and fail here.
    for (std::size_t p = 0; p < png.rgba.size(); p += 4) {
        ASSERT_EQ(png.rgba[p], 127) << p;  // 64 * 255 / 128
        ASSERT_EQ(png.rgba[p + 1], 0);
        ASSERT_EQ(png.rgba[p + 2], 0);
        ASSERT_EQ(png.rgba[p + 3], 128);
    }
    // Everything the drawing obtained was released.
    EXPECT_EQ(platform::sim::gdi_open_objects(), 0u);
}

TEST_F(ProgramIcons, AnIconWithoutAlphaTakesItsOpacityFromItsMask) {
    write_file("old.exe");
    // 2 x 2: the left column opaque (mask 0), the right one transparent; blue, alpha 0 everywhere.
    set_icon(icon_words("C:\\old.exe", 2, {200, 0, 0, 0}, std::vector<std::uint8_t>{0, 1, 0, 1}));
    const auto png = decode_data_url(url("C:\\old.exe"));
    ASSERT_EQ(png.rgba.size(), 4096u);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Rows of 32 pixels follow each other without padding, four bytes a pixel, so pixel
            // (16, 0) starts at byte 64.
            const std::size_t p = (static_cast<std::size_t>(y) * 32 + x) * 4;
            // Drawn at 32 x 32, each source pixel covers a 16 x 16 block, so the edge of the mask
            // falls exactly at x = 16. For the transparent half only the alpha is checked.
            if (x < 16) {
                ASSERT_EQ(png.rgba[p + 3], 255) << x << "," << y;
                ASSERT_EQ(png.rgba[p + 2], 200);  // blue, moved to the third byte
            } else {
                ASSERT_EQ(png.rgba[p + 3], 0) << x << "," << y;
            }
        }
    }
}

TEST_F(ProgramIcons, CacheSharesLetterCaseFormsRedrawsChangedFilesAndKeepsNoIconMarks) {
    write_file("Tools/App.exe");
    set_icon(icon_words("C:\\Tools\\App.exe", 4, {0, 255, 0, 255}));
    const std::string first = url("C:\\Tools\\App.exe");
    ASSERT_EQ(first.rfind("data:image/png;base64,", 0), 0u);
    // Letter case and slash direction are levelled before the key is made, so this spelling finds
    // the first entry and adds none.
    EXPECT_EQ(url("c:/tools/APP.EXE"), first);
    ASSERT_EQ(cache_keys().size(), 1u);
    // The key starts with the lower-case path and the file size. What follows the second colon is
    // left open here.
    EXPECT_EQ(cache_keys()[0].rfind("c:\\tools\\app.exe:2:", 0), 0u);

    // A cached answer is served without drawing: the source's change is not seen...
    set_icon(icon_words("C:\\Tools\\App.exe", 4, {255, 0, 0, 255}));
    EXPECT_EQ(url("C:\\Tools\\App.exe"), first);
    // ...until the file itself changes (another size).
    write_file("Tools/App.exe", "MZ\x90\x00");
    const std::string redrawn = url("C:\\Tools\\App.exe");
    EXPECT_NE(redrawn, first);
    // The size is part of the key, so the changed file gets a new entry and the old one stays
    // beside it.
    EXPECT_EQ(cache_keys().size(), 2u);

    // No icon: null, and null again from the cache even once an icon appears.
    write_file("plain.exe");
    EXPECT_EQ(answer("C:\\plain.exe"), "null");
    set_icon(icon_words("C:\\plain.exe", 1, {1, 2, 3, 255}));
    EXPECT_EQ(answer("C:\\plain.exe"), "null");
    // Two entries belong to App.exe, one for each size, and the third is the null kept for
    // plain.exe.
    EXPECT_EQ(cache_keys().size(), 3u);
}

// The cache holds 128 entries and makes room by key order, not by age or use. The zero-padded
// numbers keep the names in order as text, so adding p128 removes p000 and leaves p001 in front.
TEST_F(ProgramIcons, AFullCacheLosesItsSmallestKey) {
    for (int i = 0; i < 129; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%03d.exe", i);
        write_file(name);
        ASSERT_EQ(answer(std::string("C:\\") + name), "null") << name;
        // This is the 128th file: the cache is full, but nothing has been dropped yet.
        if (i == 127) {
            ASSERT_EQ(cache_keys().size(), 128u);
            ASSERT_EQ(cache_keys().front().rfind("c:\\p000.exe:", 0), 0u);
        }
    }
    const auto keys = cache_keys();
    ASSERT_EQ(keys.size(), 128u);
    EXPECT_EQ(keys.front().rfind("c:\\p001.exe:", 0), 0u);
    EXPECT_EQ(keys.back().rfind("c:\\p128.exe:", 0), 0u);
}

TEST_F(ProgramIcons, PathsWithoutAnIconToShowAndRefusedPaths) {
    std::filesystem::create_directories(machine.root() / "drive_c" / "Folder.exe");
    write_file("real.exe");
    std::filesystem::create_symlink(machine.root() / "drive_c" / "gone.exe", machine.root() / "drive_c" / "dangling.exe");
    // The network path is answered before any file is opened.
    platform::sim::FaultSpec opening;
    opening.call = "CreateFileW";
    opening.status = 5;
    // The fault is tied to the real path of one file, so the other cases open theirs as usual.
    opening.key = (machine.root() / "drive_c" / "real.exe").string();
    ASSERT_TRUE(platform::sim::add_fault(opening));
    // A well-formed program path with nothing to show answers null, while a path the normaliser
    // refuses gives a code: notes.txt lacks the .exe ending, app.exe is relative, and the last
    // name holds a character that Windows forbids.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\Folder.exe", "null"},
        {"C:\\missing.exe", "null"},
        {"C:\\dangling.exe", "null"},
        {"\\\\server\\share\\app.exe", "null"},
        {"C:\\real.exe", "null"},  // its open refused: nothing to show
        {"C:\\notes.txt", "failed: program_rules_invalid_filename"},
        {"app.exe", "failed: program_rules_invalid_path"},
        {"C:\\a|b.exe", "failed: program_rules_invalid_path"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(answer(path), expected) << path;
    // Unlike the null of plain.exe in the cache test, none of these answers is kept, so a program
    // that appears later at such a path is looked at afresh.
    EXPECT_TRUE(cache_keys().empty());
}

TEST_F(ProgramIcons, APoisonedCacheAnswersItsCode) {
    write_file("app.exe");
    // The exception leaves the block while the guard is still alive, and that is what poisons the
    // lock. The guard needs a name: a temporary would be gone before the throw.
    try {
        auto cache = program_icon_cache().lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    // The path is valid and the file exists, so only the lock can account for the failure.
    EXPECT_EQ(answer("C:\\app.exe"), "failed: program_rules_lock_poisoned");
}

TEST_F(ProgramIcons, CommandPassesTheGateAndTheDispatcherChecksTypes) {
    testing::FakeDesktopShell shell;
    ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 2, 4, 0, std::chrono::milliseconds(1000)}};
    // The handle is built from the four objects above, so it is declared last and destroyed first.
    AppHandle app{shell, states, tasks, blocking};
    shell.set_invoke_handler(app::dispatcher::invoke_handler(app));
    (void)shell.run(nullptr);
    platform::WindowSpec spec;
    spec.label = "main";
    ASSERT_TRUE(shell.create_window(spec));
    auto call = [&](json payload) {
        auto answer = shell.invoke("main", "get_program_icon", std::move(payload), "pyrrox-app://localhost/index.html");
        if (!answer->wait()) return std::string("no answer");
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    };
    write_file("app.exe");
    set_icon(icon_words("C:\\app.exe", 1, {0, 0, 0, 255}));
    EXPECT_EQ(call(json{{"path", "C:\\app.exe"}}).rfind("ok: \"data:image/png;base64,", 0), 0u);
    EXPECT_EQ(call(json{{"path", 7}}).rfind("failed: invalid args `path`", 0), 0u);
    local_startup::engage_local_startup_gate();
    // This path was answered a moment ago and its URL is cached, so the refusal shows that the
    // gate stands ahead of the cache too.
    EXPECT_EQ(call(json{{"path", "C:\\app.exe"}}), "failed: local_startup_not_ready");
}

}  // namespace
}  // namespace pyrrox::commands::program_routing
