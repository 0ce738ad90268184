// The line connection (mail::TIdTCPClient) against a scripted loopback server, and the
// small conversions under it: host and port texts, socket error texts, Windows-1251, and
// which commands get a one-line reply.

#include "net/Errors.h"
#include "mail/IntConversion.h"
#include "mail/MailExchange.h"
#include "net/socket/SocketApi.h"
#include "net/TIdTCPClient.h"
#include "net/Transport.h"
#include "pane/text/LineBatch.h"
#include "charset/Win1251.h"
#include "support/FakePop3Server.h"
#include "support/ImportHook.h"
#include "support/UnansweredListener.h"
#include "support/UnderWine.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

using namespace testsupport;

// ---------------------------------------------------------------------------------------
// The resolver of this whole test program, in place of the system's. No lookup leaves the
// machine (the system resolver would ask a name server elsewhere), the tests can see which
// names went to the resolver, and one made-up name resolves to the loopback address so the
// path through the resolver can connect too. A POSIX program's own getaddrinfo stands in
// front of the C library's; a Windows program imports it from ws2_32.dll, so there the
// program's import table is pointed at this one.
// ---------------------------------------------------------------------------------------
namespace fakeresolver {

// The one name lookUp() answers. The match is exact and depends on case, and every other name
// fails as unknown, so a test that expects a refusal can use any other text.
constexpr const char* kKnownName = "pop3.example.test";

// Guards queries. The lock covers both the recording in lookUp() and the copy and clear in
// takeQueries(), so a lookup made on another thread than the test's does not race with the reading
// of the list.
std::mutex mutex;
// Names in the order they were asked for, refused ones included. A null name is kept as an empty
// text. The list is shared by all tests of the program, so a test that checks it empties it first.
std::vector<std::string> queries;

// One allocation holds both the list entry and the address it points to. Because info is the first
// member of a standard-layout struct, release() can turn the addrinfo pointer back into the Answer
// pointer; a member put before it would break that cast.
struct Answer {
    addrinfo info;  // first, so the addrinfo pointer handed out is the Answer pointer
    sockaddr_in address;
};

// The names looked up since the last call.
QByteArrayList takeQueries()
{
    // Held until the return, so a name recorded meanwhile cannot fall between the copy and the
    // clear and get lost.
    std::lock_guard<std::mutex> lock(mutex);
    QByteArrayList names;
    for (const std::string& name : queries)
        names << QByteArray::fromStdString(name);
    queries.clear();
    return names;
}

// Records the name before deciding, so a refused lookup shows up in takeQueries() too. Returns 0
// or EAI_NONAME as getaddrinfo does, and leaves *result untouched on failure. The caller owns a
// returned entry and gives it back through release().
int lookUp(const char* node, addrinfo** result)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        queries.emplace_back(node ? node : "");
    }
    // The null test has to come first, because strcmp must not get a null pointer.
    if (node == nullptr || std::strcmp(node, kKnownName) != 0)
        return EAI_NONAME;
    // The braces zero the whole struct: ai_next is null, so the list ends after this entry, and
    // sin_port is 0, so a caller has to put in the port itself.
    auto* answer = new Answer{};
    answer->address.sin_family = AF_INET;
    // Addresses in a sockaddr_in are in network byte order. INADDR_LOOPBACK is 0x7F000001 in host
    // order, and htonl lays it out as the bytes 7F 00 00 01 on any machine.
    answer->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    answer->info.ai_family = AF_INET;
    answer->info.ai_socktype = SOCK_STREAM;
    answer->info.ai_addrlen = sizeof answer->address;
    // Points into the same Answer, so the address lives exactly as long as the entry and needs no
    // freeing of its own.
    answer->info.ai_addr = reinterpret_cast<sockaddr*>(&answer->address);
    *result = &answer->info;
    return 0;
}

// Takes back what lookUp() handed out and nothing else: the cast is wrong for a list from any
// other source. It does not follow ai_next, since lookUp() makes lists of one entry. A null list
// is fine, as delete ignores it.
void release(addrinfo* list)
{
    delete reinterpret_cast<Answer*>(list);
}

#ifdef _WIN32
// The signature and the WSAAPI calling convention have to match the import this function replaces,
// because callers reach it through a bare address in the import table. Service and hints are
// ignored, so the answer is IPv4 whatever was asked for.
int WSAAPI getaddrinfoInstead(PCSTR node, PCSTR /*service*/, const ADDRINFOA* /*hints*/, PADDRINFOA* result)
{
    return lookUp(node, result);
}

// Replaced together with getaddrinfo: the system's own version would try to free memory that came
// from new in lookUp().
void WSAAPI freeaddrinfoInstead(PADDRINFOA list)
{
    release(list);
}

// Before the first test: the import table is in place once the program runs.
const bool installed =
    testsupport::replaceImport("ws2_32.dll", "getaddrinfo", reinterpret_cast<void*>(&getaddrinfoInstead))
    && testsupport::replaceImport("ws2_32.dll", "freeaddrinfo", reinterpret_cast<void*>(&freeaddrinfoInstead));
#else
// Nothing to patch here, since the linker binds the program's calls to the two functions below.
// The constant exists so that the tests can ask the same question on both platforms.
const bool installed = true;
#endif

}  // namespace fakeresolver

#ifndef _WIN32
// C linkage gives the function the very symbol name that callers look for. Service and hints are
// ignored, so the port in the returned address stays 0.
extern "C" int getaddrinfo(const char* node, const char* /*service*/, const addrinfo* /*hints*/, addrinfo** result)
{
    return fakeresolver::lookUp(node, result);
}

// Has to be defined along with getaddrinfo above, or the C library would free an Answer that was
// allocated with new. The noexcept matches the C library's own declaration.
extern "C" void freeaddrinfo(addrinfo* list) noexcept
{
    fakeresolver::release(list);
}
#endif

namespace {

// Copies by length, so NUL bytes and bytes over 0x7F pass through unchanged. The tests keep their
// data as QByteArray, for readable QCOMPARE output, and cross over here to the std::string the
// tested code takes.
std::string raw(const QByteArray& b)
{
    return b.toStdString();
}

QByteArray bytes(const std::string& s)
{
    return QByteArray::fromStdString(s);
}

QByteArray repeated(qsizetype count, char c)
{
    return QByteArray(count, c);
}

// What `action` fails with: the text of an E, or what happened instead, so that a QCOMPARE
// against the expected text shows both sides.
template <class E, class F> QByteArray failureOf(F&& action)
{
    // Two nested handlers tell the expected type from the rest. An E, or a class derived from it,
    // is caught inside and gives its bare text. Any other std::exception passes the inner handler
    // and is reported with its type name, so a right text thrown as the wrong type still fails the
    // comparison. What does not derive from std::exception escapes.
    try {
        try {
            action();
        } catch (const E& e) {
            return QByteArray(e.what());
        }
    } catch (const std::exception& e) {
        return QByteArray("unexpected ") + typeid(e).name() + ": " + e.what();
    }
    // This text must stay equal to kNoFailure, which NO_FAILURE compares against.
    return QByteArray("<no failure>");
}

const QByteArray kNotConnected("Not Connected");
const QByteArray kClosedGracefully("Connection Closed Gracefully.");
const QByteArray kMaxLineExceeded("Max line length exceeded.");
// The line limit the tests set: small, so that lines over it are cheap to send.
constexpr std::size_t kTestLineLimit = 16384;
const QByteArray kNoFailure("<no failure>");
// The number, a CR LF and then the description, as mail::socketErrorText() builds it. The codes
// are Winsock's on every platform, so the same expected texts serve Linux and Windows.
const QByteArray kConnectionReset("Socket Error # 10054\r\nConnection reset by peer.");
const QByteArray kConnectionRefused("Socket Error # 10061\r\nConnection refused.");

// A step that must work. A failure is reported with its text, and the remaining tests still
// run (an exception escaping a test function ends the whole program).
#define NO_FAILURE(statement) QCOMPARE(failureOf<std::exception>([&] { statement; }), kNoFailure)

// The next line, or the text of the failure in its place.
QByteArray lineFrom(mail::TIdTCPClient& client)
{
    // A failure becomes text in angle brackets, so it can stand in a column of expected lines. For
    // example, a read after the server's close gives <failed: Connection Closed Gracefully.>,
    // which the rows of readReceivedLines_takesAReceiveAtOnce expect as it stands.
    try {
        return bytes(client.readLine());
    } catch (const std::exception& e) {
        return QByteArray("<failed: ") + e.what() + ">";
    }
}

// A client that counts its anti-freeze calls, lets a test hook into them, and can swap its
// socket for a test transport. It never waits for ever: past the guard time the hook
// disconnects, so a line that never comes fails the test instead of hanging it.
class TestClient : public mail::TIdTCPClient {
public:
    TestClient()
    {
        // The hook captures this, so a TestClient has to stay at the address it was built at. The
        // guard time runs from construction and not from the connect, so it covers everything a
        // test does with the client.
        setProcessMessages([this] { processMessagesCalled(); });
        guard_.start();
    }

    // May be empty. It runs after the counter has gone up and before the guard looks at the clock,
    // so a test's own disconnect comes ahead of the guard's.
    std::function<void()> onProcessMessages;
    // Connecting can raise this too, as connect_timeLimit shows. A test that counts the calls of a
    // single read sets it back to 0 after connecting.
    int processMessagesCalls = 0;

    // The default host is a dotted quad, which needs no lookup, so ordinary tests add nothing to
    // the resolver's list of names.
    void connectTo(int port, const std::string& host = "127.0.0.1")
    {
        Host = host;
        Port = port;
        connect();
    }

    void useTransport(std::unique_ptr<mail::Transport> replacement) { transport() = std::move(replacement); }
    using mail::TIdTCPClient::attach;

private:
    void processMessagesCalled()
    {
        ++processMessagesCalls;
        if (onProcessMessages)
            onProcessMessages();
        // The disconnect makes a waiting read fail with Not Connected, the same way
        // processMessages_disconnectInsideEndsRead checks. Testing connected() keeps the guard
        // quiet once the connection has gone.
        if (guard_.hasExpired(kGuardMs) && connected()) {
            qWarning("test guard: still waiting after %d ms, disconnecting", kGuardMs);
            disconnect();
        }
    }

    // Far longer than the 5-second sleeps in the server scripts, so a script that is merely slow
    // does not set the guard off.
    static constexpr int kGuardMs = 30000;
    QElapsedTimer guard_;
};

// What a fake transport hands out and takes in. Each entry of `receives` is what one
// receive() returns: bytes (cut to the size offered) or a failure code.
struct FakeWire {
    // Three meanings: bytes with error 0 are data, no bytes with error 0 are the peer's close, and
    // an error other than 0 is a failure whose bytes are not looked at.
    struct Receive {
        QByteArray bytes;
        int error = 0;
    };
    // An entry longer than the buffer offered stays at the front with its remaining bytes, so one
    // entry can feed several receive() calls.
    std::deque<Receive> receives;
    std::vector<std::size_t> offeredSizes;  // the buffer size of every receive() call
    // Everything sent, joined end to end with no mark between sends.
    QByteArray sent;
    bool closed = false;
};

// Keeps a reference to a FakeWire that the test owns, so the wire has to outlive the transport,
// and the test can still look at it after the client has let the transport go. A receive() gives a
// count above 0 for data, 0 for a close and the negated code for a failure.
class FakeTransport final : public mail::Transport {
public:
    explicit FakeTransport(FakeWire& wire) : wire_(wire) {}

    // Returns at once whatever time is asked for. A queued close or failure counts as readable, as
    // it does on a real socket. With an empty wire the answer is no, which sends a waiting read to
    // its hook without any delay.
    bool waitReadable(int /*ms*/) override { return !wire_.receives.empty(); }

    long receive(char* buffer, std::size_t size) override
    {
        // Noted before anything else, so calls that find the wire empty count as well.
        // readLine_receivesUpTo32768Bytes relies on this to prove that no extra call was made.
        wire_.offeredSizes.push_back(size);
        if (wire_.receives.empty())
            return -mail::wsa::kWouldBlock;
        // A reference into the deque, dead after pop_front(). That is why the error code is copied
        // out before its entry is removed.
        FakeWire::Receive& next = wire_.receives.front();
        if (next.error != 0) {
            const int error = next.error;
            wire_.receives.pop_front();
            return -error;
        }
        // With 40000 bytes queued and 32768 offered, the first call hands out 32768 and leaves
        // 7232 in the entry, and the second call hands out those.
        const auto n = std::min<std::size_t>(size, static_cast<std::size_t>(next.bytes.size()));
        std::memcpy(buffer, next.bytes.constData(), n);
        next.bytes.remove(0, static_cast<qsizetype>(n));
        // Used-up entries go, and so does an entry that was empty from the start: it copies
        // nothing, is removed here, and the 0 returned below reads as the close.
        if (next.bytes.isEmpty())
            wire_.receives.pop_front();
        return static_cast<long>(n);
    }

    // Takes the whole of every send, so these tests do not exercise partial sends, and
    // waitWritable() has nothing to wait for.
    long sendSome(const char* data, std::size_t size) override
    {
        wire_.sent.append(data, static_cast<qsizetype>(size));
        return static_cast<long>(size);
    }
    void waitWritable(int /*ms*/) override {}

    void close() override { wire_.closed = true; }

private:
    FakeWire& wire_;
};

// An open connection whose bytes come from `wire`, put in place as a connect leaves it.
struct FakeConnection {
    // Declared ahead of client on purpose: members are destroyed in reverse order, so the client
    // and the transport it holds are gone before the wire they refer to.
    FakeWire wire;
    TestClient client;

    // The transport refers to this object's own wire, so a FakeConnection must stay where it was
    // created.
    FakeConnection() { NO_FAILURE(client.attach(std::make_unique<FakeTransport>(wire))); }
};

QByteArray mismatchText(const FakePop3Server& server)
{
    QByteArray text;
    for (const std::string& m : server.mismatches())
        text += QByteArray::fromStdString(m) + '\n';
    return text;
}

// A macro, because QVERIFY2 has to return from the test function itself. It judges the mismatches
// known at this moment, so a test that needs the script played to its end calls waitFinished()
// first.
#define VERIFY_SERVER_SATISFIED(server) QVERIFY2((server).mismatches().empty(), mismatchText(server).constData())

}  // namespace

// Qt Test runs each function once per row of its _data partner. Tests about sockets talk to a
// FakePop3Server, and tests that depend on exactly which bytes one receive brings use a
// FakeConnection. Each test builds its own client and server, so the resolver's list of names is
// the state they have in common.
class TestLineConnection : public QObject {
    Q_OBJECT

private slots:
    // Reading lines
    void readLine_lineEnds_data();
    void readLine_lineEnds();
    void readReceivedLine_longLinesKeepTheirMemory_data();
    void readReceivedLine_longLinesKeepTheirMemory();
    void receiveBuffer_keepsBytesWhileGrowing();
    void readReceivedLines_takesAReceiveAtOnce_data();
    void readReceivedLines_takesAReceiveAtOnce();
    void receiveBuffer_growsAgainAfterGivingBack_data();
    void receiveBuffer_growsAgainAfterGivingBack();
    void readLine_tooLong_data();
    void readLine_tooLong();
    void readLine_tooLong_arrivingByteByByte();
    void readLine_receivesUpTo32768Bytes();
    void readLine_longReplyOverManyReceives();
    void readLine_splitAtEveryByte_data();
    void readLine_splitAtEveryByte();
    void readLine_serverClose_data();
    void readLine_serverClose();
    void readLine_resetKeepsConnection();
    void readLine_receiveFailure_data();
    void readLine_receiveFailure();
    void asciiFilter_data();
    void asciiFilter();

    // Reading and sending without a connection; sending
    void withoutConnection_data();
    void withoutConnection();
    void readLine_afterDisconnect_returnsBufferedLinesFirst();
    void writeLine_sendsTextAndCrLf_data();
    void writeLine_sendsTextAndCrLf();
    void writeLine_afterUnseenServerClose_goesOut();

    // The anti-freeze hook
    void processMessages_whileReadWaits();
    void processMessages_afterEachSend();
    void processMessages_assoonAsDataArrives();
    void processMessages_disconnectInsideEndsRead();
    void processMessages_reconnectInsideEndsRead();
    void processMessages_nestedReadsShareTheBuffer();

    // Connecting
    void connect_refused();
    void connect_timeLimit();
    void connect_unknownHost_data();
    void connect_unknownHost();
    void connect_whileConnected();
    void connect_runsOnConnectedBeforeReturning();
    void connect_failureInOnConnectedClosesSocket();
    void connect_portUsesLow16Bits_data();
    void connect_portUsesLow16Bits();
    void connect_hostNames_data();
    void connect_hostNames();
    void connect_startsAfresh_data();
    void connect_startsAfresh();

    // Host and port texts
    void parseDottedQuad_data();
    void parseDottedQuad();
    void resolveIPv4_data();
    void resolveIPv4();
    void strToInt_data();
    void strToInt();
    void strToInt_rejects_data();
    void strToInt_rejects();

    // Texts and codes
    void socketErrorText_data();
    void socketErrorText();
    void win1251_roundTripsEveryByte();
    void win1251_characters_data();
    void win1251_characters();
    void win1251_missingCharacters_data();
    void win1251_missingCharacters();
    void win1251_agreesWithIconv();
    void hasSingleLineReply_data();
    void hasSingleLineReply();
};

// =======================================================================================
// Reading lines
// =======================================================================================

void TestLineConnection::readLine_lineEnds_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArrayList>("lines");

    // Both lengths put exactly 16384 bytes before the LF, once with the CR counted and once
    // without one. The same lengths matter to readLine_tooLong, where the limit is set to 16384;
    // here the client keeps its default limit.
    const QByteArray longest = repeated(16384, 'x');
    const QByteArray longestBeforeCr = repeated(16383, 'y');

    QTest::newRow("CR LF") << QByteArray("+OK a\r\n+OK b\r\n") << QByteArrayList{"+OK a", "+OK b"};
    QTest::newRow("LF alone") << QByteArray("+OK a\n+OK b\n") << QByteArrayList{"+OK a", "+OK b"};
    QTest::newRow("lone CR inside stays") << QByteArray("a\rb\r\n") << QByteArrayList{"a\rb"};
    QTest::newRow("CR at the start stays") << QByteArray("\rab\n") << QByteArrayList{"\rab"};
    // At most one CR belongs to the line end. Of the two here, the one right before the LF goes
    // and the other stays as text.
    QTest::newRow("only the CR before LF goes") << QByteArray("ab\r\r\n") << QByteArrayList{"ab\r"};
    QTest::newRow("empty lines") << QByteArray("\r\n\n.\r\n") << QByteArrayList{"", "", "."};
    // The lengths are given because a NUL would end the literal early: 7 bytes go out, and 5
    // remain once CR and LF are taken off.
    QTest::newRow("NUL and high bytes kept")
        << QByteArray("a\0b\xC0\xFF\r\n", 7) << QByteArrayList{QByteArray("a\0b\xC0\xFF", 5)};
    QTest::newRow("16384 bytes before LF") << longest + "\n+OK\r\n" << QByteArrayList{longest, "+OK"};
    QTest::newRow("16383 bytes and CR before LF") << longestBeforeCr + "\r\n" << QByteArrayList{longestBeforeCr};
    // HTML mail without line breaks: far longer lines than any limit of old, read whole.
    QTest::newRow("16385 bytes and CR before LF") << repeated(16385, 'z') + "\r\n+OK\r\n"
                                                  << QByteArrayList{repeated(16385, 'z'), "+OK"};
    QTest::newRow("1 MB line between two") << "+OK\r\n" + repeated(1 << 20, 'm') + "\r\n.\r\n"
                                           << QByteArrayList{"+OK", repeated(1 << 20, 'm'), "."};
}

void TestLineConnection::readLine_lineEnds()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArrayList, lines);

    // The script ends in Hold() and not in Close(), so the lines have to come out on their own
    // line ends and not because the connection ended.
    FakePop3Server server({Send(raw(sent)), Hold()});
    TestClient client;
    NO_FAILURE(client.connectTo(server.port()));
    for (const QByteArray& expected : lines)
        QCOMPARE(lineFrom(client), expected);
    // Nothing may be left over: a line end that was not consumed, or a length counted wrongly,
    // would show here even when all lines compared equal.
    QCOMPARE(client.bufferedBytes(), std::size_t(0));
}

// A line of kLongLine bytes or more leaves in the memory it was received into; shorter
// ones are strings of their own. Either way the bytes are exactly the line's, and what came
// after it in the same receive is read next.
void TestLineConnection::readReceivedLine_longLinesKeepTheirMemory_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QList<bool>>("isLong");

    // All lengths are derived from the constant, so the rows stay on both sides of the boundary
    // when it changes.
    const qsizetype longSize = qsizetype(mail::TIdTCPClient::kLongLine);
    // A long line with a CR as its first byte, a NUL in the middle and 0xFF as its last. None of
    // them may be taken for a line end or the end of a string when the line keeps its receive
    // memory.
    QByteArray mixed = repeated(longSize + 5, 'q');
    mixed[0] = '\r';
    mixed[longSize / 2] = '\0';
    mixed[longSize + 4] = '\xFF';
    QByteArray manyBefore;
    QByteArrayList manyLines;
    // The 20000 lines come to 228890 bytes with their line ends, at least seven receives of 32768
    // bytes. The long line after them therefore arrives when much of the input has already been
    // consumed.
    for (int i = 0; i < 20000; ++i) {
        manyLines << "line " + QByteArray::number(i);
        manyBefore += manyLines.back() + "\r\n";
    }
    QList<bool> manyLong(manyLines.size(), false);

    // Only the line's own bytes count towards being long: with its CR LF this line takes longSize
    // + 1 bytes on the wire and is still a short one.
    QTest::newRow("one byte short of long")
        << "+OK\r\n" + repeated(longSize - 1, 's') + "\r\n.\r\n"
        << QByteArrayList{"+OK", repeated(longSize - 1, 's'), "."} << QList<bool>{false, false, false};
    QTest::newRow("long, CR inside and at its start") << mixed + "\r\n+OK\r\n"
                                                      << QByteArrayList{mixed, "+OK"} << QList<bool>{true, false};
    QTest::newRow("long, LF alone, no line after") << repeated(3 * longSize, 'l') + "\n"
                                                   << QByteArrayList{repeated(3 * longSize, 'l')} << QList<bool>{true};
    QTest::newRow("long after many short lines")
        << manyBefore + repeated(2 * longSize, 'a') + "\r\nend\r\n"
        << manyLines + QByteArrayList{repeated(2 * longSize, 'a'), "end"} << manyLong + QList<bool>{true, false};
    // The first line has exactly longSize bytes, the smallest size that counts as long. The second
    // follows directly, so handing over the first one's memory must not lose the start of the
    // next.
    QTest::newRow("two long lines in a row")
        << repeated(longSize, '1') + "\r\n" + repeated(longSize + 1, '2') + "\r\n"
        << QByteArrayList{repeated(longSize, '1'), repeated(longSize + 1, '2')} << QList<bool>{true, true};
}

void TestLineConnection::readReceivedLine_longLinesKeepTheirMemory()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArrayList, lines);
    QFETCH(QList<bool>, isLong);

    FakePop3Server server({Send(raw(sent)), Hold()});
    TestClient client;
    NO_FAILURE(client.connectTo(server.port()));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        mail::ReceivedLine line;
        NO_FAILURE(line = client.readReceivedLine());
        // The view points into memory that line holds, so the bytes are copied for the comparison
        // while line is still alive.
        const std::string_view got = line.view();
        QCOMPARE(QByteArray(got.data(), qsizetype(got.size())), lines[i]);
        QCOMPARE(line.isLong(), isLong[i]);
    }
    QCOMPARE(client.bufferedBytes(), std::size_t(0));
}

// A run is every whole line a receive brought, up to the last line asked for; what follows
// that line stays for the next read, and a line that a single read hands over in its own
// memory (or a failure, or the close) comes as a single read gives it.
void TestLineConnection::readReceivedLines_takesAReceiveAtOnce_data()
{
    QTest::addColumn<QByteArrayList>("receives");  // "<close>": the peer closes (as it does after them all)
    QTest::addColumn<QByteArrayList>("runs");      // lines joined by '|'; "=" starts a single line
    QTest::addColumn<QByteArray>("then");          // what a readLine gives next
    QTest::addColumn<bool>("smallLimit");          // lines may have kTestLineLimit bytes at most

    const QByteArray longLine = repeated(qsizetype(mail::TIdTCPClient::kLongLine), 'L');
    QByteArray manyLines;
    QByteArray manyRun;
    for (int i = 0; i < 3000; ++i) {
        // Every third line ends in LF alone, so the search meets both kinds of line end within a
        // single run.
        manyLines += "l" + QByteArray::number(i) + (i % 3 == 0 ? "\n" : "\r\n");
        manyRun += (i == 0 ? "" : "|") + ("l" + QByteArray::number(i));
    }
    // Lines of every length around sixteen bytes, the last ones with fewer than sixteen
    // received bytes after them.
    QByteArray aroundSixteen;
    QByteArray aroundSixteenRun;
    // Lengths 0 to 40, odd ones ending in LF and even ones in CR LF. The first letter moves on
    // with the length, defgh... style: length 3 gives def and length 4 gives efgh. Neighbouring
    // lines differ at every place, so a byte copied from the wrong line is noticed.
    for (int length = 0; length <= 40; ++length) {
        QByteArray line;
        for (int i = 0; i < length; ++i)
            line += static_cast<char>('a' + (length + i) % 26);
        aroundSixteen += line + (length % 2 ? "\n" : "\r\n");
        aroundSixteenRun += (length == 0 ? "" : "|") + line;
    }
    QTest::newRow("lines of every length around sixteen bytes")
        << QByteArrayList{aroundSixteen + "..\r\n.\r\n"} << QByteArrayList{aroundSixteenRun + "|..|."}
        << QByteArray("<failed: " + kClosedGracefully + ">") << false;
    // The run stops at the dot although more was received: four lines come out, the empty one
    // included, and next waits for the following read.
    QTest::newRow("one receive, up to the last line") << QByteArrayList{"+a\r\nb\n\r\n.\r\nnext\r\n"}
                                                      << QByteArrayList{"+a|b||."} << QByteArray("next") << false;
    QTest::newRow("many short lines, LF alone or CR LF")
        << QByteArrayList{manyLines + ".\r\n"} << QByteArrayList{manyRun + "|."} << QByteArray("<failed: " + kClosedGracefully + ">") << false;
    // The first receive holds one whole line and the start of another. The run gives a alone and
    // does not wait for the rest; b stays in the buffer and becomes bc with the second receive.
    QTest::newRow("a line split across two receives")
        << QByteArrayList{"a\r\nb", "c\r\n.\r\n+OK\r\n"} << QByteArrayList{"a", "bc|."} << QByteArray("+OK") << false;
    // After the first receive there is no LF, so there is no whole line to hand over yet. The CR
    // has to be kept and recognised as part of the line end once the LF arrives.
    QTest::newRow("split between its CR and LF")
        << QByteArrayList{"a\r", "\n.\r\n"} << QByteArrayList{"a|."} << QByteArray("<failed: " + kClosedGracefully + ">") << false;
    QTest::newRow("CRs that end no line stay")
        << QByteArrayList{"x\ry\r\n\r\r\n.\r\n"} << QByteArrayList{"x\ry|\r|."} << QByteArray("<failed: " + kClosedGracefully + ">") << false;
    // Neither two dots, a dot with a blank nor a dot with a letter ends the run, since the whole
    // line has to equal the text asked for. The second single dot lies behind the end and is left
    // for readLine.
    QTest::newRow("the last line is only the whole line") << QByteArrayList{"..\r\n. \r\n.x\r\n.\r\n.\r\n"}
                                                          << QByteArrayList{"..|. |.x|."} << QByteArray(".") << false;
    // A long line splits what came in one receive into three reads: the short line before it, the
    // long line by itself as a single, and then the rest as a run.
    QTest::newRow("a long line comes alone")
        << QByteArrayList{"s\r\n" + longLine + "\r\nt\r\n.\r\n"} << QByteArrayList{"s", "=" + longLine, "t|."}
        << QByteArray("<failed: " + kClosedGracefully + ">") << false;
    // The cut-off bc is not handed out. The read that meets the close gives one empty single line,
    // and the next one fails, just as readLine does in readLine_serverClose.
    QTest::newRow("a close cuts the last line off")
        << QByteArrayList{"a\r\nbc", "<close>"} << QByteArrayList{"a", "="} << QByteArray("<failed: " + kClosedGracefully + ">") << false;
    // The good line ahead of the oversized one is still delivered, and the failure comes with the
    // read that reaches the long line.
    QTest::newRow("a line over the longest fails its read")
        << QByteArrayList{"ok\r\n" + repeated(qsizetype(kTestLineLimit) + 1, 'x') + "\r\n.\r\n"} << QByteArrayList{"ok"}
        << QByteArray("<failed: " + kMaxLineExceeded + ">") << true;
}

void TestLineConnection::readReceivedLines_takesAReceiveAtOnce()
{
    QFETCH(QByteArrayList, receives);
    QFETCH(QByteArrayList, runs);
    QFETCH(QByteArray, then);
    QFETCH(bool, smallLimit);

    FakeConnection fake;
    if (smallLimit)
        fake.client.MaxLineLength = kTestLineLimit;
    for (const QByteArray& bytes : receives) {
        if (bytes == "<close>") {
            fake.wire.receives.push_back({QByteArray(), 0});
        } else {
            fake.wire.receives.push_back({bytes});
            // A would-block after each piece keeps the pieces apart: a client that goes on
            // receiving until nothing is ready still sees them as separate arrivals.
            fake.wire.receives.push_back({QByteArray(), mail::wsa::kWouldBlock});
        }
    }
    // A closing entry at the end makes a read too many fail at once with the close, and not wait
    // on an empty wire until the guard time is up.
    fake.wire.receives.push_back({QByteArray(), 0});
    // One LineRun serves all the reads, so each read has to replace completely what the one before
    // left in it.
    mail::LineRun run;
    QByteArrayList got;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        NO_FAILURE(fake.client.readReceivedLines(run, "."));
        QByteArray text;
        if (run.isSingle()) {
            text = "=" + bytes(std::string(run.single().view()));
        } else {
            for (std::size_t i = 0; i < run.size(); ++i)
                text += (i == 0 ? "" : "|") + bytes(std::string(run.line(i)));
            // The window's copy of the run, in two pieces as the pane limit may cut it: the
            // same lines, though short ones go over sixteen bytes at a time.
            LineBatch batch;
            // The halves cover uneven and empty pieces too: a run of four lines is copied as 2 and
            // 2, one of three as 1 and 2, and one of a single line as 0 and 1.
            const std::size_t half = run.size() / 2;
            batch.add(run, 0, half);
            batch.add(run, half, run.size() - half);
            QCOMPARE(batch.size(), run.size());
            for (std::size_t i = 0; i < run.size(); ++i)
                QCOMPARE(bytes(std::string(batch.line(i))), bytes(std::string(run.line(i))));
        }
        got << text;
    }
    QCOMPARE(got, runs);
    QCOMPARE(lineFrom(fake.client), then);
}

// The input memory across its forms (heap, then pages of its own that grow by remapping,
// then trimmed): every byte stays where the reader expects it.
void TestLineConnection::receiveBuffer_keepsBytesWhileGrowing()
{
    // The first term alone repeats every 256 bytes, so data moved by a whole 4096-byte page would
    // look right. The second term adds one more every 4099 bytes, which breaks that rhythm: byte
    // 4099 is 22 where the first term alone gives 21.
    const auto byteAt = [](std::size_t i) { return static_cast<char>((i * 7 + i / 4099) & 0xFF); };
    mail::ReceiveBuffer buffer;
    std::size_t written = 0;
    for (const std::size_t piece :
         {std::size_t(10), std::size_t(32768), std::size_t(1) << 20, std::size_t(3) << 20, std::size_t(12345)}) {
        // The room begins right behind the committed bytes. A later reserveMore() may move the
        // memory, so the pointer is fetched anew for each piece. Written bytes do not count in
        // size() until commit().
        char* room = buffer.reserveMore(piece);
        QVERIFY(buffer.capacity() >= written + piece);
        for (std::size_t k = 0; k < piece; ++k)
            room[k] = byteAt(written + k);
        buffer.commit(piece);
        written += piece;
    }
    QCOMPARE(buffer.size(), written);
    // The argument from is the position in the original sequence of the byte now at the buffer's
    // front, so the same check works after bytes have been erased there.
    const auto intact = [&](const mail::ReceiveBuffer& b, std::size_t from) {
        for (std::size_t k = 0; k < b.size(); ++k)
            if (b.data()[k] != byteAt(from + k))
                return false;
        return true;
    };
    QVERIFY(intact(buffer, 0));

    // After this, index 0 holds what was byte 100000, and the 4239427 bytes written have become
    // 4139427.
    buffer.eraseFront(100000);
    QCOMPARE(buffer.size(), written - 100000);
    QVERIFY(intact(buffer, 100000));
    buffer.truncate(2u << 20);
    buffer.shrinkToFit();
    QCOMPARE(buffer.size(), std::size_t(2) << 20);
    // Memory handed out in whole pages may exceed the size a little, so the check allows just
    // under two pages of 4096 bytes on top of the 2 MB.
    QVERIFY(buffer.capacity() < (2u << 20) + 4096 * 2);
    // The memory changes hands, and the source must be left as an empty buffer. Reading
    // buffer.size() after the move is therefore part of what is tested.
    mail::ReceiveBuffer moved = std::move(buffer);
    QCOMPARE(buffer.size(), std::size_t(0));
    QVERIFY(intact(moved, 100000));
    // The shrunk buffer has little or no room to spare, so appending has to work right after a
    // shrink and a move, and the new bytes have to land directly behind the old.
    moved.append(std::string_view("tail"));
    QCOMPARE(std::string_view(moved.data() + moved.size() - 4, 4), std::string_view("tail"));
}

// A connection's end gives the input memory back; the next connection's receives grow it
// again from whatever is left, a page of the system's memory included.
void TestLineConnection::receiveBuffer_growsAgainAfterGivingBack_data()
{
    QTest::addColumn<std::size_t>("kept");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<std::size_t>("more");

    const std::size_t receive = 32768;
    // Each row gives the bytes kept after the cut, whether the memory is trimmed in place, and how
    // much is then added. The small additions are one receive of 32768 bytes, and the large ones
    // are 3 MB.
    QTest::newRow("emptied, then a receive") << std::size_t(0) << false << receive;
    QTest::newRow("a line kept, then a receive") << std::size_t(100) << false << receive;
    QTest::newRow("a line kept in place, then a receive") << std::size_t(100) << true << receive;
    QTest::newRow("emptied in place, then a long line") << std::size_t(0) << true << (std::size_t(3) << 20);
    QTest::newRow("a line kept in place, then a long line") << std::size_t(100) << true << (std::size_t(3) << 20);
}

void TestLineConnection::receiveBuffer_growsAgainAfterGivingBack()
{
    QFETCH(std::size_t, kept);
    QFETCH(bool, inPlace);
    QFETCH(std::size_t, more);

    // Eight megabytes of a line cut off: memory of the system's pages.
    mail::ReceiveBuffer buffer;
    const std::size_t cutOff = std::size_t(8) << 20;
    std::memset(buffer.reserveMore(cutOff), 'x', cutOff);
    buffer.commit(cutOff);
    // Kept for an address comparison alone. Trimming in place promises not to move the bytes,
    // while shrinkToFit() makes no such promise here.
    const char* before = buffer.data();
    buffer.truncate(kept);
    if (inPlace) {
        buffer.trimInPlace();
        QVERIFY(buffer.data() == before);
    } else {
        buffer.shrinkToFit();
    }
#ifndef __linux__
    // Elsewhere the memory is the heap's, which gives nothing back in place.
    if (!inPlace)
#endif
        QVERIFY2(buffer.capacity() <= 4096 * 2, qPrintable(QString::number(buffer.capacity())));
    QCOMPARE(buffer.size(), kept);

    std::memset(buffer.reserveMore(more), 'y', more);
    buffer.commit(more);
    QCOMPARE(buffer.size(), kept + more);
    // The kept bytes are all x and the added ones all y, so a gap, an overlap or a lost byte at
    // the seam shows in one of the two comparisons.
    const std::string_view bytes = buffer.view();
    QVERIFY(bytes.substr(0, kept) == std::string(kept, 'x'));
    QVERIFY(bytes.substr(kept) == std::string(more, 'y'));
    buffer.clear();
    buffer.shrinkToFit();
    // Clearing alone is not asked to return memory. After the shrink an empty buffer must hold
    // none at all, not even one page.
    QCOMPARE(buffer.capacity(), std::size_t(0));
}

void TestLineConnection::readLine_tooLong_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArrayList>("linesBefore");

    // The limit counts every byte before the LF, a CR included.
    QTest::newRow("limit + 1 bytes before LF") << repeated(16385, 'x') + "\n" << QByteArrayList{};
    // The CR would not be part of the line's text, yet it counts: 16384 bytes and the CR make
    // 16385 before the LF, one over the limit.
    QTest::newRow("limit bytes and CR before LF") << repeated(16384, 'x') + "\r\n" << QByteArrayList{};
    // The failure must not wait for the line end, or a server that sends no LF could make the
    // buffer grow without bound.
    QTest::newRow("limit + 1 bytes and no LF yet") << repeated(16385, 'x') << QByteArrayList{};
    // A line of exactly the limit is delivered first. The +OK behind the oversized line must not
    // turn up as a reply afterwards.
    QTest::newRow("far too long, after a line at the limit") << repeated(16384, 'a') + "\n" + repeated(100000, 'x')
            + "\r\n+OK\r\n" << QByteArrayList{repeated(16384, 'a')};
}

void TestLineConnection::readLine_tooLong()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArrayList, linesBefore);

    FakePop3Server server({Send(raw(sent)), Hold()});
    TestClient client;
    client.MaxLineLength = kTestLineLimit;
    NO_FAILURE(client.connectTo(server.port()));
    for (const QByteArray& expected : linesBefore)
        QCOMPARE(lineFrom(client), expected);

    const auto read = [&] { (void)client.readLine(); };
    QCOMPARE(failureOf<mail::EIdReadLnMaxLineLengthExceeded>(read), kMaxLineExceeded);
    // The connection cannot go on in step with the server: it is closed, and nothing of
    // the long line is left to stand before later replies.
    QVERIFY(!client.connected());
    QCOMPARE(client.bufferedBytes(), std::size_t(0));
    // The server notices the close in its own time, so this check is repeated until it holds or
    // times out.
    QTRY_VERIFY(server.clientCloseSeenAt().has_value());
    // Reads after the failure report a graceful close and not Not Connected, although it was the
    // client that closed the connection.
    QCOMPARE(failureOf<mail::EIdConnClosedGracefully>(read), kClosedGracefully);
}

void TestLineConnection::readLine_tooLong_arrivingByteByByte()
{
    // The limit is found however the line comes, and no sooner than it is passed.
    FakeConnection fake;
    fake.client.MaxLineLength = 100;
    const QByteArray line = repeated(100, 'q');
    // One entry per byte: 101 for the good line with its LF, and then 101 bytes with no line end.
    for (char c : line + "\n" + repeated(101, 'r'))
        fake.wire.receives.push_back({QByteArray(1, c)});
    QCOMPARE(lineFrom(fake.client), line);
    QCOMPARE(lineFrom(fake.client), QByteArray("<failed: Max line length exceeded.>"));
    QVERIFY(fake.wire.closed);
    // An empty wire shows when the limit struck. Had the read failed on byte 100, which is still
    // allowed, one entry would be left.
    QVERIFY(fake.wire.receives.empty());
}

void TestLineConnection::readLine_receivesUpTo32768Bytes()
{
    QByteArrayList lines;
    QByteArray reply;
    // Ten lines of 3999 bytes and an LF make 40000 bytes, which is more than one receive may
    // bring.
    for (int i = 0; i < 10; ++i) {
        lines << repeated(3999, char('a' + i));
        reply += lines.back() + '\n';
    }
    FakeConnection fake;
    fake.wire.receives.push_back({reply});

    QCOMPARE(lineFrom(fake.client), lines.front());
    QCOMPARE(fake.wire.offeredSizes.size(), std::size_t(1));
    QCOMPARE(fake.wire.offeredSizes.front(), std::size_t(32768));
    // The first receive took 32768 bytes and the first line used 4000 of them, so 28768 are still
    // buffered.
    QCOMPARE(fake.client.bufferedBytes(), std::size_t(32768 - 4000));

    for (qsizetype i = 1; i < lines.size(); ++i)
        QCOMPARE(lineFrom(fake.client), lines[i]);
    // Two receives cover the whole reply: the second brings the remaining 7232 bytes, among them
    // the end of the ninth line. As long as a whole line is buffered, a read does not go to the
    // transport.
    QCOMPARE(fake.wire.offeredSizes.size(), std::size_t(2));
}

void TestLineConnection::readLine_longReplyOverManyReceives()
{
    // Far more than one receive and than the buffer's compaction point, with line lengths
    // that put line ends at ever different places in the receives.
    QByteArrayList lines;
    QByteArray reply;
    for (int i = 0; i < 2500; ++i) {
        // 37 and 701 have no common factor, so the padding takes on every length from 0 to 700
        // before it repeats, and the line ends drift through the receives.
        QByteArray line = QByteArray::number(i) + ' ' + repeated((i * 37) % 701, char('a' + i % 26));
        if (i == 1234)
            line = repeated(16383, 'L');  // CR LF end: 16384 bytes before the LF
        lines << line;
        reply += line + (i % 3 == 0 ? "\n" : "\r\n");
    }
    // Guards the test data: if the lines were made shorter, the reply might fit into a few
    // receives and the test would pass without testing anything.
    QVERIFY(reply.size() > 4 * 32768);

    FakePop3Server server({Send(raw(reply)), Hold()});
    TestClient client;
    NO_FAILURE(client.connectTo(server.port()));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray got = lineFrom(client);
        // Compared by hand, so that the message can name the line's number, its length and its
        // first 40 bytes out of 2500 lines.
        if (got != lines[i])
            QFAIL(qPrintable(QStringLiteral("line %1: got %2 bytes \"%3...\"")
                                 .arg(i)
                                 .arg(got.size())
                                 .arg(QString::fromLatin1(got.left(40)))));
    }
    QCOMPARE(client.bufferedBytes(), std::size_t(0));
}

void TestLineConnection::readLine_splitAtEveryByte_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArrayList>("lines");

    QTest::newRow("CR LF lines") << QByteArray("+OK 2 messages\r\n1 120\r\n.\r\n")
                                 << QByteArrayList{"+OK 2 messages", "1 120", "."};
    QTest::newRow("LF lines, lone CR") << QByteArray("+OK a\rb\n\n.\n") << QByteArrayList{"+OK a\rb", "", "."};
    QTest::newRow("empty lines first") << QByteArray("\r\n\r\n+OK\r\n") << QByteArrayList{"", "", "+OK"};
}

void TestLineConnection::readLine_splitAtEveryByte()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArrayList, lines);

    // One connection: the reply cut in two at every position, then once byte by byte.
    Script script;
    // Cuts run from 1 to size - 1, so neither piece is empty. The nine-byte reply of the last row
    // goes out eight times in two pieces and then once byte by byte.
    for (qsizetype at = 1; at < reply.size(); ++at)
        script.push_back(SendChunks({raw(reply.left(at)), raw(reply.mid(at))}, 10));
    std::vector<std::string> singleBytes;
    for (const char c : reply)
        singleBytes.emplace_back(1, c);
    script.push_back(SendChunks(singleBytes, 2));
    script.push_back(Hold());

    FakePop3Server server(script);
    TestClient client;
    NO_FAILURE(client.connectTo(server.port()));
    // The last round, where at equals the size, belongs to the copy sent byte by byte. All copies
    // share one connection, so a byte lost in one would upset every later one.
    for (qsizetype at = 1; at <= reply.size(); ++at) {
        for (const QByteArray& expected : lines) {
            const QByteArray got = lineFrom(client);
            // The texts are percent-encoded for the message, because the usual mistake here is a
            // stray CR or LF, which would not be visible as it is.
            if (got != expected) {
                const QString how =
                    at < reply.size() ? QStringLiteral("split at %1").arg(at) : QStringLiteral("byte by byte");
                QFAIL(qPrintable(how
                                 + QStringLiteral(": got \"%1\", expected \"%2\"")
                                       .arg(QString::fromLatin1(got.toPercentEncoding()),
                                            QString::fromLatin1(expected.toPercentEncoding()))));
            }
        }
    }
    QCOMPARE(client.bufferedBytes(), std::size_t(0));
}

void TestLineConnection::readLine_serverClose_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArrayList>("lines");

    QTest::newRow("nothing sent") << QByteArray() << QByteArrayList{};
    QTest::newRow("whole lines first") << QByteArray("+OK a\r\n+OK b\n") << QByteArrayList{"+OK a", "+OK b"};
    // The text that was cut off is not passed on as if it were a line. The read that meets the
    // close gives an empty line once, and the failure follows on the next read.
    QTest::newRow("partial line: empty text once") << QByteArray("+OK a\r\n+OK b") << QByteArrayList{"+OK a", ""};
    QTest::newRow("only a partial line") << QByteArray("+OK") << QByteArrayList{""};
    QTest::newRow("a lone CR left") << QByteArray("+OK a\r\n\r") << QByteArrayList{"+OK a", ""};
}

void TestLineConnection::readLine_serverClose()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArrayList, lines);

    Script script;
    if (!sent.isEmpty())
        script.push_back(Send(raw(sent)));
    script.push_back(Close());
    FakePop3Server server(script);
    TestClient client;
    NO_FAILURE(client.connectTo(server.port()));

    for (const QByteArray& expected : lines)
        QCOMPARE(lineFrom(client), expected);
    const auto read = [&] { (void)client.readLine(); };
    // The failure comes after all the lines, and it is this read that makes the client count as
    // disconnected.
    QCOMPARE(failureOf<mail::EIdConnClosedGracefully>(read), kClosedGracefully);
    QVERIFY(!client.connected());

    // From now on everything reports the close, and nothing goes out.
    QCOMPARE(failureOf<mail::EIdConnClosedGracefully>(read), kClosedGracefully);
    // The close is remembered as the reason: sending and reading both go on reporting it, where a
    // client that disconnected by itself reports Not Connected.
    QCOMPARE(failureOf<mail::EIdConnClosedGracefully>([&] { client.writeLine("NOOP"); }), kClosedGracefully);
    QCOMPARE(failureOf<mail::EIdConnClosedGracefully>(read), kClosedGracefully);
    QVERIFY(!client.connected());
    QVERIFY(server.waitFinished(5000));
    QCOMPARE(bytes(server.received()), QByteArray());
}

void TestLineConnection::readLine_resetKeepsConnection()
{
    SKIP_IF_WINE_HIDES_RESETS();
    // The reset waits until NOOP has arrived, and by then the client has read the greeting. A
    // reset sent earlier could discard the greeting before it was read.
    FakePop3Server server({Send("+OK hi\r\n"), ExpectLine("NOOP"), Reset()});
    TestClient client;
    NO_FAILURE(client.connectTo(server.port()));
    QCOMPARE(lineFrom(client), QByteArray("+OK hi"));
    NO_FAILURE(client.writeLine("NOOP"));

    QCOMPARE(failureOf<mail::EIdSocketError>([&] { (void)client.readLine(); }), kConnectionReset);
    // A reset is reported but does not close the client's side, unlike the close and the abort
    // codes. The caller has to disconnect, which connect_startsAfresh does before it connects
    // again.
    QVERIFY(client.connected());
    QVERIFY(server.waitFinished(5000));
    VERIFY_SERVER_SATISFIED(server);
}

void TestLineConnection::readLine_receiveFailure_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("closes");

    // The last column tells the two kinds of failure apart: 10053 and 10058 close the connection
    // by themselves, while 10054 leaves it open.
    QTest::newRow("abort 10053") << 10053 << QByteArray("Socket Error # 10053\r\nSoftware caused connection abort.")
                                 << true;
    QTest::newRow("abort 10058") << 10058
                                 << QByteArray("Socket Error # 10058\r\nCannot send or receive after socket is closed.")
                                 << true;
    QTest::newRow("reset 10054") << 10054 << kConnectionReset << false;
}

void TestLineConnection::readLine_receiveFailure()
{
    QFETCH(int, code);
    QFETCH(QByteArray, text);
    QFETCH(bool, closes);

    FakeConnection fake;
    fake.wire.receives.push_back({"+OK a\r\n"});
    // No bytes and a code: the fake transport returns the negated code, and the client has to turn
    // it into the exception with the matching text.
    fake.wire.receives.push_back({{}, code});

    QCOMPARE(lineFrom(fake.client), QByteArray("+OK a"));
    QCOMPARE(failureOf<mail::EIdSocketError>([&] { (void)fake.client.readLine(); }), text);
    QCOMPARE(fake.client.connected(), !closes);
    QCOMPARE(fake.wire.closed, closes);
}

void TestLineConnection::asciiFilter_data()
{
    QTest::addColumn<bool>("filter");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArrayList>("lines");

    // The filter is for what the window shows: lines and the ends of replies are found on
    // the bytes as the server sent them, whatever the switch says.
    QTest::newRow("off keeps bit 7") << false << QByteArray("\xC0\xE1\xFF\x80\r\n")
                                     << QByteArrayList{QByteArray("\xC0\xE1\xFF\x80")};
    QTest::newRow("on keeps bit 7 too") << true << QByteArray("\xC0\xE1\xFF\x80\r\n")
                                        << QByteArrayList{QByteArray("\xC0\xE1\xFF\x80")};
    // With bit 7 cleared, 0x8A would be 0x0A, a line feed, and the line would break in two. The
    // literal is in two parts because c and d are hex digits and would otherwise join the escape.
    QTest::newRow("on: 0x8A is no line end") << true
                                             << QByteArray("ab\x8A"
                                                           "cd\r\n")
                                             << QByteArrayList{QByteArray("ab\x8A"
                                                                          "cd")};
    QTest::newRow("on: 0x8D 0x8A is no CR LF") << true
                                               << QByteArray("ab\x8D\x8A"
                                                             "cd\n")
                                               << QByteArrayList{QByteArray("ab\x8D\x8A"
                                                                            "cd")};
    // 0xAE without bit 7 is 0x2E, the dot that ends a long reply. Filtering before that check
    // would end the reply one line too early.
    QTest::newRow("on: 0xAE alone is no \".\"") << true << QByteArray("\xAE\r\n.\r\n") << QByteArrayList{"\xAE", "."};
}

void TestLineConnection::asciiFilter()
{
    QFETCH(bool, filter);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArrayList, lines);

    FakePop3Server server({Send(raw(sent)), Hold()});
    TestClient client;
    client.ASCIIFilter = filter;
    NO_FAILURE(client.connectTo(server.port()));
    for (const QByteArray& expected : lines)
        QCOMPARE(lineFrom(client), expected);
}

// =======================================================================================
// Reading and sending without a connection; sending
// =======================================================================================

void TestLineConnection::withoutConnection_data()
{
    QTest::addColumn<bool>("connectFirst");

    QTest::newRow("never connected") << false;
    QTest::newRow("after disconnect") << true;
}

void TestLineConnection::withoutConnection()
{
    QFETCH(bool, connectFirst);

    // Optional, because the row that never connects needs no server. It is declared ahead of the
    // client, so the client is destroyed first.
    std::optional<FakePop3Server> server;
    TestClient client;
    if (connectFirst) {
        server.emplace(Script{Hold()});
        NO_FAILURE(client.connectTo(server->port()));
        client.disconnect();
    }
    QVERIFY(!client.connected());
    const auto read = [&] { (void)client.readLine(); };
    const auto send = [&] { client.writeLine("NOOP"); };
    QCOMPARE(failureOf<mail::EIdNotConnected>(read), kNotConnected);
    QCOMPARE(failureOf<mail::EIdNotConnected>(send), kNotConnected);
    // Read again after the failed send: a failed call must not change what the next one reports.
    QCOMPARE(failureOf<mail::EIdNotConnected>(read), kNotConnected);
    if (server)
        QCOMPARE(bytes(server->received()), QByteArray());
}

void TestLineConnection::readLine_afterDisconnect_returnsBufferedLinesFirst()
{
    FakeConnection fake;
    // All of this arrives in one receive, so after the first read two whole lines and the start of
    // a fourth lie in the buffer when the client disconnects.
    fake.wire.receives.push_back({"one\r\ntwo\nthree\r\nfou"});
    QCOMPARE(lineFrom(fake.client), QByteArray("one"));

    fake.client.disconnect();
    QVERIFY(fake.wire.closed);
    QCOMPARE(lineFrom(fake.client), QByteArray("two"));
    QCOMPARE(lineFrom(fake.client), QByteArray("three"));
    const auto read = [&] { (void)fake.client.readLine(); };
    QCOMPARE(failureOf<mail::EIdNotConnected>(read), kNotConnected);
    QCOMPARE(failureOf<mail::EIdNotConnected>(read), kNotConnected);
    // The partial line went with the connection: no read can complete it, and its memory
    // (a cut-off message may be hundreds of megabytes) is given back.
    QCOMPARE(fake.client.bufferedBytes(), std::size_t(0));
}

void TestLineConnection::writeLine_sendsTextAndCrLf_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("command") << QByteArray("STAT") << QByteArray("STAT\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray("\r\n");
    QTest::newRow("high bytes as they are") << QByteArray("USER \xC0\xFF") << QByteArray("USER \xC0\xFF\r\n");
    // Text with a line end inside is sent untouched and reaches the server as two lines. Whoever
    // builds a command has to keep line ends out of its arguments.
    QTest::newRow("CR LF inside as they are") << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n");
}

void TestLineConnection::writeLine_sendsTextAndCrLf()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, wire);

    FakePop3Server server({Hold()});
    TestClient client;
    client.ASCIIFilter = true;  // is for what is shown, never for what is sent
    NO_FAILURE(client.connectTo(server.port()));
    NO_FAILURE(client.writeLine(raw(text)));
    QTRY_COMPARE(bytes(server.received()), wire);
}

void TestLineConnection::writeLine_afterUnseenServerClose_goesOut()
{
    FakePop3Server server({Close()});
    TestClient client;
    NO_FAILURE(client.connectTo(server.port()));
    // Once the script has finished, the server has closed its side, so the write below is certain
    // to come after the close.
    QVERIFY(server.waitFinished(5000));

    // No read has seen the close yet, so the connection still counts as open.
    QCOMPARE(failureOf<mail::EIdException>([&] { client.writeLine("NOOP"); }), kNoFailure);
    QVERIFY(client.connected());
}

// =======================================================================================
// The anti-freeze hook
// =======================================================================================

void TestLineConnection::processMessages_whileReadWaits()
{
    // The late line is a backstop: a read that never calls the hook while it waits
    // returns it instead of failing.
    FakePop3Server server({Sleep(5000), Send("+OK late\r\n"), Hold()});
    TestClient client;
    NO_FAILURE(client.connectTo(server.port()));

    QElapsedTimer silence;
    int calls = 0;
    client.onProcessMessages = [&] {
        // The clock is started just before the read, so the hook lets about one second of silence
        // pass and then disconnects. The number of calls up to that point shows that the hook kept
        // running while the read waited.
        ++calls;
        if (silence.hasExpired(1000))
            client.disconnect();
    };
    silence.start();
    QCOMPARE(failureOf<mail::EIdNotConnected>([&] { (void)client.readLine(); }), kNotConnected);
    QVERIFY2(calls >= 3, QByteArray::number(calls).constData());
}

void TestLineConnection::processMessages_afterEachSend()
{
    FakeConnection fake;
    QByteArrayList sentAtCall;
    // Records all that has been sent so far. A call made before its line went out would show the
    // shorter text, and an additional call would add an entry.
    fake.client.onProcessMessages = [&] { sentAtCall << fake.wire.sent; };

    NO_FAILURE(fake.client.writeLine("USER a"));
    NO_FAILURE(fake.client.writeLine("PASS b"));
    NO_FAILURE(fake.client.writeLine("STAT"));
    // One call per send, each once the line has gone out.
    QCOMPARE(sentAtCall, (QByteArrayList{"USER a\r\n", "USER a\r\nPASS b\r\n", "USER a\r\nPASS b\r\nSTAT\r\n"}));
}

void TestLineConnection::processMessages_assoonAsDataArrives()
{
    FakePop3Server server({Send("+OK a\r\n"), Hold()});
    TestClient client;
    NO_FAILURE(client.connectTo(server.port()));
    // Seven bytes, the line with its CR LF, must be buffered at the last call: the hook runs after
    // the receive and before the line is taken out.
    std::vector<std::size_t> bufferedAtCall;
    client.onProcessMessages = [&] { bufferedAtCall.push_back(client.bufferedBytes()); };

    QCOMPARE(lineFrom(client), QByteArray("+OK a"));
    // Whatever waits came first, the last call came with the line's bytes in the buffer.
    QVERIFY(!bufferedAtCall.empty());
    QCOMPARE(bufferedAtCall.back(), std::size_t(7));
}

void TestLineConnection::processMessages_disconnectInsideEndsRead()
{
    FakePop3Server server({Sleep(5000), Send("+OK late\r\n"), Hold()});
    TestClient client;
    NO_FAILURE(client.connectTo(server.port()));
    // Set to 0 because connecting may have run the hook as well, and the check below is about the
    // read alone.
    client.processMessagesCalls = 0;
    client.onProcessMessages = [&] { client.disconnect(); };

    QCOMPARE(failureOf<mail::EIdNotConnected>([&] { (void)client.readLine(); }), kNotConnected);
    QCOMPARE(client.processMessagesCalls, 1);  // no wait after the disconnect
    QVERIFY(!client.connected());
    QTRY_VERIFY(server.clientCloseSeenAt().has_value());
}

void TestLineConnection::processMessages_reconnectInsideEndsRead()
{
    // A handler run during the wait closes this connection and opens another; its lines
    // are read by whoever opened it, never by the read that waited on the old one.
    FakeConnection fake;
    FakeWire second;
    second.receives.push_back({"+OK new\r\nnot for the old read\r\n"});
    QByteArray nested;
    bool reconnected = false;
    fake.client.onProcessMessages = [&] {
        // The flag is set in the same step that tests it, because the nested read below can run
        // this hook again and must not start another reconnect.
        if (std::exchange(reconnected, true))
            return;
        fake.client.disconnect();
        fake.client.attach(std::make_unique<FakeTransport>(second));
        nested = lineFrom(fake.client);
    };
    // The outer read began on the old connection and has to fail, although a whole line of the new
    // one is buffered by then. The last check finds that line still waiting.
    QCOMPARE(failureOf<mail::EIdNotConnected>([&] { (void)fake.client.readLine(); }), kNotConnected);
    QCOMPARE(nested, QByteArray("+OK new"));
    QCOMPARE(lineFrom(fake.client), QByteArray("not for the old read"));
}

void TestLineConnection::processMessages_nestedReadsShareTheBuffer()
{
    // Reads nested at every wait take the lines in the order they complete, and a long
    // line that grows across many receives (moving the buffer) comes out whole.
    FakeConnection fake;
    const QByteArray longLine = repeated(200000, 'w');
    QByteArray stream = "one\r\n" + longLine + "\r\ntwo\r\nthree\r\nfour\r\n";
    // The stream has 200025 bytes, so it arrives in 201 pieces. The would-block behind each piece
    // makes the read wait, and so run the hook, again and again in the middle of the long line.
    for (qsizetype at = 0; at < stream.size(); at += 1000) {
        fake.wire.receives.push_back({stream.mid(at, 1000)});
        fake.wire.receives.push_back({QByteArray(), mail::wsa::kWouldBlock});
    }
    QByteArrayList order;
    int depth = 0;
    fake.client.onProcessMessages = [&] {
        // At most three reads are nested under the outer one, and no new read starts once three
        // lines are in. Without a bound, every wait inside a nested read would open yet another.
        if (depth >= 3 || order.size() >= 3)
            return;
        ++depth;
        // The line is added when its read returns, so the list holds the order in which the reads
        // completed and not the order in which they began.
        order << lineFrom(fake.client);
        --depth;
    };
    order << lineFrom(fake.client);
    QCOMPARE(order, QByteArrayList({"one", longLine, "two", "three", "four"}));
}

// =======================================================================================
// Connecting
// =======================================================================================

void TestLineConnection::connect_refused()
{
    TestClient client;
    QCOMPARE(failureOf<mail::EIdConnectException>([&] { client.connectTo(FakePop3Server::refusedPort()); }),
             kConnectionRefused);
    QVERIFY(!client.connected());
}

void TestLineConnection::connect_timeLimit()
{
    // Nothing answers: the connect gives up at its limit, and the window was served all
    // along in 125 ms steps.
    UnansweredListener listener;
    TestClient client;
    // 700 ms hold five whole steps of 125 ms. The check below asks for four calls, which leaves
    // some slack on a busy machine.
    client.ConnectLimitMs = 700;
    QCOMPARE(failureOf<mail::EIdConnectTimeout>([&] { client.connectTo(listener.port()); }),
             QByteArray("Connect timed out."));
    QVERIFY(!client.connected());
    QVERIFY2(client.processMessagesCalls >= 4, QByteArray::number(client.processMessagesCalls).constData());
}

void TestLineConnection::connect_unknownHost_data()
{
    QTest::addColumn<QByteArray>("host");

    QTest::newRow("unknown name") << QByteArray("no-such-host.invalid");
    QTest::newRow("bad dotted quad") << QByteArray("256.1.1.1");
    QTest::newRow("empty") << QByteArray();
}

void TestLineConnection::connect_unknownHost()
{
    QFETCH(QByteArray, host);

    // A real server listens on the port, so a client that fell back to the loopback address would
    // connect. The count of 0 accepted connections proves that it did not try.
    FakePop3Server server({Hold()});
    TestClient client;
    QCOMPARE(failureOf<mail::EIdException>([&] { client.connectTo(server.port(), raw(host)); }),
             QByteArray("Socket Error # 11001\r\nHost not found."));
    QVERIFY(!client.connected());
    QCOMPARE(server.connectionsAccepted(), std::size_t(0));
}

void TestLineConnection::connect_whileConnected()
{
    FakePop3Server server(
        {Send("+OK a\r\n+OK b\r\n"), ExpectLine("NOOP"), Send("+OK noop\r\n"), WaitForClientClose(5000)});
    TestClient client;
    NO_FAILURE(client.connectTo(server.port()));
    QCOMPARE(lineFrom(client), QByteArray("+OK a"));

    // The port is changed to one that refuses, so an attempt to dial would show as a different
    // failure. The refusal must also leave the open connection and its buffered second line as
    // they were.
    client.Port = FakePop3Server::refusedPort();
    QCOMPARE(failureOf<mail::EIdAlreadyConnected>([&] { client.connect(); }), QByteArray("Already connected."));
    QVERIFY(client.connected());

    QCOMPARE(lineFrom(client), QByteArray("+OK b"));
    NO_FAILURE(client.writeLine("NOOP"));
    QCOMPARE(lineFrom(client), QByteArray("+OK noop"));
    client.disconnect();
    QVERIFY(server.waitFinished(10000));
    VERIFY_SERVER_SATISFIED(server);
    QCOMPARE(server.connectionsAccepted(), std::size_t(1));
}

void TestLineConnection::connect_runsOnConnectedBeforeReturning()
{
    FakePop3Server server({Send("+OK ready\r\n"), ExpectLine("USER alice"), Send("+OK\r\n"), Hold()});
    TestClient client;
    bool returned = false;
    bool ranInside = false;
    bool connectedInside = false;
    QByteArrayList seen;
    client.OnConnected = [&] {
        // True while connectTo() has not yet come back, which proves that the handler runs inside
        // the connect. The exchange below also shows that it may read and write there.
        ranInside = !returned;
        connectedInside = client.connected();
        seen << lineFrom(client);
        client.writeLine("USER alice");
        seen << lineFrom(client);
    };
    NO_FAILURE(client.connectTo(server.port()));
    returned = true;

    QVERIFY(ranInside);
    QVERIFY(connectedInside);
    QCOMPARE(seen, (QByteArrayList{"+OK ready", "+OK"}));
    QVERIFY(client.connected());
    VERIFY_SERVER_SATISFIED(server);
}

void TestLineConnection::connect_failureInOnConnectedClosesSocket()
{
    // A type known to this test alone: if connect wrapped or replaced the exception, failureOf
    // would report it as unexpected even with the same text.
    struct HandlerFailure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    FakePop3Server server({WaitForClientClose(5000)});
    TestClient client;
    client.OnConnected = [] { throw HandlerFailure("greeting handler failed"); };

    QCOMPARE(failureOf<HandlerFailure>([&] { client.connectTo(server.port()); }),
             QByteArray("greeting handler failed"));
    QVERIFY(!client.connected());
    QVERIFY(server.waitFinished(10000));
    VERIFY_SERVER_SATISFIED(server);
}

void TestLineConnection::connect_portUsesLow16Bits_data()
{
    QTest::addColumn<int>("offset");

    // Adding a multiple of 65536 leaves the low 16 bits alone. Port 40000 becomes 105536 here and
    // -25536 in the last row, and both reduce to 40000 again.
    QTest::newRow("plus 65536") << 65536;
    QTest::newRow("plus 3 * 65536") << 3 * 65536;
    QTest::newRow("minus 65536") << -65536;
}

void TestLineConnection::connect_portUsesLow16Bits()
{
    QFETCH(int, offset);

    FakePop3Server server({Send("+OK here\r\n"), Hold()});
    TestClient client;
    NO_FAILURE(client.connectTo(server.port() + offset));
    QCOMPARE(lineFrom(client), QByteArray("+OK here"));
}

void TestLineConnection::connect_hostNames_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("lookedUp");

    // These spellings must reach the loopback address without asking the resolver, whatever their
    // case. The last row is the counterpart that does go through it.
    QTest::newRow("localhost") << QByteArray("localhost") << false;
    QTest::newRow("LOCALHOST") << QByteArray("LOCALHOST") << false;
    QTest::newRow("LocalHost") << QByteArray("LocalHost") << false;
    QTest::newRow("127.0.0.1") << QByteArray("127.0.0.1") << false;
    QTest::newRow("name from the resolver") << QByteArray(fakeresolver::kKnownName) << true;
}

void TestLineConnection::connect_hostNames()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, lookedUp);

    FakePop3Server server({Send("+OK here\r\n"), Hold()});
    TestClient client;
    if (lookedUp)
        QVERIFY2(fakeresolver::installed, "the program's own resolver is not in place");
    // Throws away the names left by earlier tests, so the next call shows just what this connect
    // looked up.
    fakeresolver::takeQueries();
    NO_FAILURE(client.connectTo(server.port(), raw(host)));
    QCOMPARE(fakeresolver::takeQueries(), lookedUp ? QByteArrayList{host} : QByteArrayList{});
    QCOMPARE(lineFrom(client), QByteArray("+OK here"));
}

namespace {
// The ways an earlier connection can end, or fail to begin. Each leaves something different behind
// in the client that a new connect has to clear away.
enum class Before { ServerClosed, PartialLineClosed, MaxLineExceeded, ResetThenDisconnect, Refused, OnConnectedFailed };
}
// Makes the enum usable in addColumn and QFETCH, which keep values by their meta-type. The macro
// has to stand at global scope, after the enum it names.
Q_DECLARE_METATYPE(Before)

void TestLineConnection::connect_startsAfresh_data()
{
    QTest::addColumn<Before>("before");

    QTest::newRow("server closed") << Before::ServerClosed;
    QTest::newRow("server closed after a partial line") << Before::PartialLineClosed;
    QTest::newRow("max line exceeded, then disconnect") << Before::MaxLineExceeded;
    QTest::newRow("reset, then disconnect") << Before::ResetThenDisconnect;
    QTest::newRow("connect refused") << Before::Refused;
    QTest::newRow("OnConnected failed") << Before::OnConnectedFailed;
}

void TestLineConnection::connect_startsAfresh()
{
    QFETCH(Before, before);

    TestClient client;
    const auto read = [&] { (void)client.readLine(); };
    {
        // Lives in the inner block, so the old server is gone before the new one starts. It stays
        // empty for the refused case, which needs no server.
        std::optional<FakePop3Server> old;
        switch (before) {
        case Before::ServerClosed:
            old.emplace(Script{Send("+OK old\r\n"), Close()});
            NO_FAILURE(client.connectTo(old->port()));
            QCOMPARE(lineFrom(client), QByteArray("+OK old"));
            QCOMPARE(failureOf<mail::EIdConnClosedGracefully>(read), kClosedGracefully);
            break;
        case Before::PartialLineClosed:
            old.emplace(Script{Send("+OK old\r\n+OK stale"), Close()});
            NO_FAILURE(client.connectTo(old->port()));
            QCOMPARE(lineFrom(client), QByteArray("+OK old"));
            // The close has been met, but its failure has not been fetched by another read yet.
            // That pending state must not leak into the next connection.
            QCOMPARE(lineFrom(client), QByteArray());
            break;
        case Before::MaxLineExceeded:
            old.emplace(Script{Send(raw(repeated(16385, 'x'))), Hold()});
            client.MaxLineLength = kTestLineLimit;
            NO_FAILURE(client.connectTo(old->port()));
            QCOMPARE(failureOf<mail::EIdReadLnMaxLineLengthExceeded>(read), kMaxLineExceeded);
            // The failed read has closed the connection already, so this also checks that an
            // additional disconnect() does no harm.
            client.disconnect();
            break;
        case Before::ResetThenDisconnect:
            SKIP_IF_WINE_HIDES_RESETS();
            old.emplace(Script{Reset()});
            NO_FAILURE(client.connectTo(old->port()));
            QCOMPARE(failureOf<mail::EIdSocketError>(read), kConnectionReset);
            // Needed here, because a reset leaves the client connected and a new connect would
            // fail with Already connected.
            client.disconnect();
            break;
        case Before::Refused:
            QCOMPARE(failureOf<mail::EIdConnectException>([&] { client.connectTo(FakePop3Server::refusedPort()); }),
                     kConnectionRefused);
            break;
        case Before::OnConnectedFailed:
            old.emplace(Script{Send("+OK old\r\n"), Hold()});
            client.OnConnected = [] { throw std::runtime_error("handler failed"); };
            QCOMPARE(failureOf<std::runtime_error>([&] { client.connectTo(old->port()); }),
                     QByteArray("handler failed"));
            // Taken off again, or the handler would make the connect to the fresh server fail in
            // the same way.
            client.OnConnected = nullptr;
            break;
        }
        QVERIFY(!client.connected());
    }

    FakePop3Server fresh({Send("+OK fresh\r\n"), ExpectLine("NOOP"), Send("+OK\r\n"), WaitForClientClose(5000)});
    NO_FAILURE(client.connectTo(fresh.port()));
    QVERIFY(client.connected());
    // Checked before the first read, when a leftover such as the +OK stale of the cut-off line
    // would still be in the buffer ahead of the new greeting.
    QCOMPARE(client.bufferedBytes(), std::size_t(0));
    QCOMPARE(lineFrom(client), QByteArray("+OK fresh"));
    NO_FAILURE(client.writeLine("NOOP"));
    QCOMPARE(lineFrom(client), QByteArray("+OK"));
    client.disconnect();
    QVERIFY(fresh.waitFinished(10000));
    VERIFY_SERVER_SATISFIED(fresh);
}

// =======================================================================================
// Host and port texts
// =======================================================================================

void TestLineConnection::parseDottedQuad_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<quint32>("address");  // host byte order

    QTest::newRow("127.0.0.1") << QByteArray("127.0.0.1") << true << quint32(0x7F000001);
    QTest::newRow("255.255.255.255") << QByteArray("255.255.255.255") << true << quint32(0xFFFFFFFF);
    QTest::newRow("0.0.0.0") << QByteArray("0.0.0.0") << true << quint32(0);
    // One byte per part, the first part highest: 192, 168, 10 and 20 are C0, A8, 0A and 14.
    QTest::newRow("192.168.10.20") << QByteArray("192.168.10.20") << true << quint32(0xC0A80A14);
    QTest::newRow("part over 255") << QByteArray("256.1.1.1") << false << quint32(0);
    QTest::newRow("three parts") << QByteArray("1.2.3") << false << quint32(0);
    QTest::newRow("five parts") << QByteArray("1.2.3.4.5") << false << quint32(0);
    QTest::newRow("letter") << QByteArray("1.2.3.a") << false << quint32(0);
    QTest::newRow("empty") << QByteArray() << false << quint32(0);
    QTest::newRow("leading blank") << QByteArray(" 1.2.3.4") << false << quint32(0);
    QTest::newRow("trailing blank") << QByteArray("1.2.3.4 ") << false << quint32(0);
    QTest::newRow("trailing dot") << QByteArray("1.2.3.4.") << false << quint32(0);
    QTest::newRow("empty part") << QByteArray("1..3.4") << false << quint32(0);
    QTest::newRow("sign") << QByteArray("1.2.3.-4") << false << quint32(0);
    QTest::newRow("name") << QByteArray("localhost") << false << quint32(0);
}

void TestLineConnection::parseDottedQuad()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, accepted);
    QFETCH(quint32, address);

    std::uint32_t parsed = 0x5A5A5A5A;
    QCOMPARE(mail::sock::parseDottedQuad(raw(host), parsed), accepted);
    if (accepted)
        QCOMPARE(qFromBigEndian<quint32>(parsed), address);
}

void TestLineConnection::resolveIPv4_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("code");
    QTest::addColumn<quint32>("address");  // host byte order
    QTest::addColumn<bool>("lookedUp");

    QTest::newRow("localhost") << QByteArray("localhost") << 0 << quint32(0x7F000001) << false;
    QTest::newRow("LOCALHOST") << QByteArray("LOCALHOST") << 0 << quint32(0x7F000001) << false;
    QTest::newRow("LocalHost") << QByteArray("LocalHost") << 0 << quint32(0x7F000001) << false;
    QTest::newRow("dotted quad") << QByteArray("10.1.2.3") << 0 << quint32(0x0A010203) << false;
    QTest::newRow("name the resolver knows")
        << QByteArray(fakeresolver::kKnownName) << 0 << quint32(0x7F000001) << true;
    QTest::newRow("name the resolver lacks") << QByteArray("no-such-host.invalid") << 11001 << quint32(0) << true;
    // A text that fails as a dotted quad is not refused outright but looked up as a name, so the
    // resolver sees it and the result is host not found.
    QTest::newRow("no dotted quad, so a name") << QByteArray("256.1.1.1") << 11001 << quint32(0) << true;
    QTest::newRow("localhost with more") << QByteArray("localhostx") << 11001 << quint32(0) << true;
}

void TestLineConnection::resolveIPv4()
{
    QFETCH(QByteArray, host);
    QFETCH(int, code);
    QFETCH(quint32, address);
    QFETCH(bool, lookedUp);

    if (lookedUp)
        QVERIFY2(fakeresolver::installed, "the program's own resolver is not in place");
    // Emptied first, so the comparison at the end covers this one call: a single lookup of exactly
    // the given text, or none at all.
    fakeresolver::takeQueries();
    std::uint32_t resolved = 0;
    QCOMPARE(mail::sock::resolveIPv4(raw(host), resolved), code);
    if (code == 0)
        QCOMPARE(qFromBigEndian<quint32>(resolved), address);
    QCOMPARE(fakeresolver::takeQueries(), lookedUp ? QByteArrayList{host} : QByteArrayList{});
}

void TestLineConnection::strToInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");

    QTest::newRow("110") << QByteArray("110") << 110;
    QTest::newRow("leading blanks") << QByteArray("  110") << 110;
    QTest::newRow("plus") << QByteArray("+110") << 110;
    QTest::newRow("minus") << QByteArray("-5") << -5;
    // The prefixes 0x, $ and x all mean hexadecimal, in either case: 6E is 6 * 16 + 14 = 110.
    QTest::newRow("0x") << QByteArray("0x6E") << 110;
    QTest::newRow("0X, mixed case") << QByteArray("0X6e") << 110;
    QTest::newRow("$") << QByteArray("$6E") << 110;
    QTest::newRow("x") << QByteArray("x6E") << 110;
    QTest::newRow("X") << QByteArray("X6E") << 110;
    QTest::newRow("minus $") << QByteArray("-$10") << -16;
    // Eight hex digits are taken as a 32-bit pattern, so all bits set give -1. The same amount
    // written in decimal is out of range, as the rejected 2147483648 shows.
    QTest::newRow("$FFFFFFFF") << QByteArray("$FFFFFFFF") << -1;
    QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would be of
    // a wider type.
    QTest::newRow("smallest") << QByteArray("-2147483648") << int(-2147483647 - 1);
    // Leading zeros do not switch to octal, where 110 would mean 72.
    QTest::newRow("leading zeros") << QByteArray("0000110") << 110;
}

void TestLineConnection::strToInt()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);

    std::int32_t converted = 0;
    QCOMPARE(failureOf<mail::EConvertError>([&] { converted = mail::strToInt(raw(text)); }), kNoFailure);
    QCOMPARE(converted, value);
}

void TestLineConnection::strToInt_rejects_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("letters") << QByteArray("abc");
    QTest::newRow("trailing blank") << QByteArray("110 ");
    QTest::newRow("one over the largest") << QByteArray("2147483648");
    QTest::newRow("one under the smallest") << QByteArray("-2147483649");
    QTest::newRow("$ alone") << QByteArray("$");
    QTest::newRow("0x alone") << QByteArray("0x");
    QTest::newRow("nine hex digits") << QByteArray("$123456789");
    QTest::newRow("blank inside") << QByteArray("1 1");
    // Leading blanks are skipped but a tab is not, and a blank after the digits is refused as
    // well.
    QTest::newRow("leading tab") << QByteArray("\t110");
    QTest::newRow("two signs") << QByteArray("++1");
}

void TestLineConnection::strToInt_rejects()
{
    QFETCH(QByteArray, text);

    // The message quotes the text as it was given, blanks and all, so the row with the trailing
    // blank expects '110 ' with the blank inside the quotes.
    QCOMPARE(failureOf<mail::EConvertError>([&] { (void)mail::strToInt(raw(text)); }),
             "'" + text + "' is not a valid integer value");
}

// =======================================================================================
// Texts and codes
// =======================================================================================

void TestLineConnection::socketErrorText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("refused") << 10061 << QByteArray("Socket Error # 10061\r\nConnection refused.");
    QTest::newRow("reset") << 10054 << QByteArray("Socket Error # 10054\r\nConnection reset by peer.");
    QTest::newRow("timed out") << 10060 << QByteArray("Socket Error # 10060\r\nConnection timed out.");
    QTest::newRow("host not found") << 11001 << QByteArray("Socket Error # 11001\r\nHost not found.");
    // An unknown code is no failure: the number and the CR LF stay, and the description is empty.
    QTest::newRow("unknown code") << 12345 << QByteArray("Socket Error # 12345\r\n");
}

void TestLineConnection::socketErrorText()
{
    QFETCH(int, code);
    QFETCH(QByteArray, text);

    QCOMPARE(bytes(mail::socketErrorText(code)), text);
}

void TestLineConnection::win1251_roundTripsEveryByte()
{
    std::string all;
    for (int b = 0; b < 256; ++b) {
        // Byte 0x98 has no character in the code page and is left out here. win1251_characters
        // covers it separately.
        if (b != 0x98)
            all.push_back(static_cast<char>(b));
    }
    const std::u16string text = mail::win1251ToUtf16(all);
    // One UTF-16 unit per byte. A byte dropped or doubled in one direction shows here, even if the
    // way back happened to undo it.
    QCOMPARE(text.size(), all.size());
    QCOMPARE(bytes(mail::utf16ToWin1251(text)), bytes(all));
    // And through UTF-8, the form of the program's own texts.
    QCOMPARE(bytes(mail::utf8ToWin1251(mail::win1251ToUtf8(all))), bytes(all));
}

void TestLineConnection::win1251_characters_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("codePoint");

    QTest::newRow("A") << 0x41 << 0x41;
    QTest::newRow("Cyrillic capital A") << 0xC0 << 0x0410;
    QTest::newRow("Cyrillic small ya") << 0xFF << 0x044F;
    QTest::newRow("Cyrillic capital Io") << 0xA8 << 0x0401;
    QTest::newRow("numero sign") << 0xB9 << 0x2116;
    QTest::newRow("euro sign") << 0x88 << 0x20AC;
    // Mapped to the control character of the same number in both directions, so this byte also
    // survives a round trip.
    QTest::newRow("unassigned 0x98") << 0x98 << 0x0098;
}

void TestLineConnection::win1251_characters()
{
    QFETCH(int, byte);
    QFETCH(int, codePoint);

    const std::string single(1, static_cast<char>(byte));
    QCOMPARE(QString::fromStdU16String(mail::win1251ToUtf16(single)), QString(QChar(codePoint)));
    QCOMPARE(bytes(mail::utf16ToWin1251(std::u16string(1, static_cast<char16_t>(codePoint)))), bytes(single));
}

void TestLineConnection::win1251_missingCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");

    QTest::newRow("CJK character") << QString(QChar(0x4E2D)) << QByteArray("?");
    // Two UTF-16 units but one character, so a single question mark. The row with two emoji checks
    // that four units give two.
    QTest::newRow("emoji, a surrogate pair") << QString::fromUcs4(U"\U0001F600", 1) << QByteArray("?");
    QTest::newRow("amid known ones") << (QStringLiteral("a") + QChar(0x4E2D) + QChar(0x0410) + QStringLiteral("b"))
                                     << QByteArray("a?\xC0"
                                                   "b");
    QTest::newRow("two emoji") << QString::fromUcs4(U"\U0001F600\U0001F601", 2) << QByteArray("??");
}

void TestLineConnection::win1251_missingCharacters()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);

    QCOMPARE(bytes(mail::utf16ToWin1251(text.toStdU16String())), encoded);
}

// The peer: glibc's iconv on Linux, the system's own code page 1251 on Windows (which
// has no iconv; under Wine that is Wine's table of the code page).
void TestLineConnection::win1251_agreesWithIconv()
{
    // glibc's CP1251 has no mapping for 0x98, nor has Windows' code page.
    QByteArray input;
    for (int b = 0; b < 256; ++b) {
        if (b != 0x98)
            input.append(static_cast<char>(b));
    }
#ifdef _WIN32
    const char* peer = "code page 1251";
    // One wide character per byte is enough room, since each byte of this code page gives a single
    // UTF-16 unit.
    std::wstring wide(static_cast<std::size_t>(input.size()), L'\0');
    // The flag makes the call fail on a byte it cannot map, where it would otherwise put in a
    // substitute. A wrong input then shows in the length check and not as a puzzling difference
    // later.
    const int length = ::MultiByteToWideChar(1251, MB_ERR_INVALID_CHARS, input.constData(), int(input.size()),
                                             wide.data(), int(wide.size()));
    QCOMPARE(length, int(input.size()));
    const QString expected = QString::fromWCharArray(wide.data(), length);
#else
    const char* peer = "iconv";
    const QString iconv = QStandardPaths::findExecutable(QStringLiteral("iconv"));
    if (iconv.isEmpty())
        QSKIP("iconv is not installed");
    QProcess process;
    process.start(iconv, {"-f", "CP1251", "-t", "UTF-8"});
    QVERIFY(process.waitForStarted(30000));
    process.write(input);
    // iconv reads until its input ends, so without this it would keep waiting and
    // waitForFinished() would run out of time.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QString expected = QString::fromUtf8(process.readAllStandardOutput());
#endif

    const QString ours = QString::fromStdU16String(mail::win1251ToUtf16(raw(input)));
    QCOMPARE(ours.size(), expected.size());
    // The same index serves bytes and characters, because each byte gives one UTF-16 unit. The
    // size check above keeps the access to expected within its bounds.
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (ours[i] != expected[i])
            QFAIL(qPrintable(QStringLiteral("byte 0x%1: U+%2 here, U+%3 from %4")
                                 .arg(uchar(input[i]), 2, 16, QLatin1Char('0'))
                                 .arg(ours[i].unicode(), 4, 16, QLatin1Char('0'))
                                 .arg(expected[i].unicode(), 4, 16, QLatin1Char('0'))
                                 .arg(QLatin1String(peer))));
    }
    QCOMPARE(bytes(mail::win1251ToUtf8(raw(input))), expected.toUtf8());
}

void TestLineConnection::hasSingleLineReply_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("single");

    // The argument decides for some commands: LIST 1 and AUTH PLAIN get one line, while LIST and
    // AUTH alone get a longer reply. Unknown and empty commands count as single, so a client does
    // not wait for a closing dot that may not come.
    for (const char* command : {"STAT", "stat", "DELE 1", "NOOP", "RSET", "QUIT", "USER x", "PASS y", "APOP a b",
                                "STLS", "UTF8", "LIST 1", "uidl 2", "LANG en", "AUTH PLAIN", "XYZZY", ""})
        QTest::newRow(*command ? command : "empty") << QByteArray(command) << true;
    // LIST with a trailing blank counts as having no argument. The row names are quoted so that
    // this row can be told from plain LIST in the output.
    for (const char* command : {"LIST", "UIDL", "LANG", "AUTH", "RETR 1", "TOP 1 0", "CAPA", "LIST "}) {
        const QByteArray name = *command ? QByteArray("\"") + command + '"' : QByteArray("empty");
        QTest::newRow(name.constData()) << QByteArray(command) << false;
    }
}

void TestLineConnection::hasSingleLineReply()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, single);

    QCOMPARE(mail::MailExchange::hasSingleLineReply(raw(command)), single);
}

// Runs with a QCoreApplication, so these tests need no display, and QProcess and the retrying
// checks still have an application object.
QTEST_GUILESS_MAIN(TestLineConnection)
#include "tst_lineconnection.moc"
