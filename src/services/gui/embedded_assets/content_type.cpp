// The content type of a served asset. The signature table is ours: the common
// image, font, audio, video, archive, document and executable formats, and the
// text kinds HTML, XML and shell script. Scripts and style sheets have no
// signature and fall to the extension rule.
#include <array>
#include <optional>

#include "services/gui/embedded_assets/asset_serving.h"
#include "vocabulary/text.h"

namespace pyrrox::embedded_assets {

namespace {

bool has_at(std::string_view bytes, std::size_t at, std::string_view signature) {
    return bytes.size() >= at + signature.size() && bytes.substr(at, signature.size()) == signature;
}

// HTML by its first tag after white space, in any letter case, followed by a
// blank or ">".
bool looks_like_html(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r' ||
                                bytes[i] == '\f')) {
        ++i;
    }
    static constexpr std::array<std::string_view, 17> kOpenings = {
        "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
        "<a",             "<style", "<title", "<b",     "<body",   "<br", "<p",   "<!--"};
    for (std::string_view opening : kOpenings) {
        if (bytes.size() <= i + opening.size()) continue;
        const char next = bytes[i + opening.size()];
        if (text::equals_ascii_ci(bytes.substr(i, opening.size()), opening) && (next == ' ' || next == '>')) return true;
    }
    return false;
}

std::optional<std::string_view> signature_type(std::string_view b) {
    using namespace std::string_view_literals;
    // ISO base media files: the brand after "ftyp" tells AVIF from MP4.
    if (has_at(b, 4, "ftyp")) {
        if (has_at(b, 8, "avif") || has_at(b, 8, "avis")) return "image/avif";
        for (std::string_view brand : {"isom"sv, "iso2"sv, "mp41"sv, "mp42"sv, "avc1"sv, "dash"sv, "MSNV"sv}) {
            if (has_at(b, 8, brand)) return "video/mp4";
        }
    }
    if (has_at(b, 0, "RIFF") && has_at(b, 8, "WEBP")) return "image/webp";
    if (has_at(b, 0, "RIFF") && has_at(b, 8, "WAVE")) return "audio/x-wav";
    struct Signature {
        std::string_view magic;
        std::string_view type;
    };
    static constexpr Signature kSignatures[] = {
        {"\x89PNG\r\n\x1a\n"sv, "image/png"},
        {"\xff\xd8\xff"sv, "image/jpeg"},
        {"GIF87a"sv, "image/gif"},
        {"GIF89a"sv, "image/gif"},
        {"\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
        {"II*\x00"sv, "image/tiff"},
        {"MM\x00*"sv, "image/tiff"},
        {"wOFF"sv, "font/woff"},
        {"wOF2"sv, "font/woff2"},
        {"\x00\x01\x00\x00\x00"sv, "font/ttf"},
        {"OTTO"sv, "font/otf"},
        {"ID3"sv, "audio/mpeg"},
        {"OggS"sv, "audio/ogg"},
        {"fLaC"sv, "audio/x-flac"},
        {"\x1a\x45\xdf\xa3"sv, "video/webm"},
        {"PK\x03\x04"sv, "application/zip"},
        {"\x1f\x8b"sv, "application/gzip"},
        {"7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
        {"Rar!\x1a\x07"sv, "application/vnd.rar"},
        {"BZh"sv, "application/x-bzip2"},
        {"\xfd" "7zXZ\x00"sv, "application/x-xz"},
        {"%PDF-"sv, "application/pdf"},
        {"{\\rtf"sv, "application/rtf"},
        {"\x7f" "ELF"sv, "application/x-executable"},
        {"\x00" "asm"sv, "application/wasm"},
        {"MZ"sv, "application/vnd.microsoft.portable-executable"},
        {"<?xml "sv, "text/xml"},
        {"#!"sv, "text/x-shellscript"},
    };
    for (const Signature& signature : kSignatures) {
        if (has_at(b, 0, signature.magic)) return signature.type;
    }
    // A bitmap's two reserved words are zero.
    if (has_at(b, 0, "BM") && b.size() >= 14 && b.substr(6, 4) == "\x00\x00\x00\x00"sv) return "image/bmp";
    if (looks_like_html(b)) return "text/html";
    return std::nullopt;
}

std::string_view extension_type(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return "text/html";
    const std::string_view ext = path.substr(dot + 1);
    struct Rule {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Rule kRules[] = {
        {"bin", "application/octet-stream"}, {"css", "text/css"},          {"less", "text/css"},
        {"sass", "text/css"},                {"styl", "text/css"},         {"csv", "text/csv"},
        {"html", "text/html"},               {"ico", "image/vnd.microsoft.icon"}, {"js", "text/javascript"},
        {"mjs", "text/javascript"},          {"json", "application/json"}, {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},                {"rtf", "application/rtf"},   {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    };
    for (const Rule& rule : kRules) {
        if (ext == rule.extension) return rule.type;
    }
    return "text/html";
}

}  // namespace

std::string asset_content_type(std::string_view request_path, std::string_view bytes) {
    if (request_path.ends_with(".svg")) return "image/svg+xml";
    // The table knows no plain text, so a detected type always stands.
    if (const auto detected = signature_type(bytes)) return std::string(*detected);
    return std::string(extension_type(request_path));
}

}  // namespace pyrrox::embedded_assets
