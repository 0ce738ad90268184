// Sends one large reply through the window again and again, for a profiler to watch the
// path from the socket to the pane without the setup around it: the fake server runs on
// a thread of its own (leave it out by thread id), everything else is the window's.
//
//   perf record -g --call-graph dwarf build/bench/bench_profile_replies list 100
//
// With POP3_PORT set (and POP3_USER, POP3_PASSWORD: a mailbox of that many messages, as
// scripts/pop3-server makes one) the window fetches from that server instead.
#include "BenchReplies.h"
#include "support/FakePop3Server.h"
#include "window/ClientMain.h"
#include "pane/view/ReplyPane.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/resource.h>

using namespace testsupport;

namespace {

double threadCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const std::string kind = argc > 1 ? argv[1] : "list";
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 20;
    // A pause before each reply, as a server that first gathers what it sends.
    const int pauseMs = argc > 3 ? std::atoi(argv[3]) : 0;
    // Sent in pieces of this size, each with a pause of a millisecond: a server that writes
    // as it goes (Dovecot writes a LIST 4 KiB at a time).
    const std::size_t piece = argc > 4 ? static_cast<std::size_t>(std::atol(argv[4])) : 0;
    if ((kind != "list" && kind != "retr") || repeats <= 0) {
        std::fprintf(stderr, "usage: %s [list|retr] [REPEATS] [PAUSE_MS] [PIECE_BYTES]\n", argv[0]);
        return 2;
    }
    const std::string command = kind == "list" ? "LIST" : "RETR 1";
    const std::string reply = kind == "list" ? benchreplies::listReply(100000) : benchreplies::retrReply(std::size_t{20} << 20);
    Script script{Send("+OK ready\r\n"), ReadLine(), Send("+OK\r\n"), ReadLine(), Send("+OK\r\n")};
    for (int i = 0; i < repeats; ++i) {
        script.push_back(ExpectLine(command));
        if (pauseMs > 0)
            script.push_back(Sleep(pauseMs));
        if (piece == 0) {
            script.push_back(Send(reply));
            continue;
        }
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < reply.size(); at += piece)
            pieces.push_back(reply.substr(at, piece));
        script.push_back(SendChunks(pieces, 1));
    }
    script.push_back(Hold());
    FakePop3Server server(script);
    // A real server: one that writes as it goes, with its own pauses.
    const int realPort = qEnvironmentVariableIntValue("POP3_PORT");
    const QString user = realPort ? qEnvironmentVariable("POP3_USER") : QStringLiteral("u");
    const QString password = realPort ? qEnvironmentVariable("POP3_PASSWORD") : QStringLiteral("p");

    TFormMain form(Presets::make({}, {}, {}, {}));
    form.showCentred();
    if (!QTest::qWaitForWindowExposed(&form))
        std::fprintf(stderr, "the window was not shown\n");
    form.findChild<QComboBox*>("ComboHost")->setEditText("127.0.0.1");
    form.findChild<QLineEdit*>("edtPort")->setText(QString::number(realPort ? realPort : server.port()));
    form.findChild<QComboBox*>("ComboUser")->setEditText(user);
    form.findChild<QComboBox*>("ComboPass")->setEditText(password);
    QTest::mouseClick(form.findChild<QPushButton*>("btnConnect"), Qt::LeftButton);
    auto* edit = form.findChild<QLineEdit*>("edtCommand");
    auto* pane = form.findChild<ReplyPane*>("lBoxREsults");
    auto* clear = form.findChild<QPushButton*>("btnClear");
    // The log-in painted, and a real server done with opening the mailbox, before the first
    // command is timed.
    QTest::qWait(300);

    double cpu = 0;
    std::size_t lines = 0;
    QElapsedTimer wall;
    qint64 ms = 0;
    for (int i = 0; i < repeats; ++i) {
        edit->setText(QString::fromStdString(command));
        wall.start();
        const double before = threadCpuMs();
        QTest::keyClick(edit, Qt::Key_Return);
        pane->flushPending();
        pane->viewport()->repaint();
        cpu += threadCpuMs() - before;
        ms += wall.elapsed();
        lines += pane->lineCount() - 1;
        if (clear != nullptr)
            QTest::mouseClick(clear, Qt::LeftButton);
    }
    std::printf("%s x %d: %zu lines, %.1f ms CPU of the window's thread (%.3f us/line), %lld ms wall\n", kind.c_str(),
                repeats, lines, cpu, lines > 0 ? cpu * 1e3 / static_cast<double>(lines) : 0.0,
                static_cast<long long>(ms));
    return 0;
}
