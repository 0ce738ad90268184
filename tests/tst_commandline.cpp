// The program's command line: --help and --version answered without a display, unknown
// options refused with a short error, and the help and the manual pages naming the same options.
#include "CommandLine.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The defaults describe a run that never ended properly: -1 and CrashExit stay in place when
// runProgram gives up, so withoutDisplay fails on its first comparison instead of reading a
// half-finished result.
struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

// The installed program as a user starts it from a terminal, here with no display at all.
Run runProgram(const QStringList& arguments, const QString& locale)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Settings inherited from the developer's session would change the outcome: QT_QPA_PLATFORM
    // could pick a platform that needs no display, and LANGUAGE can outrank LC_ALL when the
    // interface language is chosen.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_MESSAGES"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LANG"), locale);
    // LC_ALL outranks LANG and every other LC_ variable, so LC_ settings left in the environment
    // cannot bring in a second language.
    environment.insert(QStringLiteral("LC_ALL"), locale);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(POP3CLIENT_PROGRAM), arguments);
    Run run;
    // False also when the program could not be started. A program that opens a window and stays
    // would otherwise hold the test for good; after the kill, the second wait lets the process end
    // before its QProcess is destroyed.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.status = process.exitStatus();
    // A Windows program's standard streams are in text mode: each line ends in CR LF there.
    run.out = QString::fromUtf8(process.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    run.err = QString::fromUtf8(process.readAllStandardError()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return run;
}

// The options a text names: words that start with a dash and a letter.
QStringList optionsNamedIn(const QString& text)
{
    QStringList names;
    // The look-behind keeps out dashes inside words, so "built-in" gives nothing and "--style" is
    // not found again as "-style". At least two letters are needed, so "-h" is skipped, and the
    // match stops at the first other character: "--style=Fusion" gives "--style".
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])(--?[a-z][a-z]+)"));
    for (auto it = option.globalMatch(text); it.hasNext();) {
        const QString name = it.next().captured(1);
        // Each name is kept once, in order of first appearance, so the size of the list counts
        // distinct options.
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

// Reads the page from the source tree, not an installed copy. A file that cannot be opened gives
// an empty string, which the caller has to check, since an empty page names no options.
QString manPage(const char* relativePath)
{
    QFile file(QStringLiteral(POP3CLIENT_SOURCE_DIR "/packaging/man/") + QString::fromLatin1(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // roff writes a minus sign as \-.
    return QString::fromUtf8(file.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
}

}  // namespace

// QtTest runs each test once per row of the slot with the same name plus _data. withoutDisplay
// starts the real program; the other two call the commandline functions inside this process.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void withoutDisplay_data();
    void withoutDisplay();
    void qtOptionsPassOn_data();
    void qtOptionsPassOn();
    void helpAndManualNameTheSameOptions_data();
    void helpAndManualNameTheSameOptions();
};

void TestCommandLine::withoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("exitCode");
    // An empty list in this column or the next is a demand of its own: that stream must then be
    // completely empty.
    QTest::addColumn<QStringList>("outContains");
    QTest::addColumn<QStringList>("errContains");

    const QStringList none;
    const QStringList englishHelp{QStringLiteral("Usage: pop3client [OPTION]..."), QStringLiteral("--version"),
                                  QStringLiteral("-platform NAME"), QStringLiteral("man pop3client")};
    const QStringList russianHelp{QStringLiteral("Использование: pop3client [ПАРАМЕТР]..."),
                                  QStringLiteral("показать версии pop3client, Qt и OpenSSL"),
                                  QStringLiteral("man pop3client")};
    // The line end after the version makes the match exact: a program printing "1.2.3" would not
    // pass for "1.2". The Qt version is the one this test runs with, so the program must load the
    // same one.
    const QStringList versions{QStringLiteral("pop3client " POP3CLIENT_VERSION "\n"),
                               QStringLiteral("Qt ") + QString::fromLatin1(qVersion()), QStringLiteral("OpenSSL 3.")};

    QTest::newRow("--help in an English locale")
        << QStringList{QStringLiteral("--help")} << QStringLiteral("C.UTF-8") << 0 << englishHelp << none;
    QTest::newRow("-h in a Russian locale")
        << QStringList{QStringLiteral("-h")} << QStringLiteral("ru_RU.UTF-8") << 0 << russianHelp << none;
    QTest::newRow("--help in a German locale is English")
        << QStringList{QStringLiteral("--help")} << QStringLiteral("de_DE.UTF-8") << 0 << englishHelp << none;
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << QStringLiteral("C.UTF-8") << 0 << versions
                               << none;
    QTest::newRow("-v in a Russian locale")
        << QStringList{QStringLiteral("-v")} << QStringLiteral("ru_RU.UTF-8") << 0 << versions << none;
    // Help wins over the error: exit code 0 and nothing on the error stream, although the same
    // unknown option alone gives 2.
    QTest::newRow("--help after an unknown option still helps")
        << QStringList{QStringLiteral("--frobnicate"), QStringLiteral("--help")} << QStringLiteral("C.UTF-8") << 0
        << englishHelp << none;
    QTest::newRow("unknown long option") << QStringList{QStringLiteral("--frobnicate")} << QStringLiteral("C.UTF-8")
                                         << 2 << none
                                         << QStringList{QStringLiteral("pop3client: unknown option '--frobnicate'"),
                                                        QStringLiteral("Try 'pop3client --help'")};
    QTest::newRow("unknown short option in Russian")
        << QStringList{QStringLiteral("-x")} << QStringLiteral("ru_RU.UTF-8") << 2 << none
        << QStringList{QStringLiteral("pop3client: неизвестный параметр «-x»"), QStringLiteral("pop3client --help")};
    QTest::newRow("Qt's option without its value")
        << QStringList{QStringLiteral("-platform")} << QStringLiteral("C.UTF-8") << 2 << none
        << QStringList{QStringLiteral("option '-platform' needs a value")};
    QTest::newRow("a file name") << QStringList{QStringLiteral("letter.eml")} << QStringLiteral("C.UTF-8") << 2 << none
                                 << QStringList{QStringLiteral("unexpected argument 'letter.eml'")};
}

void TestCommandLine::withoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, locale);
    QFETCH(int, exitCode);
    QFETCH(QStringList, outContains);
    QFETCH(QStringList, errContains);

    const Run run = runProgram(arguments, locale);
    // Compared before the exit code, because QProcess's exit code means something only after a
    // normal exit.
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    for (const QString& text : outContains)
        QVERIFY2(run.out.contains(text), qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(text, run.out)));
    for (const QString& text : errContains)
        QVERIFY2(run.err.contains(text), qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(text, run.err)));
    // Catches stray output too, such as a complaint about the missing display next to an otherwise
    // correct answer.
    if (outContains.isEmpty())
        QCOMPARE(run.out, QString());
    if (errContains.isEmpty())
        QCOMPARE(run.err, QString());
    // An error stays short: the complaint and where to look.
    QVERIFY(run.err.count(QLatin1Char('\n')) <= 2);
}

void TestCommandLine::qtOptionsPassOn_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("styleGiven");

    QTest::newRow("none") << QStringList{} << false;
    QTest::newRow("-platform offscreen") << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")}
                                         << false;
    QTest::newRow("-style Fusion") << QStringList{QStringLiteral("-style"), QStringLiteral("Fusion")} << true;
    QTest::newRow("--style=Fusion -reverse")
        << QStringList{QStringLiteral("--style=Fusion"), QStringLiteral("-reverse")} << true;
    // The values must be taken together with their options: left over, ":1" or "640x480" would be
    // an unexpected argument, as "letter.eml" is above.
    QTest::newRow("-display :1 -qwindowgeometry 640x480")
        << QStringList{QStringLiteral("-display"), QStringLiteral(":1"), QStringLiteral("-qwindowgeometry"),
                       QStringLiteral("640x480")}
        << false;
}

void TestCommandLine::qtOptionsPassOn()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, styleGiven);
    // The list handed to interpret starts with the program's name, as argv does; the rows hold
    // only what follows it.
    arguments.prepend(QStringLiteral("pop3client"));
    const commandline::Outcome outcome = commandline::interpret(arguments, commandline::Language::English);
    QVERIFY(outcome.startWindow);
    QCOMPARE(outcome.err, QString());
    QCOMPARE(outcome.styleGiven, styleGiven);
}

void TestCommandLine::helpAndManualNameTheSameOptions_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("manual");
    // The language travels through the table as an int, and the test casts it back.
    QTest::newRow("English") << int(commandline::Language::English) << QStringLiteral("pop3client.1");
    QTest::newRow("Russian") << int(commandline::Language::Russian) << QStringLiteral("ru/pop3client.1");
}

void TestCommandLine::helpAndManualNameTheSameOptions()
{
    QFETCH(int, language);
    QFETCH(QString, manual);
    const QString help = commandline::helpText(static_cast<commandline::Language>(language));
    // The temporary byte array lives until the end of this statement, so the pointer stays valid
    // throughout the call.
    const QString page = manPage(manual.toLatin1().constData());
    QVERIFY2(!page.isEmpty(), qPrintable(manual));
    const QStringList inHelp = optionsNamedIn(help);
    // Without a lower bound, a help text in which no options were found would pass the loop below
    // without checking anything.
    QVERIFY(inHelp.size() >= 10);
    // This direction searches the whole page, so an option may be described outside the OPTIONS
    // section.
    for (const QString& option : inHelp)
        QVERIFY2(optionsNamedIn(page).contains(option), qPrintable(option + QStringLiteral(" missing in ") + manual));
    // The manual's OPTIONS section names nothing the help leaves out.
    qsizetype from = page.indexOf(QStringLiteral(".SH OPTIONS"));
    if (from < 0)
        from = page.indexOf(QStringLiteral(".SH ПАРАМЕТРЫ"));
    QVERIFY(from >= 0);
    // The search starts 4 characters on, past this heading's own ".SH "; from the same position it
    // would find itself and leave an empty section.
    const qsizetype to = page.indexOf(QStringLiteral(".SH "), from + 4);
    for (const QString& option : optionsNamedIn(page.mid(from, to - from)))
        QVERIFY2(inHelp.contains(option), qPrintable(option + QStringLiteral(" only in ") + manual));
}

// Creates a QCoreApplication rather than a GUI application, so the test itself needs no display
// either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
