// Reaching a server: host texts that need no lookup (IPv4, IPv6, bracketed), names looked
// up off the window thread (through the client's lookup seam, never the network), every
// address tried in turn with a head start, and the window kept working during every wait:
// lookup, connect, send to a server that reads nothing, read from a silent one. Ends with
// a whole Dovecot session over ::1.

#include "net/Errors.h"
#include "net/socket/SocketApi.h"
#include "net/TIdTCPClient.h"
#include "support/DovecotFixture.h"
#include "support/FakePop3Server.h"
#include "support/ModalCloser.h"
#include "support/Timing.h"
#include "support/UnderWine.h"
#include "support/WindowDriver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include "support/TestSockets.h"

#ifdef _WIN32
#include <iphlpapi.h>
#include <windows.h>
#else
#include <net/if.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

// What `action` fails with (its text), or "<no failure>".
template <class F> QByteArray failureOf(F&& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return QByteArray(e.what());
    }
    return QByteArray("<no failure>");
}

// The descriptors (handles, on Windows, where a socket is one) the program holds open.
int openDescriptors()
{
#ifdef _WIN32
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return static_cast<int>(count);
#else
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
#endif
}

// The name of interface number 1 (Linux: lo), or empty.
QByteArray firstInterfaceName()
{
    char name[IF_NAMESIZE + 1] = {};
    return ::if_indextoname(1, name) != nullptr ? QByteArray(name) : QByteArray();
}

// One loopback address at one port, playing one part.
enum class Role {
    Greets,   // accepts and sends "+OK <address>", and "+OK" for user and pass
    Refuses,  // nothing listens: the connect is refused
    Silent,   // the accept queue is full: the connect neither succeeds nor fails
    Deaf,     // accepts and greets, then never reads a byte
    Nothing,  // no peer at all: for an address the system itself will not connect to
};

class Peer {
public:
    // `port` 0 lets the kernel pick one.
    Peer(const std::string& address, int port, Role role) : address_(address), role_(role)
    {
        namespace net = testsupport::net;
        sockaddr_storage storage{};
        int length = 0;
        family_ = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
        if (family_ == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
            length = sizeof *in6;
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET, address.c_str(), &in->sin_addr);
            length = sizeof *in;
        }
        fd_ = net::openStreamOf(family_, false);
        if (role == Role::Deaf && fd_ >= 0) {
            // Small buffers on both ends fill after a few kilobytes.
            const int small = 4096;
            net::setOption(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        if (fd_ < 0 || net::bindTo(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
            if (fd_ >= 0)
                net::closeSocket(fd_);
            throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port));
        }
        net::localAddress(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
        port_ = ntohs(family_ == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
        if (role == Role::Refuses)
            return;  // bound, so nobody else takes the port, but not listening
        if (net::listenOn(fd_, role == Role::Silent ? 0 : 16) != 0) {
            net::closeSocket(fd_);
            throw std::runtime_error("cannot listen on " + address);
        }
        if (role == Role::Silent) {
            // A backlog of 0 still queues one connection; a few more make sure it is full.
            for (int i = 0; i < 3; ++i) {
                const int filler = net::openStreamOf(family_, true);
                net::connectTo(filler, reinterpret_cast<sockaddr*>(&storage), length);
                fillers_.push_back(filler);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        }
        if (!net::wakePair(wake_)) {
            net::closeSocket(fd_);
            throw std::runtime_error("no wake pair");
        }
        worker_ = std::thread([this] { serve(); });
    }

    ~Peer()
    {
        namespace net = testsupport::net;
        if (worker_.joinable()) {
            net::wake(wake_[1]);
            worker_.join();
            net::closeSocket(wake_[0]);
            net::closeSocket(wake_[1]);
        }
        for (const int fd : fillers_)
            net::closeSocket(fd);
        for (const int fd : accepted_)
            net::closeSocket(fd);
        net::closeSocket(fd_);
    }

    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int port() const { return port_; }
    int acceptedCount() const { return acceptedCount_; }

private:
    void serve()
    {
        for (;;) {
            namespace net = testsupport::net;
            pollfd p[2] = {net::pollEntry(fd_, POLLIN), net::pollEntry(wake_[0], POLLIN)};
            if (net::pollSockets(p, 2, -1) < 0 || p[1].revents != 0)
                return;
            const int client = net::acceptSocket(fd_, false);
            if (client < 0)
                continue;
            accepted_.push_back(client);
            ++acceptedCount_;
            // The replies to the log-in's user and pass come right behind the greeting.
            const std::string greeting = "+OK " + address_ + "\r\n" + (role_ == Role::Greets ? "+OK\r\n+OK\r\n" : "");
            (void)net::sendSome(client, greeting.data(), greeting.size());
        }
    }

    std::string address_;
    Role role_;
    int family_ = AF_INET;
    int fd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::vector<int> fillers_;
    std::vector<int> accepted_;  // only the worker touches it until it has ended
    std::atomic<int> acceptedCount_{0};
    std::thread worker_;
};

// A name lookup that takes as long as the test wants: it waits until released, then
// answers. Everything it touches is shared, so it may outlive the attempt that started it.
struct HeldLookup {
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false;
        bool started = false;
        bool returned = false;
        std::vector<std::string> answer;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    mail::LookupFunction function() const
    {
        return [state = state](const std::string&, std::vector<mail::sock::Address>& found) {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->started = true;
            // The bound only keeps a forgotten release from holding the test program.
            state->cv.wait_for(lock, std::chrono::seconds(30), [&] { return state->released; });
            for (const std::string& text : state->answer) {
                mail::sock::Address address;
                if (mail::sock::parseLiteral(text, address))
                    found.push_back(address);
            }
            state->returned = true;
            return found.empty() ? mail::wsa::kHostNotFound : 0;
        };
    }
    void release(std::vector<std::string> answer = {})
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->answer = std::move(answer);
        state->released = true;
        state->cv.notify_all();
    }
    bool started() const
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->started;
    }
    bool returned() const
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->returned;
    }
};

// A lookup that answers at once with these addresses, and counts its calls.
mail::LookupFunction answering(std::vector<std::string> answer, std::shared_ptr<std::atomic<int>> calls)
{
    return [answer = std::move(answer), calls](const std::string&, std::vector<mail::sock::Address>& found) {
        ++*calls;
        for (const std::string& text : answer) {
            mail::sock::Address address;
            if (mail::sock::parseLiteral(text, address))
                found.push_back(address);
        }
        return found.empty() ? mail::wsa::kHostNotFound : 0;
    };
}

// The longest time the event loop went without running a timer that wants to run every
// 5 ms, while the test does something that waits.
class GapMeter {
public:
    GapMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, since_.restart());
            ++ticks_;
        });
        since_.start();
        timer_.start(5);
    }
    qint64 longest() const { return std::max(longest_, since_.elapsed()); }
    int ticks() const { return ticks_; }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
    int ticks_ = 0;
};

// A stop of the event loop this long is a freeze, not a busy machine.
constexpr qint64 kFreezeMs = 500 * kSlowBuildFactor;

// A client whose anti-freeze runs the real event loop, as the window's does.
struct LiveClient {
    mail::TIdTCPClient tcp;
    int processCalls = 0;
    LiveClient()
    {
        tcp.setProcessMessages([this] {
            ++processCalls;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        });
    }
};

// A connection that takes a few bytes only every second try, and never has data: what it
// took and every wait it was asked for are recorded in a Choke that outlives it.
struct Choke {
    QByteArray sent;
    std::vector<int> waits;
    int tries = 0;
};

class ChokedTransport final : public mail::Transport {
public:
    explicit ChokedTransport(Choke& choke) : choke_(choke) {}

    bool waitReadable(int ms) override
    {
        choke_.waits.push_back(ms);
        return false;
    }
    long receive(char*, std::size_t) override { return -mail::wsa::kWouldBlock; }
    long sendSome(const char* data, std::size_t size) override
    {
        if (++choke_.tries % 2 == 1)
            return -mail::wsa::kWouldBlock;
        const std::size_t taken = std::min<std::size_t>(size, 3);
        choke_.sent.append(data, static_cast<qsizetype>(taken));
        return static_cast<long>(taken);
    }
    void waitWritable(int ms) override { choke_.waits.push_back(ms); }
    void close() override {}

private:
    Choke& choke_;
};

// A connected client whose transport a test may replace.
struct SwappableClient : mail::TIdTCPClient {
    void use(std::unique_ptr<mail::Transport> replacement) { transport() = std::move(replacement); }
};

using Addresses = QList<QByteArray>;
using Roles = QList<int>;

}  // namespace

class TestConnect : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void literals_data();
    void literals();
    void addresses_data();
    void addresses();
    void resetBeforeTheConnectIsCheckedIsALostConnection();
    void lookupHangs_data();
    void lookupHangs();
    void secondConnectDuringLookup();
    void limitCoversSlowLookup();
    void sendToServerThatNeverReads_data();
    void sendToServerThatNeverReads();
    void nestedLineQueuesBehindBlockedOne();
    void waitsAreSliced_data();
    void waitsAreSliced();
    void dovecotOverIPv6_data();
    void dovecotOverIPv6();
    void cleanupTestCase();

private:
    // On 127.0.0.1 and ::1, plain and TLS; its certificates serve the scripted TLS server too.
    std::unique_ptr<DovecotFixture> dovecot_;
};

void TestConnect::initTestCase()
{
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
    QApplication::setQuitOnLastWindowClosed(false);
    // Without ::1 half of these tests mean nothing: say so rather than skip.
    Peer probe("::1", 0, Role::Refuses);
    QVERIFY(probe.port() > 0);

    dovecot_ = std::make_unique<DovecotFixture>(true, true);
    QVERIFY2(dovecot_->ok(), qPrintable(dovecot_->error()));
    QVERIFY(dovecot_->addDemoMailbox(QString::fromLatin1(DovecotFixture::kUser)));
    qputenv("SSL_CERT_FILE", dovecot_->caFile().toLocal8Bit());
}

void TestConnect::cleanupTestCase()
{
    dovecot_.reset();
}

// --- Host texts that need no lookup ------------------------------------------------------

void TestConnect::literals_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("address");  // addressText with port 0; empty: not a literal

    QTest::newRow("localhost") << QByteArray("localhost") << QByteArray("127.0.0.1:0");
    QTest::newRow("LOCALHOST") << QByteArray("LOCALHOST") << QByteArray("127.0.0.1:0");
    QTest::newRow("dotted quad") << QByteArray("10.1.2.3") << QByteArray("10.1.2.3:0");
    QTest::newRow("::1") << QByteArray("::1") << QByteArray("[::1]:0");
    QTest::newRow("[::1]") << QByteArray("[::1]") << QByteArray("[::1]:0");
    QTest::newRow("full IPv6") << QByteArray("2001:db8:0:0:0:0:0:1") << QByteArray("[2001:db8::1]:0");
    QTest::newRow("IPv4-mapped") << QByteArray("[::ffff:127.0.0.1]") << QByteArray("[::ffff:127.0.0.1]:0");
    // Interface 1 by its name (Linux: lo), which the address's text names.
    const QByteArray one = firstInterfaceName();
    QTest::newRow("zone by name") << QByteArray("fe80::1%" + one) << QByteArray("[fe80::1%" + one + "]:0");
    QTest::newRow("zone by number") << QByteArray("[fe80::1%1]") << QByteArray("[fe80::1%" + one + "]:0");
    QTest::newRow("unknown zone") << QByteArray("fe80::1%nosuchif0") << QByteArray();
    QTest::newRow("empty zone") << QByteArray("fe80::1%") << QByteArray();
    QTest::newRow("open bracket") << QByteArray("[::1") << QByteArray();
    QTest::newRow("close bracket") << QByteArray("::1]") << QByteArray();
    QTest::newRow("IPv4 in brackets") << QByteArray("[127.0.0.1]") << QByteArray();
    QTest::newRow("three parts") << QByteArray("1.2.3") << QByteArray();
    QTest::newRow("name") << QByteArray("pop.example.org") << QByteArray();
    QTest::newRow("name with colon") << QByteArray("pop:110") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestConnect::literals()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, address);
    if (QByteArray(QTest::currentDataTag()).startsWith("zone by") && firstInterfaceName().isEmpty())
        QFAIL("this system has no interface number 1; the zone rows need one");

    mail::sock::Address parsed;
    const bool literal = mail::sock::parseLiteral(host.toStdString(), parsed);
    QCOMPARE(literal, !address.isEmpty());
    if (literal)
        QCOMPARE(QByteArray::fromStdString(mail::sock::addressText(parsed)), address);
}

// --- Every address tried ----------------------------------------------------------------

void TestConnect::addresses_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<Addresses>("places");  // the peers, and the lookup's answer in this order
    QTest::addColumn<Roles>("roles");
    QTest::addColumn<bool>("lookedUp");
    QTest::addColumn<QByteArray>("outcome");  // the greeting, or the failure's text

    const auto R = [](std::initializer_list<Role> roles) {
        Roles list;
        for (const Role r : roles)
            list << static_cast<int>(r);
        return list;
    };
    const QByteArray name("pop.example.test");
    const QByteArray refused("Socket Error # 10061\r\nConnection refused.");

    QTest::newRow("IPv4 literal") << QByteArray("127.0.0.1") << Addresses{"127.0.0.1"} << R({Role::Greets}) << false
                                  << QByteArray("+OK 127.0.0.1");
    QTest::newRow("IPv6 literal") << QByteArray("::1") << Addresses{"::1"} << R({Role::Greets}) << false
                                  << QByteArray("+OK ::1");
    QTest::newRow("IPv6 literal in brackets")
        << QByteArray("[::1]") << Addresses{"::1"} << R({Role::Greets}) << false << QByteArray("+OK ::1");
    QTest::newRow("LocalHost, no lookup") << QByteArray("LocalHost") << Addresses{"127.0.0.1"} << R({Role::Greets})
                                          << false << QByteArray("+OK 127.0.0.1");
    QTest::newRow("name: IPv6 first, both answer")
        << name << Addresses{"::1", "127.0.0.1"} << R({Role::Greets, Role::Greets}) << true << QByteArray("+OK ::1");
    QTest::newRow("name: IPv4 first, both answer")
        << name << Addresses{"127.0.0.1", "::1"} << R({Role::Greets, Role::Greets}) << true
        << QByteArray("+OK 127.0.0.1");
    QTest::newRow("name: first refuses, second answers")
        << name << Addresses{"127.0.0.3", "::1"} << R({Role::Refuses, Role::Greets}) << true << QByteArray("+OK ::1");
    QTest::newRow("name: first never answers, second wins")
        << name << Addresses{"127.0.0.2", "::1"} << R({Role::Silent, Role::Greets}) << true << QByteArray("+OK ::1");
    QTest::newRow("name: two never answer, third wins")
        << name << Addresses{"127.0.0.2", "127.0.0.4", "::1"} << R({Role::Silent, Role::Silent, Role::Greets}) << true
        << QByteArray("+OK ::1");
    QTest::newRow("name: all refuse") << name << Addresses{"::1", "127.0.0.3"} << R({Role::Refuses, Role::Refuses})
                                      << true << refused;
    QTest::newRow("name: first refuses, second never answers, third refuses")
        << name << Addresses{"127.0.0.3", "127.0.0.2", "::1"} << R({Role::Refuses, Role::Silent, Role::Refuses}) << true
        << QByteArray("Connect timed out.");
    // A multicast address takes no TCP connection: the system says so at once, locally.
    const QByteArray unreachable("Socket Error # 10051\r\nNetwork is unreachable.");
    QTest::newRow("name: all fail, the first address's failure is told")
        << name << Addresses{"224.0.0.1", "::1"} << R({Role::Nothing, Role::Refuses}) << true << unreachable;
    QTest::newRow("name: all fail, the first address's failure is told, reversed")
        << name << Addresses{"::1", "224.0.0.1"} << R({Role::Refuses, Role::Nothing}) << true << refused;
    QTest::newRow("name: first unreachable, second answers")
        << name << Addresses{"224.0.0.1", "127.0.0.1"} << R({Role::Nothing, Role::Greets}) << true
        << QByteArray("+OK 127.0.0.1");
    QTest::newRow("name not found") << name << Addresses{} << Roles{} << true
                                    << QByteArray("Socket Error # 11001\r\nHost not found.");
}

void TestConnect::addresses()
{
    QFETCH(QByteArray, host);
    QFETCH(Addresses, places);
    QFETCH(Roles, roles);
    QFETCH(bool, lookedUp);
    QFETCH(QByteArray, outcome);

    const int descriptorsBefore = openDescriptors();
    {
        // Every peer on one port, as every address of a name serves the same port. The
        // port the kernel picks for the first may be taken on another address: pick again.
        std::vector<std::unique_ptr<Peer>> peers;
        int port = 0;
        for (int attempt = 0; attempt < 20; ++attempt) {
            peers.clear();
            port = 0;
            try {
                for (qsizetype i = 0; i < places.size(); ++i) {
                    if (static_cast<Role>(roles[i]) == Role::Nothing)
                        continue;
                    peers.push_back(std::make_unique<Peer>(places[i].toStdString(), port, static_cast<Role>(roles[i])));
                    port = peers.back()->port();
                }
                break;
            } catch (const std::runtime_error& e) {
                qWarning("%s; trying another port", e.what());
                peers.clear();
                port = 0;
            }
        }
        QVERIFY2(places.isEmpty() || !peers.empty(), "no port free on every address");
        std::vector<std::string> answer;
        for (const QByteArray& place : places)
            answer.push_back(place.toStdString());
        auto calls = std::make_shared<std::atomic<int>>(0);

        LiveClient client;
        client.tcp.Host = host.toStdString();
        client.tcp.Port = port;
        client.tcp.Lookup = answering(answer, calls);
        // Long enough for every head start, short enough for the case that never ends.
        client.tcp.ConnectLimitMs = 3000;
        QByteArray got;
        const QByteArray failure = failureOf([&] {
            client.tcp.connect();
            got = QByteArray::fromStdString(client.tcp.readLine());
        });
        QCOMPARE(*calls, lookedUp ? 1 : 0);
        if (outcome.startsWith("+OK")) {
            QCOMPARE(failure, QByteArray("<no failure>"));
            QCOMPARE(got, outcome);
            const QByteArray winner = outcome.mid(4);
            const QByteArray expectedPeer =
                (winner.contains(':') ? "[" + winner + "]" : winner) + ":" + QByteArray::number(port);
            QCOMPARE(QByteArray::fromStdString(client.tcp.peerAddress()), expectedPeer);
            client.tcp.disconnect();
        } else {
            QCOMPARE(failure, outcome);
            QVERIFY(!client.tcp.connected());
            QVERIFY(client.tcp.peerAddress().empty());
        }
    }
    // Nothing of the attempt stays open: the sockets of the addresses that lost (or were
    // still under way when another won) were closed.
    QTRY_COMPARE(openDescriptors(), descriptorsBefore);
}

void TestConnect::resetBeforeTheConnectIsCheckedIsALostConnection()
{
    // The server takes the connection and resets it before the client looks: the connect
    // worked, and the reset is for the first read to report, not a connect failure.
    SKIP_IF_WINE_HIDES_RESETS();
    namespace net = testsupport::net;
    const int server = net::openStream(false);
    QVERIFY(server >= 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof at;
    QVERIFY(net::bindTo(server, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
    QVERIFY(net::listenOn(server, 4) == 0);
    QVERIFY(net::localAddress(server, reinterpret_cast<sockaddr*>(&at), &length) == 0);
    const int port = ntohs(at.sin_port);

    mail::sock::Address to;
    QVERIFY(mail::sock::parseLiteral("127.0.0.1", to));
    mail::sock::setPort(to, static_cast<std::uint16_t>(port));
    int error = 0;
    const int client = mail::sock::createBoundStreamSocket(to, error);
    QCOMPARE(error, 0);
    QCOMPARE(mail::sock::startConnect(client, to), 0);
    const int accepted = net::acceptSocket(server, false);
    QVERIFY(accepted >= 0);
    const linger abortive{1, 0};
    net::setOption(accepted, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    net::closeSocket(accepted);
    // Until the reset has arrived (looking at POLLIN leaves the socket's error in place).
    pollfd p = net::pollEntry(client, POLLIN);
    QVERIFY(net::pollSockets(&p, 1, 5000) == 1);

    std::vector<mail::sock::PendingConnect> connects{{client}};
    mail::sock::waitConnected(connects, 1000);
    QVERIFY(connects[0].done);
    QCOMPARE(connects[0].error, 0);
    QCOMPARE(connects[0].lostAfterwards, 10054);
    net::closeSocket(client);
    net::closeSocket(server);
}

// --- A lookup that does not end ---------------------------------------------------------

void TestConnect::lookupHangs_data()
{
    QTest::addColumn<bool>("byClosing");  // else by DisConnect

    QTest::newRow("DisConnect ends it") << false;
    QTest::newRow("closing the window ends it") << true;
}

void TestConnect::lookupHangs()
{
    QFETCH(bool, byClosing);

    Peer peer("127.0.0.1", 0, Role::Greets);
    HeldLookup lookup;
    WindowDriver w;
    w.form.Client.Lookup = lookup.function();
    w.fill(QStringLiteral("pop.example.test"), peer.port(), QStringLiteral("alice"), QStringLiteral("secret"));
    ModalCloser closer;
    QTimer::singleShot(600, &w.form, [&] {
        if (byClosing)
            w.form.close();
        else
            w.disconnect();
    });
    GapMeter gaps;
    QElapsedTimer clock;
    clock.start();
    w.connect();

    // The attempt ended at the click, long before the lookup would have.
    QVERIFY(lookup.started());
    QVERIFY(!lookup.returned());
    QVERIFY2(gaps.longest() < kFreezeMs, qPrintable(QString::number(gaps.longest())));
    QVERIFY2(clock.elapsed() < 10000, "the attempt outlived the click");
    QVERIFY(!w.form.Client.connected());
    // No session stands yet, so nothing is said QUIT to: the attempt ends quietly, and the
    // first close closes the window.
    QVERIFY(closer.boxes().isEmpty());
    if (byClosing) {
        QVERIFY(!w.form.isVisible());
    } else {
        QVERIFY(w.form.isVisible());
        QCOMPARE(w.status(), kDisconnected);
    }

    // The late answer names a server that would take the connection: nobody uses it.
    lookup.release({"127.0.0.1"});
    QTRY_VERIFY(lookup.returned());
    QCoreApplication::processEvents();
    QCOMPARE(peer.acceptedCount(), 0);
    QVERIFY(!w.form.Client.connected());
}

void TestConnect::secondConnectDuringLookup()
{
    Peer peer("::1", 0, Role::Greets);
    HeldLookup lookup;
    WindowDriver w;
    w.form.Client.Lookup = lookup.function();
    w.fill(QStringLiteral("pop.example.test"), peer.port(), QStringLiteral("alice"), QStringLiteral("secret"));
    QString statusAfterSecond;
    QTimer::singleShot(300, &w.form, [&] {
        w.connect();
        statusAfterSecond = w.status();
        lookup.release({"::1"});
    });
    w.connect();

    // The second press found the attempt under way and left it to tell its own outcome.
    QCOMPARE(statusAfterSecond, connectingTo(QStringLiteral("pop.example.test"), peer.port()));
    QCOMPARE(w.status(), kConnected);
    QVERIFY(w.form.Client.connected());
    QCOMPARE(peer.acceptedCount(), 1);
    QCOMPARE(w.lines().value(0), QStringLiteral("+OK ::1"));
    QVERIFY2(w.tip().contains(QStringLiteral("сервер: [::1]:%1").arg(peer.port())), qPrintable(w.tip()));
    w.form.Client.disconnect();
}

void TestConnect::limitCoversSlowLookup()
{
    HeldLookup lookup;
    LiveClient client;
    client.tcp.Host = "pop.example.test";
    client.tcp.Port = 110;
    client.tcp.Lookup = lookup.function();
    client.tcp.ConnectLimitMs = 500;
    GapMeter gaps;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(failureOf([&] { client.tcp.connect(); }), QByteArray("Connect timed out."));
    QVERIFY(clock.elapsed() >= 500);
    QVERIFY(!client.tcp.connected());
    QVERIFY2(gaps.longest() < kFreezeMs, qPrintable(QString::number(gaps.longest())));
    lookup.release();
    QTRY_VERIFY(lookup.returned());
}

// --- Sends and reads keep the window working --------------------------------------------

void TestConnect::sendToServerThatNeverReads_data()
{
    QTest::addColumn<bool>("tls");

    QTest::newRow("plain") << false;
    QTest::newRow("TLS") << true;
}

void TestConnect::sendToServerThatNeverReads()
{
    QFETCH(bool, tls);

    const std::string dir = dovecot_->dir().toStdString();
    Script script{Send("+OK ready\r\n"), Deaf()};
    if (tls)
        script.insert(script.begin(), StartTls(dir + "/server.pem", dir + "/server-key.pem"));
    FakePop3Server server(script);
    LiveClient client;
    client.tcp.Host = "localhost";
    client.tcp.Port = server.port();
    client.tcp.ImplicitTlsPort = tls ? server.port() : 995;
    QCOMPARE(failureOf([&] { client.tcp.connect(); }), QByteArray("<no failure>"));
    QCOMPARE(QByteArray::fromStdString(client.tcp.readLine()), QByteArray("+OK ready"));
    QCOMPARE(client.tcp.tlsSession().has_value(), tls);

    // Far more than the socket buffers on both ends hold: the send has to wait.
    const std::string huge(16 * 1024 * 1024, 'x');
    bool nestedWaited = false;
    QTimer::singleShot(300, [&] {
        // A nested handler's line waits behind the blocked one until the disconnect.
        nestedWaited = failureOf([&] { client.tcp.writeLine("NOOP"); }) == "Not Connected";
    });
    QTimer::singleShot(600, [&] { client.tcp.disconnect(); });
    GapMeter gaps;
    QCOMPARE(failureOf([&] { client.tcp.writeLine(huge); }), QByteArray("Not Connected"));
    QVERIFY(!client.tcp.connected());
    QVERIFY(nestedWaited);
    QVERIFY2(gaps.longest() < kFreezeMs, qPrintable(QString::number(gaps.longest())));
    // The 10 ms timer ran all along: blocked in the send, it would not have run at all.
    QVERIFY2(gaps.ticks() >= 5, qPrintable(QString::number(gaps.ticks())));
    QVERIFY(server.received().size() < huge.size());
}

void TestConnect::nestedLineQueuesBehindBlockedOne()
{
    Peer peer("127.0.0.1", 0, Role::Greets);
    SwappableClient client;
    client.Port = peer.port();
    QCOMPARE(failureOf([&] { client.connect(); }), QByteArray("<no failure>"));
    Choke choked;
    client.use(std::make_unique<ChokedTransport>(choked));

    int calls = 0;
    client.setProcessMessages([&] {
        // The first wait of the outer send runs a handler that sends a line of its own.
        if (++calls == 1)
            client.writeLine("NESTED");
        if (calls == 40)
            client.disconnect();
    });
    QCOMPARE(failureOf([&] { client.writeLine("OUTER LINE"); }), QByteArray("<no failure>"));
    // Whole lines, in the order they were handed over.
    QCOMPARE(choked.sent, QByteArray("OUTER LINE\r\nNESTED\r\n"));

    // A read that gets nothing waits in the same short slices, until the disconnect.
    QCOMPARE(failureOf([&] { (void)client.readLine(); }), QByteArray("Not Connected"));
    QVERIFY(!choked.waits.empty());
    QVERIFY2(*std::max_element(choked.waits.begin(), choked.waits.end()) <= 20,
             qPrintable(QString::number(*std::max_element(choked.waits.begin(), choked.waits.end()))));
}

void TestConnect::waitsAreSliced_data()
{
    QTest::addColumn<bool>("sending");

    QTest::newRow("read from a silent server") << false;
    QTest::newRow("send to a server that reads nothing") << true;
}

void TestConnect::waitsAreSliced()
{
    QFETCH(bool, sending);

    // Each wait slice ends with the window's events handled: count them over a wait.
    Peer peer("127.0.0.1", 0, Role::Deaf);
    LiveClient client;
    client.tcp.Port = peer.port();
    QCOMPARE(failureOf([&] { client.tcp.connect(); }), QByteArray("<no failure>"));
    QCOMPARE(QByteArray::fromStdString(client.tcp.readLine()), QByteArray("+OK 127.0.0.1"));

    QTimer::singleShot(1000, [&] { client.tcp.disconnect(); });
    GapMeter gaps;
    client.processCalls = 0;
    QElapsedTimer clock;
    clock.start();
    if (sending)
        (void)failureOf([&] { client.tcp.writeLine(std::string(16 * 1024 * 1024, 'x')); });
    else
        (void)failureOf([&] { client.tcp.readLine(2000); });
    const qint64 waited = clock.elapsed();
    QVERIFY(!client.tcp.connected());
    // Slices of 10 ms make about 100 a second; a loaded machine (or the sanitizer build)
    // makes each take longer, so only ask for a tenth of that: the 250 ms slices this
    // replaced gave 4.
    QVERIFY2(client.processCalls >= waited / 100,
             qPrintable(QStringLiteral("%1 calls in %2 ms").arg(client.processCalls).arg(waited)));
    QVERIFY2(gaps.longest() < kFreezeMs, qPrintable(QString::number(gaps.longest())));
}

// --- A real server on ::1 ---------------------------------------------------------------

void TestConnect::dovecotOverIPv6_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("tls");

    QTest::newRow("plain, ::1") << QStringLiteral("::1") << false;
    QTest::newRow("TLS on the implicit port, [::1], certificate for the address") << QStringLiteral("[::1]") << true;
}

void TestConnect::dovecotOverIPv6()
{
    QFETCH(QString, host);
    QFETCH(bool, tls);

    DovecotFixture& dovecot = *dovecot_;
    const int port = tls ? dovecot.tlsPort() : dovecot.port();

    WindowDriver w;
    w.form.Client.ImplicitTlsPort = dovecot.tlsPort();
    w.fill(host, port, QStringLiteral("alice"), QStringLiteral("secret"));
    w.connect();
    QCOMPARE(w.lines(), QStringList({"+OK Dovecot (Debian) ready.", "+OK", "+OK Logged in.", " "}));
    QCOMPARE(w.status(), kConnected);
    QVERIFY2(w.tip().endsWith(QStringLiteral("\nсервер: [::1]:%1").arg(port)), qPrintable(w.tip()));
    QVERIFY2(w.tip().startsWith(tls ? QStringLiteral("TLS 1.") : QStringLiteral("Без шифрования")),
             qPrintable(w.tip()));

    const QStringList list = w.type(QStringLiteral("LIST"));
    QCOMPARE(list.value(0), QStringLiteral("+OK 5 messages:"));
    QCOMPARE(list.last(), QStringLiteral("."));
    QCOMPARE(w.type(QStringLiteral("STAT")).value(0).left(6), QStringLiteral("+OK 5 "));
    w.disconnect();
    QCOMPARE(w.status(), kDisconnected);
    QVERIFY(!w.form.Client.connected());
}

QTEST_MAIN(TestConnect)
#include "tst_connect.moc"
