// Writes a synthetic built front end of the shipped one's sizes for the asset
// serving benchmark: the entry page (3,126 bytes, with its style nonce), the
// entry module (270,028 bytes of minified-looking script), a language pack
// (57,606 bytes, mostly non-ASCII texts) and the global style sheet (23,869
// bytes). Deterministic, so the packed table is the same on every build.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Writes four files of exact byte sizes below the folder named on the command line. main sets up
// three piece generators that all draw from one Words, and fill strings their pieces together
// between a fixed head and tail. Since the state is shared, an added draw or a reordered file
// changes everything generated after it. All contents are built in memory before the first file is
// opened.
class Words {
public:
    std::uint32_t next() {
        // A linear congruential step; the unsigned product wraps modulo 2^64, which is well
        // defined.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the upper 31 bits, because the low bits of such a generator repeat after short
        // periods.
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // The list must not be empty, as the remainder would then divide by zero.
    std::string pick(const std::vector<std::string>& from) { return from[next() % from.size()]; }
    std::string identifier() {
        static const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_$";
        std::string out(1, letters[next() % letters.size()]);
        // About one name in three gets a second character, and % 26 limits that one to the
        // lowercase letters at the front of the list.
        if (next() % 3 == 0) out += letters[next() % 26];
        return out;
    }

private:
    std::uint64_t state_ = 0x9e3779b97f4a7c15ULL;
};

// The size counts bytes and includes the tail, so it must be no smaller than the tail.
std::string fill(std::string head, std::size_t size, const std::string& tail, const std::function<std::string()>& piece) {
    while (head.size() + tail.size() < size) head += piece();
    // The loop ends with head at or past its share, so this only cuts. For the style sheet, head
    // is cut to 23,868 bytes and the one-byte tail makes 23,869.
    head.resize(size - tail.size(), ' ');
    return head + tail;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: synthetic_frontend <folder>\n";
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path folder = argv[1];
    // An output stream does not create folders, so both levels must exist before the writes;
    // folders already there are no error.
    fs::create_directories(folder / "assets");
    Words words;
    const std::vector<std::string> keywords = {"function", "return", "const", "let", "if", "else", "new", "this",
                                               "null", "void 0", "typeof", "await", "async", "=>", "case", "break"};
    const std::vector<std::string> names = {"useState", "useEffect", "invoke", "listen", "props", "children",
                                            "className", "onClick", "length", "push", "then", "catch", "value",
                                            "setState", "document", "window", "Promise", "Object.assign"};
    const std::vector<std::string> marks = {"(", ")", "{", "}", ",", ";", ".", "=", "?", ":", "!", "&&", "||", "+"};

    const auto script_piece = [&]() {
        switch (words.next() % 6) {
            case 0: return words.pick(keywords) + " ";
            case 1: return words.pick(names);
            case 2: return "\"" + words.pick(names) + "-" + std::to_string(words.next() % 100000) + "\"";
            case 3: return std::to_string(words.next() % 4096);
            // Takes both 4 and 5, so about a third of the pieces are an identifier with a mark.
            default: return words.identifier() + words.pick(marks);
        }
    };
    // Texts in Devanagari and Latin, as a language pack holds them.
    const std::vector<std::string> devanagari = {"\u0915", "\u0916", "\u0917", "\u0928", "\u092E", "\u0930",
                                                 "\u0938", "\u093E", "\u093F", "\u0940", "\u0947", "\u094D"};
    const auto pack_piece = [&]() {
        std::string text = words.pick(names) + ":\"";
        const std::uint32_t letters = 8 + words.next() % 40;
        // Every sixth position is a space and uses no draw: with letters at 8, position 5 is the
        // space and the other seven are letters of three UTF-8 bytes each.
        for (std::uint32_t i = 0; i < letters; ++i) text += i % 6 == 5 ? " " : words.pick(devanagari);
        return text + "\",";
    };
    const auto style_piece = [&]() {
        return "." + words.identifier() + std::to_string(words.next() % 500) + "{" + words.pick(names) + ":" +
               std::to_string(words.next() % 64) + "px;}";
    };

    // The two links repeat file names from the list below, so they must be renamed together.
    const std::string page_head =
        "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>pyrrox</title>\n"
        "<link rel=\"stylesheet\" href=\"/assets/index-Bench0001.css\">\n"
        "<script type=\"module\" src=\"/assets/index-Bench0001.js\"></script>\n"
        "<style nonce=\"__PYRROX_STYLE_NONCE__\">\n";
    const std::string page_tail = "\n</style>\n</head>\n<body><div id=\"app\"></div></body>\n</html>\n";
    // Braced initializers run from left to right, so the page takes the first draws and the style
    // sheet the last.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"index.html", fill(page_head, 3126, page_tail, style_piece)},
        {"assets/index-Bench0001.js", fill("", 270028, "\n", script_piece)},
        {"assets/hi-Bench0002.js", fill("export default{", 57606, "};\n", pack_piece)},
        {"assets/index-Bench0001.css", fill("", 23869, "\n", style_piece)},
    };
    for (const auto& [name, content] : files) {
        // Binary mode keeps newlines from being translated, which would change the sizes, and
        // truncation removes what a longer earlier file left.
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out << content;
        // Writes are buffered, so a full disk may show only at the flush. A failed open is caught
        // here too, because the stream stays in its failed state.
        if (!out.flush()) {
            std::cerr << "synthetic_frontend: cannot write " << (folder / name).string() << "\n";
            return 1;
        }
    }
    return 0;
}
