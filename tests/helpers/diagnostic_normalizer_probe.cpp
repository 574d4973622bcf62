// The report normaliser for a reviewer at the command line:
//   diagnostic_normalizer_probe value default|debug <file.json> [<key>]
//       the file's value normalised under the key (none: a whole record)
//   diagnostic_normalizer_probe nodes default|debug <file.json>
//       the file's array as a node list
//   diagnostic_normalizer_probe snapshot default|debug [raw]
//       the machine's own native snapshot (PYRROX_SIM_ROOT's simulated
//       machine), normalised as a whole record; "raw" prints it as measured
// Prints the result as indented JSON. Exit status 0, 1 when the file is no
// JSON or the snapshot cannot be taken, 2 for bad usage.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/evidence/node_rows.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/network/windows_native/native_snapshot.h"

using namespace pyrrox;

namespace {

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s value default|debug <file.json> [<key>]\n"
                 "       %s nodes default|debug <file.json>\n"
                 "       %s snapshot default|debug [raw]\n",
                 self, self, self);
    return 2;
}

std::optional<json::Value> read_file(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return std::nullopt;
    }
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    auto value = json::parse(text);
    if (!value) {
        std::fprintf(stderr, "refused: %s\n", value.failure().text().c_str());
        return std::nullopt;
    }
    return *value;
}

void print(const json::Value& value) { std::printf("%s\n", value.dump(2).c_str()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage(argv[0]);
    const std::string command = argv[1];
    const std::string mode = argv[2];
    if (mode != "default" && mode != "debug") return usage(argv[0]);
    const bool debug = mode == "debug";
    if (command == "value" && (argc == 4 || argc == 5)) {
        auto value = read_file(argv[3]);
        if (!value) return 1;
        print(diagnostic_evidence::normalize_diagnostic_value(*value, argc == 5 ? argv[4] : "", debug));
        return 0;
    }
    if (command == "nodes" && argc == 4) {
        auto value = read_file(argv[3]);
        if (!value) return 1;
        if (!value->is_array()) {
            std::fprintf(stderr, "a node list is an array\n");
            return 1;
        }
        print(diagnostic_evidence::normalize_node_rows(value->get_ref<const json::Value::array_t&>(), debug));
        return 0;
    }
    if (command == "snapshot" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "raw"))) {
        auto state = windows_native::measure_native_network_state();
        if (!state) {
            std::fprintf(stderr, "no snapshot: %s\n", state.error().c_str());
            return 1;
        }
        auto value = windows_native::NativeNetworkState::serialize(std::move(*state));
        if (!value) {
            std::fprintf(stderr, "no snapshot: %s\n", value.error().c_str());
            return 1;
        }
        print(argc == 4 ? *value : diagnostic_evidence::normalize_diagnostic_value(*value, "", debug));
        return 0;
    }
    return usage(argv[0]);
}
