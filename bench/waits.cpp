// Prints how well the window is served while the line connection waits: the longest time
// the event loop went without running (a 1 ms timer's longest gap) during a slow name
// lookup, on a silent server, on a trickling one and on one that reads nothing, the CPU an
// idle wait costs, and how long a reply from a fast server takes to be read.
#include "net/TIdTCPClient.h"
#include "support/FakePop3Server.h"
#include "window/TIdAntiFreeze.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

// The system's resolver, replaced for this program: one made-up name takes 5 s to resolve
// to 127.0.0.1, as a slow name server would; every other name is unknown. Nothing leaves
// the machine.
namespace slowresolver {
constexpr const char* kSlowName = "slow.lookup.test";
struct Answer {
    addrinfo info;
    sockaddr_in address;
};
}  // namespace slowresolver

extern "C" int getaddrinfo(const char* node, const char*, const addrinfo*, addrinfo** result)
{
    if (node == nullptr || std::strcmp(node, slowresolver::kSlowName) != 0)
        return EAI_NONAME;
    std::this_thread::sleep_for(std::chrono::seconds(5));
    auto* answer = new slowresolver::Answer{};
    answer->address.sin_family = AF_INET;
    answer->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    answer->info.ai_family = AF_INET;
    answer->info.ai_socktype = SOCK_STREAM;
    answer->info.ai_addrlen = sizeof answer->address;
    answer->info.ai_addr = reinterpret_cast<sockaddr*>(&answer->address);
    *result = &answer->info;
    return 0;
}

extern "C" void freeaddrinfo(addrinfo* list) noexcept
{
    delete reinterpret_cast<slowresolver::Answer*>(list);
}

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs `wait` with a 1 ms timer ticking beside it and prints the longest gap between two
// of its runs, the wait's own time and the CPU the process used meanwhile.
void measureGap(const char* name, const std::function<void()>& wait)
{
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        ++ticks;
    });
    QElapsedTimer total;
    const double cpuBefore = cpuSeconds();
    total.start();
    sinceTick.start();
    ticker.start(1);
    wait();
    ticker.stop();
    longestGap = std::max(longestGap, sinceTick.elapsed());
    const qint64 ms = total.elapsed();
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("%-40s wait %6lld ms  longest event-loop gap %5lld ms  %6d ticks  CPU %5.1f %%\n", name,
                static_cast<long long>(ms), static_cast<long long>(longestGap), ticks,
                ms > 0 ? 100.0 * cpu * 1000.0 / static_cast<double>(ms) : 0.0);
    std::fflush(stdout);
}

struct Client {
    TIdAntiFreeze antiFreeze;
    mail::TIdTCPClient tcp;
    Client()
    {
        tcp.setProcessMessages([this] { antiFreeze.process(); });
    }
};

void slowLookup()
{
    FakePop3Server server({Send("+OK ready\r\n"), Hold()});
    Client client;
    client.tcp.Host = slowresolver::kSlowName;
    client.tcp.Port = server.port();
    measureGap("connect through a 5 s name lookup", [&] {
        try {
            client.tcp.connect();
        } catch (const std::exception& e) {
            std::printf("  connect failed: %s\n", e.what());
        }
    });
}

void silentServer()
{
    FakePop3Server server({Send("+OK ready\r\n"), ReadLine(), Hold()});
    Client client;
    client.tcp.Port = server.port();
    client.tcp.connect();
    client.tcp.readLine();
    client.tcp.writeLine("NOOP");
    QTimer::singleShot(3000, [&] { client.tcp.disconnect(); });
    measureGap("read from a silent server for 3 s", [&] {
        try {
            client.tcp.readLine(2000);
        } catch (const std::exception&) {
            // The disconnect ends the read, as planned.
        }
    });
}

void tricklingServer()
{
    // One byte every 10 ms for about 3 s: lines of 29 bytes.
    std::vector<std::string> bytes;
    const std::string line = "+OK a line that trickles in\r\n";
    std::string reply;
    while (reply.size() < 300)
        reply += line;
    reply += ".\r\n";
    for (const char c : reply)
        bytes.emplace_back(1, c);
    FakePop3Server server({Send("+OK ready\r\n"), ReadLine(), SendChunks(bytes, 10), Hold()});
    Client client;
    client.tcp.Port = server.port();
    client.tcp.connect();
    client.tcp.readLine();
    client.tcp.writeLine("LIST");
    measureGap("read a reply trickling a byte per 10 ms", [&] {
        try {
            while (client.tcp.readLine(2000) != ".") {
            }
        } catch (const std::exception& e) {
            std::printf("  read failed: %s\n", e.what());
        }
    });
}

void deafServer()
{
    FakePop3Server server({Send("+OK ready\r\n"), Deaf()});
    Client client;
    client.tcp.Port = server.port();
    client.tcp.connect();
    client.tcp.readLine();
    QTimer::singleShot(3000, [&] { client.tcp.disconnect(); });
    // More than the socket buffers of both ends hold on loopback (about 10 MB).
    const std::string huge(16 * 1024 * 1024, 'x');
    measureGap("send 16 MB to a server that reads nothing", [&] {
        try {
            client.tcp.writeLine(huge);
        } catch (const std::exception&) {
            // The disconnect ends the send, as planned.
        }
    });
}

void fastServer()
{
    constexpr int kRounds = 300;
    Script script{Send("+OK ready\r\n")};
    for (int i = 0; i < kRounds; ++i) {
        script.push_back(ExpectLine("NOOP"));
        script.push_back(Send("+OK\r\n"));
    }
    script.push_back(Hold());
    FakePop3Server server(script);
    Client client;
    client.tcp.Port = server.port();
    client.tcp.connect();
    client.tcp.readLine();
    std::vector<double> us;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        client.tcp.writeLine("NOOP");
        client.tcp.readLine(2000);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("%-40s median %7.0f us  90th %7.0f us  max %7.0f us  (%d rounds)\n", "NOOP round trip, fast server",
                us[us.size() / 2], us[us.size() * 9 / 10], us.back(), kRounds);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    slowLookup();
    silentServer();
    tricklingServer();
    deafServer();
    fastServer();
    return 0;
}
