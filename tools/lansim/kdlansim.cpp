// kdlansim: the bench's LAN servers in the foreground.
//
//   kdlansim [--log <file>] [--ready-event <name>] [--stop-event <name>]
//
// Reads the bench file's sections with Server=gateway (Host 127.0.0.1,
// Interface, Device, Identity, MaxRecvSize, LanDevice) and Server=vxi11
// (Host 127.0.0.1, Identity, Gpib<p>, ReplyChunk, MaxRecvSize), at most
// one of each.  For the gateway it starts one simulated gateway on a free
// port of 127.0.0.1 in front of the GPIB device <Interface>,<Device> and,
// when LanDevice names one, a device on the LAN itself of that remote
// name (both answering *IDN? with Identity); for vxi11 one simulated
// VXI-11 server with the LAN instrument inst0 (answering Identity) and
// the GPIB gateway gpib0 with an instrument at each p of a Gpib<p> value
// (answering that value).  It registers each server's core program with
// the machine's port mapper, prints "<section>: ready on 127.0.0.1:<port>"
// for each and then "ready", and serves until SIGTERM or SIGINT (or the
// named stop event, which the bench daemon sets), withdrawing at the end
// the registrations that still name its servers.  The port mapper is the
// machine's, shared by every installation: a program that it gives to
// another bench's running server is not taken (kdlansim fails with a line
// naming that server's port).  --log sends its output and the gateway's call log to a file
// (a Windows path under the root or a host path) instead of standard
// output; --ready-event names an event it sets once ready.  Exit 0 after
// a stop, 1 when it cannot serve (no LAN section, no port mapper, a bad
// section, another bench's registration), 2 for bad arguments.
#include <signal.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_file.h"
#include "config_store.h"
#include "kdsim/lan_gateway.h"
#include "kdsim/vxi11_server.h"
#include "usage.h"
#include "winhost/paths.h"
#include "winhost/synch.h"

namespace {

int fail(const std::string &text) {
    std::fprintf(stderr, "kdlansim: %s\n", text.c_str());
    std::fflush(stderr);
    return 1;
}

// The logical unit of the configured interface with that name, or 0.
int lu_of(const std::string &name) {
    load_interface_table();
    interface_entry e;
    int h = open_interface_table();
    int lu = 0;
    while (next_interface_entry(h, &e))
        if (strcasecmp(e.name, name.c_str()) == 0) lu = e.logical_unit;
    close_interface_table();
    return lu;
}

bool number(const std::string &text, long lo, long hi, long &out) {
    char *end = nullptr;
    out = std::strtol(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0' && out >= lo && out <= hi;
}

}  // namespace

int main(int argc, char **argv) {
    constexpr char kUsage[] = "usage: kdlansim [--log <file>] [--ready-event <name>] [--stop-event <name>]\n";
    if (int rc = kdusage::help(argc, argv, kUsage); rc >= 0) return rc;
    std::string log, ready_name, stop_name;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 < argc && (a == "--log" || a == "--ready-event" || a == "--stop-event"))
            (a == "--log" ? log : a == "--ready-event" ? ready_name : stop_name) = argv[++i];
        else
            return kdusage::error(kUsage);
    }
    if (!log.empty()) {
        char path[4096];
        if (kdh_host_path(log.c_str(), path, sizeof path) != ERROR_SUCCESS) return fail("bad log path " + log);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        if (!std::freopen(path, "a", stdout) || !std::freopen(path, "a", stderr)) return fail("cannot write " + log);
    }
    // The stop signals are taken by one thread, never delivered.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::vector<kdbench::BenchSection> sections, lan, vxi;
    std::string err;
    if (!kdbench::read_bench(sections, err)) return fail(err);
    for (const auto &s : sections) {
        if (strcasecmp(s.value("Server").c_str(), "gateway") == 0) lan.push_back(s);
        if (strcasecmp(s.value("Server").c_str(), "vxi11") == 0) vxi.push_back(s);
    }
    if (lan.empty() && vxi.empty()) return fail("the bench file has no section with Server=gateway or Server=vxi11");
    if (lan.size() > 1)
        return fail("[" + lan[1].name + "]: one gateway only (the port mapper registers one per host)");
    if (vxi.size() > 1)
        return fail("[" + vxi[1].name + "]: one VXI-11 server only (the port mapper registers one per host)");
    for (const auto *group : {&lan, &vxi})
        for (const auto &s : *group) {
            const std::string host = s.value("Host", "127.0.0.1");
            if (host != "127.0.0.1" && strcasecmp(host.c_str(), "localhost") != 0)
                return fail("[" + s.name + "]: Host=" + host + ": the simulated servers serve 127.0.0.1 only");
        }
    if (!kdsim::port_mapper_answers())
        return fail("no port mapper answers on 127.0.0.1:111 (start rpcbind)");

    std::unique_ptr<kdsim::LanGateway> gw;
    if (!lan.empty()) {
        const kdbench::BenchSection &s = lan.front();
        long device = 0, max_recv = 0;
        if (!number(s.value("Device"), 0, 30, device))
            return fail("[" + s.name + "]: Device=" + s.value("Device") + " is not a GPIB address 0-30");
        if (!number(s.value("MaxRecvSize", "4096"), 1, 16 << 20, max_recv))
            return fail("[" + s.name + "]: MaxRecvSize=" + s.value("MaxRecvSize") + " is not 1-16777216");
        const std::string intf = s.value("Interface");
        if (intf.empty()) return fail("[" + s.name + "]: no Interface");
        const std::string lan_device = s.value("LanDevice");
        if (lan_device == intf || lan_device.find(',') != std::string::npos)
            return fail("[" + s.name + "]: LanDevice=" + lan_device + " is not a name of its own without a comma");
        gw = kdsim::LanGateway::start(0, &err);
        if (!gw) return fail("[" + s.name + "]: " + err);
        gw->add_gpib(intf, lu_of(intf), static_cast<int32_t>(device), s.identity);
        if (!lan_device.empty()) gw->add_lan_device(lan_device, lu_of(s.name), s.identity);
        gw->set_max_recv_size(static_cast<uint32_t>(max_recv));
        gw->set_log(stdout);
        if (!kdsim::register_gateway(gw->port(), err)) return fail("[" + s.name + "]: " + err);
        std::printf("%s: ready on 127.0.0.1:%u\n", s.name.c_str(), gw->port());
    }
    std::unique_ptr<kdsim::Vxi11Server> vx;
    if (!vxi.empty()) {
        const kdbench::BenchSection &s = vxi.front();
        long chunk = 0, max_recv = 0;
        if (!number(s.value("ReplyChunk", "1024"), 1, 16 << 20, chunk))
            return fail("[" + s.name + "]: ReplyChunk=" + s.value("ReplyChunk") + " is not 1-16777216");
        if (!number(s.value("MaxRecvSize", "1024"), 1, 16 << 20, max_recv))
            return fail("[" + s.name + "]: MaxRecvSize=" + s.value("MaxRecvSize") + " is not 1-16777216");
        vx = kdsim::Vxi11Server::start(0, &err);
        if (!vx) return fail("[" + s.name + "]: " + err);
        vx->add_instrument("inst0", s.identity);
        for (long p = 0; p <= 30; ++p) {
            std::string id = s.value(("Gpib" + std::to_string(p)).c_str());
            if (!id.empty()) vx->add_gpib("gpib0", static_cast<int32_t>(p), -1, id);
        }
        vx->set_reply_chunk(static_cast<uint32_t>(chunk));
        vx->set_max_recv_size(static_cast<uint32_t>(max_recv));
        if (!kdsim::register_vxi11(vx->port(), err)) {
            if (gw) kdsim::unregister_gateway(gw->port());
            return fail("[" + s.name + "]: " + err);
        }
        std::printf("%s: ready on 127.0.0.1:%u\n", s.name.c_str(), vx->port());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    auto unregister = [&] {
        if (gw) kdsim::unregister_gateway(gw->port());
        if (vx) kdsim::unregister_vxi11(vx->port());
    };

    HANDLE stop = stop_name.empty() ? CreateEventA(nullptr, TRUE, FALSE, nullptr)
                                    : CreateEventA(nullptr, TRUE, FALSE, stop_name.c_str());
    if (!stop) {
        unregister();
        return fail("cannot make the stop event");
    }
    std::thread signals([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        SetEvent(stop);
    });
    signals.detach();
    if (!ready_name.empty()) {
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, ready_name.c_str());
        if (ready) SetEvent(ready);
    }
    // Nothing else waits for this thread or for what it holds.
    WaitForSingleObject(stop, INFINITE);
    unregister();
    if (gw) gw->stop();
    if (vx) vx->stop();
    std::printf("stopped\n");
    std::fflush(stdout);
    return 0;
}
