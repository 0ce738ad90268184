// The program's own way out: closing the window while a command waits for its reply must end
// the application's event loop cleanly, with QUIT said, no box left behind and no hang. This
// runs the real event loop (quit on the last window closed), so it is a program of its own
// rather than a Qt Test case; its exit code is the verdict.
#include "support/FakePop3Server.h"
#include "support/ModalCloser.h"
#include "support/WindowDriver.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace testsupport;

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);

    FakePop3Server server({Send("+OK ready\r\n"), ExpectLine("user alice"), Send("+OK\r\n"), ExpectLine("pass secret"),
                           Send("+OK Logged in.\r\n"), ExpectLine("RETR 1"), Send("+OK\r\nfirst line\r\n"),
                           ExpectLine("QUIT"), WaitForClientClose(5000)});
    ModalCloser closer;
    auto* window = new WindowDriver;

    bool commandEnded = false;
    QTimer::singleShot(0, [&] {
        window->connectTo(server.port());
        // Returns only when the exchange has ended: the close below comes in the middle.
        window->type(QStringLiteral("RETR 1"));
        commandEnded = true;
    });
    QTimer::singleShot(1000, [&] { window->form.close(); });
    QTimer::singleShot(15000, [] {
        std::fprintf(stderr, "FAIL: the event loop did not end after the window closed\n");
        std::_Exit(2);
    });

    const int result = QApplication::exec();

    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what);
        failures += ok ? 0 : 1;
    };
    check(result == 0, "the event loop ended normally");
    check(commandEnded, "the waiting command ended before the program did");
    check(!window->form.isVisible(), "the window is closed");
    check(closer.boxes().isEmpty(), "no box came up behind the closed window");
    check(server.waitFinished(5000) && server.mismatches().empty(), "QUIT reached the server, then the close");
    check(window->lines() == QStringList({"+OK ready", "+OK", "+OK Logged in.", " ", "+OK", "first line"}),
          "the reply pane kept what had come");
    delete window;
    std::printf("%d passed, %d failed\n", 6 - failures, failures);
    return failures == 0 ? 0 : 1;
}
