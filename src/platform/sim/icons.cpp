// The simulated icons and GDI. Icons come from icons.json by Windows path;
// DCs, bitmaps and icons are objects of this process in one table.
#include "platform/icons.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/drive_map.h"
#include "platform/sim/faults.h"
#include "platform/sim/icon_store.h"
#include "platform/sim/machine_store.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform {
namespace {

using nlohmann::json;

constexpr const char* kIconStore = "icons";
constexpr int kMaxIconSize = 256;
// The bitmap a new memory DC holds before any other is selected (Windows' 1x1 stock bitmap).
constexpr gdi::Handle kStockBitmap = 0x5700;

struct IconObject {
    int size = 0;
    std::vector<std::uint8_t> bgra;  // straight alpha
    std::vector<std::uint8_t> mask;  // 0 opaque; empty: all opaque
};
struct DcObject {
    gdi::Handle selected = kStockBitmap;
};
struct BitmapObject {
    int width = 0;
    int height = 0;
    bool top_down = false;
    std::unique_ptr<std::uint8_t[]> pixels;
    gdi::Handle selected_into = 0;
};
using GdiObject = std::variant<IconObject, DcObject, BitmapObject>;

std::mutex g_gdi_mutex;
std::map<gdi::Handle, GdiObject> g_gdi_objects;
gdi::Handle g_gdi_next = 0x10000;

gdi::Handle add_gdi_object(GdiObject object) {
    std::lock_guard lock(g_gdi_mutex);
    const gdi::Handle handle = g_gdi_next += 4;
    g_gdi_objects.emplace(handle, std::move(object));
    return handle;
}

bool gdi_fault_fired(std::string_view call, std::string_view key = {}) {
    auto passage = sim::enter_call(call, key);
    return !passage || passage->is(sim::FaultKind::Fail);
}

// The store's key of a Windows path: separators as "\", ASCII letters lower-case.
std::string icon_key(std::string_view windows_path) {
    std::string key(windows_path);
    for (char& c : key) {
        if (c == '/') c = '\\';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

std::optional<IconObject> stored_icon(const std::string& windows_path) {
    auto store = sim::read_store(kIconStore);
    if (!store || !store->is_object()) return std::nullopt;
    auto icons = store->find("icons");
    if (icons == store->end() || !icons->is_object()) return std::nullopt;
    auto found = icons->find(icon_key(windows_path));
    if (found == icons->end() || !found->is_object()) return std::nullopt;
    IconObject icon;
    const auto text_of = [&](const char* key) {
        auto member = found->find(key);
        return member != found->end() && member->is_string() ? member->get<std::string>() : std::string();
    };
    auto size = found->find("size");
    if (size == found->end() || !size->is_number_integer()) return std::nullopt;
    icon.size = size->get<int>();
    auto bgra = text::parse_hex(text_of("bgra"));
    auto mask = text::parse_hex(text_of("mask"));
    if (icon.size < 1 || icon.size > kMaxIconSize || !bgra) return std::nullopt;
    const auto pixels = static_cast<std::size_t>(icon.size) * static_cast<std::size_t>(icon.size);
    if (bgra->size() != pixels * 4 || (mask && !mask->empty() && mask->size() != pixels)) return std::nullopt;
    icon.bgra.assign(bgra->begin(), bgra->end());
    if (mask) icon.mask.assign(mask->begin(), mask->end());
    return icon;
}

std::uint8_t blend_channel(std::uint8_t source, std::uint8_t alpha, std::uint8_t destination) {
    return static_cast<std::uint8_t>((source * alpha + destination * (255 - alpha) + 127) / 255);
}

}  // namespace

namespace gdi {

std::uint32_t extract_icon_ex_w(std::u16string_view file, int index, Handle* large, Handle* small, std::uint32_t icons) {
    const std::string path = utf16::to_utf8(file);
    if (large) *large = 0;
    if (small) *small = 0;
    if (gdi_fault_fired("ExtractIconExW", path)) return 0;
    auto local = sim::linux_path(path);
    std::error_code ec;
    if (!local || !std::filesystem::is_regular_file(*local, ec)) return 0;
    if (index != 0 || icons == 0 || (!large && !small)) return 0;
    auto icon = stored_icon(path);
    if (!icon) return 0;
    if (large) *large = add_gdi_object(*icon);
    if (small) *small = add_gdi_object(std::move(*icon));
    return 1;
}

bool destroy_icon(Handle icon) {
    std::lock_guard lock(g_gdi_mutex);
    auto found = g_gdi_objects.find(icon);
    if (found == g_gdi_objects.end() || !std::holds_alternative<IconObject>(found->second)) return false;
    g_gdi_objects.erase(found);
    return true;
}

Handle create_compatible_dc(Handle reference) {
    if (reference != 0 || gdi_fault_fired("CreateCompatibleDC")) return 0;
    return add_gdi_object(DcObject{});
}

bool delete_dc(Handle dc) {
    std::lock_guard lock(g_gdi_mutex);
    auto found = g_gdi_objects.find(dc);
    if (found == g_gdi_objects.end() || !std::holds_alternative<DcObject>(found->second)) return false;
    const Handle selected = std::get<DcObject>(found->second).selected;
    if (auto bitmap = g_gdi_objects.find(selected); bitmap != g_gdi_objects.end()) {
        if (auto* b = std::get_if<BitmapObject>(&bitmap->second)) b->selected_into = 0;
    }
    g_gdi_objects.erase(found);
    return true;
}

Handle create_dib_section(Handle dc, const BitmapInfoHeader& header, std::uint32_t usage, void** bits) {
    if (bits) *bits = nullptr;
    if (gdi_fault_fired("CreateDIBSection")) return 0;
    if (header.bi_size != 40 || header.bi_width <= 0 || header.bi_width > 4096 || header.bi_height == 0 ||
        header.bi_height < -4096 || header.bi_height > 4096 || header.bi_planes != 1 || header.bi_bit_count != 32 ||
        header.bi_compression != kBiRgb || usage != kDibRgbColors) {
        return 0;
    }
    {
        std::lock_guard lock(g_gdi_mutex);
        if (dc != 0) {
            auto found = g_gdi_objects.find(dc);
            if (found == g_gdi_objects.end() || !std::holds_alternative<DcObject>(found->second)) return 0;
        }
    }
    BitmapObject bitmap;
    bitmap.width = header.bi_width;
    bitmap.height = header.bi_height < 0 ? -header.bi_height : header.bi_height;
    bitmap.top_down = header.bi_height < 0;
    const auto bytes = static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height) * 4;
    bitmap.pixels = std::make_unique<std::uint8_t[]>(bytes);
    std::uint8_t* pixels = bitmap.pixels.get();
    const Handle handle = add_gdi_object(std::move(bitmap));
    if (bits) *bits = pixels;
    return handle;
}

Handle select_object(Handle dc, Handle object) {
    std::lock_guard lock(g_gdi_mutex);
    auto found = g_gdi_objects.find(dc);
    if (found == g_gdi_objects.end() || !std::holds_alternative<DcObject>(found->second)) return 0;
    auto& context = std::get<DcObject>(found->second);
    if (object != kStockBitmap) {
        auto bitmap = g_gdi_objects.find(object);
        if (bitmap == g_gdi_objects.end() || !std::holds_alternative<BitmapObject>(bitmap->second)) return 0;
        auto& b = std::get<BitmapObject>(bitmap->second);
        if (b.selected_into != 0 && b.selected_into != dc) return 0;  // a bitmap is in one DC at a time
        b.selected_into = dc;
    }
    const Handle previous = context.selected;
    if (auto old = g_gdi_objects.find(previous); old != g_gdi_objects.end() && previous != object) {
        if (auto* b = std::get_if<BitmapObject>(&old->second)) b->selected_into = 0;
    }
    context.selected = object;
    return previous;
}

bool delete_object(Handle object) {
    std::lock_guard lock(g_gdi_mutex);
    auto found = g_gdi_objects.find(object);
    if (found == g_gdi_objects.end() || !std::holds_alternative<BitmapObject>(found->second)) return false;
    // A bitmap still selected into a DC cannot be deleted.
    if (std::get<BitmapObject>(found->second).selected_into != 0) return false;
    g_gdi_objects.erase(found);
    return true;
}

bool draw_icon_ex(Handle dc, int x, int y, Handle icon, int width, int height, std::uint32_t step, Handle brush,
                  std::uint32_t flags) {
    if (gdi_fault_fired("DrawIconEx")) return false;
    if (step != 0 || brush != 0 || width <= 0 || height <= 0 || (flags & kDiNormal) == 0) return false;
    std::lock_guard lock(g_gdi_mutex);
    auto context = g_gdi_objects.find(dc);
    auto picture = g_gdi_objects.find(icon);
    if (context == g_gdi_objects.end() || picture == g_gdi_objects.end()) return false;
    auto* d = std::get_if<DcObject>(&context->second);
    auto* i = std::get_if<IconObject>(&picture->second);
    if (!d || !i) return false;
    auto target = g_gdi_objects.find(d->selected);
    if (target == g_gdi_objects.end()) return false;
    auto* bitmap = std::get_if<BitmapObject>(&target->second);
    if (!bitmap) return false;
    bool any_alpha = false;
    for (std::size_t p = 3; p < i->bgra.size(); p += 4) any_alpha = any_alpha || i->bgra[p] != 0;
    for (int dy = 0; dy < height; ++dy) {
        const int by = y + dy;
        if (by < 0 || by >= bitmap->height) continue;
        const int row = bitmap->top_down ? by : bitmap->height - 1 - by;
        const int sy = dy * i->size / height;
        for (int dx = 0; dx < width; ++dx) {
            const int bx = x + dx;
            if (bx < 0 || bx >= bitmap->width) continue;
            const int sx = dx * i->size / width;
            const std::size_t source = static_cast<std::size_t>(sy * i->size + sx);
            const std::uint8_t* s = &i->bgra[source * 4];
            const bool transparent = !i->mask.empty() && i->mask[source] != 0;
            std::uint8_t* out = &bitmap->pixels[(static_cast<std::size_t>(row) * bitmap->width + bx) * 4];
            if (flags == kDiMask) {
                std::fill(out, out + 4, transparent ? 255 : 0);
                continue;
            }
            if (any_alpha && (flags & kDiImage)) {
                for (int c = 0; c < 3; ++c) out[c] = blend_channel(s[c], s[3], out[c]);
                out[3] = static_cast<std::uint8_t>(s[3] + (out[3] * (255 - s[3]) + 127) / 255);
                continue;
            }
            // No alpha channel: the mask cuts the shape, the colours are XORed in.
            if ((flags & kDiMask) && !transparent) std::fill(out, out + 4, 0);
            if (flags & kDiImage) {
                for (int c = 0; c < 3; ++c) out[c] ^= s[c];
            }
        }
    }
    return true;
}

}  // namespace gdi

namespace sim {

std::size_t gdi_open_objects() {
    std::lock_guard lock(g_gdi_mutex);
    return g_gdi_objects.size();
}

std::optional<MachineChange> icon_change(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "remove" && !args[1].empty()) {
        const std::string key = icon_key(args[1]);
        return MachineChange([key]() -> Result<void> {
            auto written = update_store(kIconStore, [&](json& store) {
                if (!store.is_object()) store = json::object();
                if (store.contains("icons") && store["icons"].is_object()) store["icons"].erase(key);
            });
            if (!written) return written.failure();
            return success();
        });
    }
    if (args.size() < 6 || args[0] != "set" || args[1].empty()) return std::nullopt;
    std::optional<int> size;
    std::optional<std::string> bgra;
    std::optional<std::string> mask;
    for (std::size_t at = 2; at + 1 < args.size() + 1; at += 2) {
        if (at + 1 >= args.size()) return std::nullopt;
        const std::string& option = args[at];
        const std::string& value = args[at + 1];
        if (option == "--size") {
            if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos) {
                return std::nullopt;
            }
            size = std::stoi(value);
        } else if (option == "--bgra") {
            bgra = value;
        } else if (option == "--mask") {
            mask = value;
        } else {
            return std::nullopt;
        }
    }
    if (!size || !bgra || *size < 1 || *size > kMaxIconSize) return std::nullopt;
    const auto pixels = static_cast<std::size_t>(*size) * static_cast<std::size_t>(*size);
    auto colour = text::parse_hex(*bgra);
    if (!colour || colour->size() != pixels * 4) return std::nullopt;
    if (mask) {
        auto bits = text::parse_hex(*mask);
        if (!bits || bits->size() != pixels) return std::nullopt;
    }
    const std::string key = icon_key(args[1]);
    json entry{{"size", *size}, {"bgra", *bgra}, {"mask", mask ? json(*mask) : json(nullptr)}};
    return MachineChange([key, entry]() -> Result<void> {
        auto written = update_store(kIconStore, [&](json& store) {
            if (!store.is_object()) store = json::object();
            if (!store["icons"].is_object()) store["icons"] = json::object();
            store["icons"][key] = entry;
        });
        if (!written) return written.failure();
        return success();
    });
}

}  // namespace sim
}  // namespace pyrrox::platform
