/*
 * Runs a real v2ray process as a VLESS server for a test. The constructor picks a port, builds the
 * JSON configuration from the options, writes it into the caller's folder, starts the program and
 * returns once the port accepts connections. Configuration and log have fixed names there, so two
 * peers sharing a folder would overwrite each other's files.
 */
#include "support/v2ray_peer.h"

#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/processes.h"

namespace pyrrox::testing {

std::string v2ray_executable() {
    const std::string path = "/usr/bin/v2ray";
    if (::access(path.c_str(), X_OK) != 0) {
        throw std::runtime_error("v2ray is not installed: install the Debian package \"v2ray\" (scripts/setup)");
    }
    return path;
}

V2rayPeer::V2rayPeer(const TempDir& dir, const V2rayOptions& options, const ServerTlsFiles* tls_files,
                     const V2rayHosts& hosts) {
    std::string program = v2ray_executable();
    port_ = free_port();
    nlohmann::json stream = {{"network", options.websocket ? "ws" : "tcp"}};
    if (options.websocket) stream["wsSettings"] = {{"path", kWebSocketPath}};
    if (options.tls) {
        if (tls_files == nullptr) throw std::invalid_argument("a TLS peer needs its certificate files");
        stream["security"] = "tls";
        stream["tlsSettings"] = {
            {"certificates", {{{"certificateFile", tls_files->cert_path}, {"keyFile", tls_files->key_path}}}}};
    }
    // The doubled braces matter: nlohmann::json reads a list of string-keyed pairs as an object,
    // so the extra pair makes "inbounds" an array holding one object.
    nlohmann::json config = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds",
         {{{"listen", options.listen},
           {"port", port_},
           {"protocol", "vless"},
           {"settings", {{"clients", {{{"id", kUuid}}}}, {"decryption", "none"}}},
           {"streamSettings", stream}}}},
        {"outbounds", {{{"protocol", "freedom"}}}}};
    if (!hosts.empty()) {
        config["dns"] = {{"hosts", hosts}};
        // IPv4 only: v2ray's DNS answers such a name with ::1 as well as the
        // address given, "UseIP" dials one of the two at random on each of its
        // five tries, and the test's servers listen on 127.0.0.1 alone, so
        // about one fetch in thirty came back empty.
        config["outbounds"][0]["settings"] = {{"domainStrategy", "UseIPv4"}};
    }
    if (!options.send_through.empty()) config["outbounds"][0]["sendThrough"] = options.send_through;
    std::string path = (dir.path() / "v2ray.json").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // v2ray starts reading it.
    std::ofstream(path) << config.dump(2);
    std::string log = (dir.path() / "v2ray.log").string();
    process_ = std::make_unique<BackgroundProcess>(program, std::vector<std::string>{"-config", path}, Environment{},
                                                   dir.path().string(), log, log);
    // An early exit ends the wait at once; the second running() check rejects a port that accepts
    // although this process has ended.
    if (!wait_until([&] { return port_accepts(port_, options.listen.c_str()) || !process_->running(); }) || !process_->running()) {
        throw std::runtime_error("v2ray did not open port " + std::to_string(port_) + ": " + read_file(log));
    }
}

}  // namespace pyrrox::testing
