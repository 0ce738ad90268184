// Prints how long the window takes to show very large replies, and the longest time the
// window went without handling its events meanwhile (what a person would feel as a freeze).
#include "support/FakePop3Server.h"
#include "window/ClientMain.h"
#include "window/ReplyPane.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <string>

using namespace testsupport;

namespace {

std::string listReply(int count)
{
    std::string reply = "+OK " + std::to_string(count) + " messages:\r\n";
    for (int i = 1; i <= count; ++i)
        reply += std::to_string(i) + " " + std::to_string(1000 + i) + "\r\n";
    return reply + ".\r\n";
}

std::string retrReply(std::size_t bytes)
{
    std::string reply = "+OK message follows\r\n";
    const std::string line = "The quick brown fox jumps over the lazy dog, again and again and again.\r\n";
    while (reply.size() < bytes)
        reply += line;
    return reply + ".\r\n";
}

void run(const char* name, const std::string& command, const std::string& reply)
{
    FakePop3Server server({Send("+OK ready\r\n"), ReadLine(), Send("+OK\r\n"), ReadLine(), Send("+OK\r\n"),
                           ExpectLine(command), Send(reply), Hold()});
    TFormMain form(Presets::make({}, {}, {}, {}));
    form.showCentred();
    if (!QTest::qWaitForWindowExposed(&form))
        std::fprintf(stderr, "the window was not shown\n");
    form.findChild<QComboBox*>("ComboHost")->setEditText("127.0.0.1");
    form.findChild<QLineEdit*>("edtPort")->setText(QString::number(server.port()));
    QTest::mouseClick(form.findChild<QPushButton*>("btnConnect"), Qt::LeftButton);

    // A timer that wants to run every 10 ms: the longest gap between its runs is the
    // longest time the window could not answer.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        ++ticks;
    });

    auto* edit = form.findChild<QLineEdit*>("edtCommand");
    edit->setText(QString::fromStdString(command));
    QElapsedTimer total;
    total.start();
    sinceTick.start();
    ticker.start(10);
    QTest::keyClick(edit, Qt::Key_Return);
    const qint64 ms = total.elapsed();
    ticker.stop();
    longestGap = std::max(longestGap, sinceTick.elapsed());

    const int lines = static_cast<int>(form.findChild<ReplyPane*>("lBoxREsults")->lineCount()) - 1;
    std::printf("%-28s %10zu bytes %8d lines shown %8lld ms %6.1f MB/s  longest freeze %5lld ms  (%d ticks)\n", name,
                reply.size(), lines, static_cast<long long>(ms),
                ms > 0 ? reply.size() / 1e3 / static_cast<double>(ms) : 0.0, static_cast<long long>(longestGap), ticks);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    run("LIST of 100000 messages", "LIST", listReply(100000));
    run("RETR of 20 MB", "RETR 1", retrReply(20u * 1024 * 1024));
    return 0;
}
