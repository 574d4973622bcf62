// Synthetic flows for tests: with PYRROX_KERNEL_FLOW_SOCKET set, `run` also
// listens on that Unix socket (mode 0600) for JSON lines that open flows
// through the router, add bytes to them and close them. There is no real TUN
// traffic on this machine; this is how a test stands in for it.
//
// Requests, one JSON object per line, each answered by one line:
//   {"op":"open","inbound":"tun-in","network":"tcp","source":"172.19.0.1:50000",
//    "destination":"example.com:443","process":"C:\\Apps\\app.exe","upload":0,"download":0}
//     -> {"outcome":"route","id":"<uuid>","outbound":"<tag>","rule":"<text>"}
//        or {"outcome":"reject"|"block"|"hijack-dns","rule":"<text>"}
//   {"op":"bytes","id":"<uuid>","upload":n,"download":n} -> {"ok":true}
//   {"op":"close","id":"<uuid>"} -> {"ok":true}
// A failure is {"error":"<text>"}. When a flow ends (closed here, by the
// control API or by the kernel's exit) the channel that opened it gets
// {"event":"closed","id":"<uuid>"}.
#pragma once

#include <memory>
#include <string>

#include "kernel.h"

namespace pyrrox::kernel {

class FlowChannel {
public:
    FlowChannel(Kernel& kernel, std::string path);
    ~FlowChannel();

    Result<void> bind();
    void start();
    void close();

private:
    class Client;
    Task<void> accept_loop();

    Kernel& kernel_;
    std::string path_;
    asio::local::stream_protocol::acceptor acceptor_;
};

}  // namespace pyrrox::kernel
