/*
 * Turns the words of the command line into an Outcome, a plain value that says whether to open the
 * window, what to print and which exit code to end with. The interpret function runs a parser that
 * knows the program's own options and Qt's by name, then takes the first answer that applies:
 * help, version, a usage error, a stray argument, or a normal start. It prints nothing and ends
 * nothing itself; print writes the texts and the caller acts on the rest. The language is passed
 * in, and languageOfLocale can supply it. The functions share only the two constant tables of Qt
 * option names.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QLocale>
#include <QtGlobal>

#include <openssl/crypto.h>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace commandline {

namespace {

// Qt's own options that take a value (QGuiApplication, QApplication and the platform
// plugins). They are accepted here so that they reach the application object unchanged.
const char* const kQtValueOptions[] = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qwindowgeometry",
    "qwindowicon",
    "qwindowtitle",
    "qmljsdebugger",
    "session",
    "style",
    "stylesheet",
    "display",
    "geometry",
    "title",
    "name",
    "visual",
    "im",
    "dialogs",
    "fontengine",
    "darkmode",
};
// ... and those that take none.
const char* const kQtFlagOptions[] = {
    "reverse", "widgetcount", "nograb", "dograb", "sync", "ncols", "cmap", "nocrashhandler",
};

// The option is shown just as the caller passes it, so it must already carry its dashes. The text
// ends with its own line end because print adds none.
QString unknownOptionText(const QString& option, Language language)
{
    if (language == Language::Russian)
        return QStringLiteral("pop3client: неизвестный параметр «%1»\n"
                              "Список параметров: pop3client --help\n")
            .arg(option);
    return QStringLiteral("pop3client: unknown option '%1'\n"
                          "Try 'pop3client --help' for the list of options.\n")
        .arg(option);
}

QString missingValueText(const QString& option, Language language)
{
    if (language == Language::Russian)
        return QStringLiteral("pop3client: параметру «%1» нужно значение\n"
                              "Список параметров: pop3client --help\n")
            .arg(option);
    return QStringLiteral("pop3client: option '%1' needs a value\n"
                          "Try 'pop3client --help' for the list of options.\n")
        .arg(option);
}

QString unexpectedArgumentText(const QString& argument, Language language)
{
    if (language == Language::Russian)
        return QStringLiteral("pop3client: лишний аргумент «%1» (программа не открывает файлов)\n"
                              "Список параметров: pop3client --help\n")
            .arg(argument);
    return QStringLiteral("pop3client: unexpected argument '%1' (the program opens no files)\n"
                          "Try 'pop3client --help' for the list of options.\n")
        .arg(argument);
}

// How the option called `name` was written on the command line (one dash or two).
QString writtenForm(const QStringList& arguments, const QString& name)
{
    // Starts at 1 because word 0 is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString word = arguments.at(i);
        const qsizetype equals = word.indexOf(QLatin1Char('='));
        // Cuts a value given with an equals sign, so "--foo=1" is compared as "--foo". Without one
        // indexOf gives -1 and the word stays whole.
        if (equals > 0)
            word.truncate(equals);
        if (word == QLatin1Char('-') + name || word == QLatin1String("--") + name)
            return word;
    }
    // Falls back to one dash, the form Qt's own options use, when no word matches the name.
    return QLatin1Char('-') + name;
}

}  // namespace

Language languageOfLocale()
{
    // The language the user reads messages in: on Unix LANGUAGE, LC_ALL, LC_MESSAGES and LANG,
    // as gettext takes them; elsewhere the user's interface language.
    const QStringList languages = QLocale::system().uiLanguages();
    // Only the first choice counts: a user who lists English before Russian gets English, and so
    // does one whose list is empty.
    if (!languages.isEmpty() && QLocale(languages.constFirst()).language() == QLocale::Russian)
        return Language::Russian;
    return Language::English;
}

// Each language has one whole text, so a changed option or path must be edited in both. The
// columns are lined up with spaces inside the literals.
QString helpText(Language language)
{
    if (language == Language::Russian)
        return QStringLiteral("Использование: pop3client [ПАРАМЕТР]...\n"
                              "Консоль POP3 для рабочего стола: одно окно, в котором подключаются к серверу,\n"
                              "входят в ящик, набирают команды POP3 (LIST, RETR 2, TOP 2 5, DELE 3, QUIT)\n"
                              "и видят строки ответа сервера такими, какими они пришли.\n"
                              "\n"
                              "Параметры:\n"
                              "  -h, --help         показать эту справку и выйти\n"
                              "  -v, --version      показать версии pop3client, Qt и OpenSSL и выйти\n"
                              "\n"
                              "Параметры Qt:\n"
                              "  -platform ИМЯ      оконная система: xcb, wayland, offscreen ...\n"
                              "  -display ДИСПЛЕЙ   дисплей X (для xcb)\n"
                              "  -style ИМЯ         стиль элементов окна (без него: Windows; ещё Fusion)\n"
                              "  -stylesheet ФАЙЛ   таблица стилей Qt для окна\n"
                              "  -reverse           расположить окно справа налево\n"
                              "  Остальные стандартные параметры Qt (-platformtheme, -platformpluginpath, -plugin,\n"
                              "  -qwindowgeometry, -qwindowicon, -session, -widgetcount ...) тоже передаются Qt.\n"
                              "\n"
                              "Переменные окружения:\n"
                              "  SSL_CERT_FILE, SSL_CERT_DIR   доверенные сертификаты частного УЦ (OpenSSL)\n"
                              "  QT_QPA_PLATFORM               то же, что -platform\n"
                              "\n"
                              "Файлы:\n"
                              "  ~/.config/pop3client/pop3client.conf   запомненные переключатели и папка сохранения\n"
                              "\n"
                              "Клавиши, два вида сохранения, кодировки и примеры: man pop3client\n");
    return QStringLiteral(
        "Usage: pop3client [OPTION]...\n"
        "A desktop console for POP3 mail servers: one window in which you connect to a\n"
        "server, log in, type raw POP3 commands (LIST, RETR 2, TOP 2 5, DELE 3, QUIT)\n"
        "and watch the server's reply lines exactly as they arrive.\n"
        "\n"
        "Options:\n"
        "  -h, --help         show this help and exit\n"
        "  -v, --version      show the versions of pop3client, Qt and OpenSSL and exit\n"
        "\n"
        "Qt's options:\n"
        "  -platform NAME     the window system: xcb, wayland, offscreen ...\n"
        "  -display DISPLAY   the X display (xcb)\n"
        "  -style NAME        the style of the window's controls (Windows unless given; also Fusion)\n"
        "  -stylesheet FILE   a Qt style sheet for the window\n"
        "  -reverse           lay the window out from right to left\n"
        "  Qt's other standard options (-platformtheme, -platformpluginpath, -plugin,\n"
        "  -qwindowgeometry, -qwindowicon, -session, -widgetcount ...) pass on to Qt too.\n"
        "\n"
        "Environment:\n"
        "  SSL_CERT_FILE, SSL_CERT_DIR   trusted certificates of a private CA (OpenSSL's)\n"
        "  QT_QPA_PLATFORM               as -platform\n"
        "\n"
        "Files:\n"
        "  ~/.config/pop3client/pop3client.conf   the remembered switches and save folder\n"
        "\n"
        "Keys, the two saves, encodings and examples: man pop3client\n");
}

QString versionText()
{
    // qVersion() names the Qt library loaded at run time and QT_VERSION_STR the headers compiled
    // against, so the two can differ. The four values go in with a single arg call, so a percent
    // sign in one of them is not taken for a place marker.
    return QStringLiteral("pop3client %1\nQt %2 (built with %3)\n%4\n")
        .arg(QStringLiteral(POP3CLIENT_VERSION), QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR),
             QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)));
}

// The order of the checks decides what wins when several apply. The list must hold at least the
// program's name, since the failure branch reads its last word.
Outcome interpret(const QStringList& arguments, Language language)
{
    QCommandLineParser parser;
    // Qt's options are single words after one dash (-platform, -style).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(version);
    // The value name is what tells the parser to expect a value. Without it "-style Fusion" would
    // leave "Fusion" as a stray argument and the start would be refused.
    for (const char* name : kQtValueOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    for (const char* name : kQtFlagOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));

    Outcome outcome;
    // parse() reports failure through its result, where process() would print and exit by itself.
    // Options recognised on a line that fails are still recorded, so "--bogus --help" shows the
    // help and ends with 0.
    const bool parsed = parser.parse(arguments);
    // Asking for help wins over anything else on the line, as with most programs.
    if (parser.isSet(help)) {
        outcome.startWindow = false;
        outcome.out = helpText(language);
        return outcome;
    }
    // Unlike help, the version needs a line without errors: "--version --bogus" is answered with
    // the unknown option and exit code 2.
    if (parsed && parser.isSet(version)) {
        outcome.startWindow = false;
        outcome.out = versionText();
        return outcome;
    }
    if (!parsed) {
        outcome.startWindow = false;
        outcome.exitCode = 2;
        // The parser gives these names without dashes, so writtenForm looks up how the user typed
        // the word. Only the first unknown option is reported.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            outcome.err = unknownOptionText(writtenForm(arguments, unknown.constFirst()), language);
        } else {
            // The parser's other complaints: an option that takes a value ended the line, or
            // one that takes none was given one (--help=x).
            const QString last = arguments.constLast();
            // With "-style" as the last word the name becomes "style", which is in the table, so
            // the missing value is reported with the dash kept. With "-reverse=1" it becomes
            // "reverse=1", which matches nothing, so the parser's own message is used.
            QString name = last;
            while (name.startsWith(QLatin1Char('-')))
                name.remove(0, 1);
            bool valueOption = false;
            for (const char* option : kQtValueOptions)
                valueOption = valueOption || name == QLatin1String(option);
            outcome.err = valueOption ? missingValueText(last, language)
                                      : QStringLiteral("pop3client: %1\n").arg(parser.errorText());
        }
        return outcome;
    }
    // Values of known options are not counted here: "-style Fusion" passes, while "pop3client
    // mail.txt" is refused with "mail.txt" named.
    if (!parser.positionalArguments().isEmpty()) {
        outcome.startWindow = false;
        outcome.exitCode = 2;
        outcome.err = unexpectedArgumentText(parser.positionalArguments().constFirst(), language);
        return outcome;
    }
    // Reached only by a line that starts the window, so startWindow and exitCode keep their
    // defaults of true and 0.
    outcome.styleGiven = parser.isSet(QStringLiteral("style"));
    return outcome;
}

void print(const Outcome& outcome)
{
#ifdef Q_OS_WIN
    // A windowed program has no console of its own: answer in the one it was started from.
    if (GetStdHandle(STD_OUTPUT_HANDLE) == nullptr && AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Attaching a console does not connect the C streams to it, so both are reopened on it
        // before anything is written. Output already redirected to a file or pipe has a handle and
        // does not come here.
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
        // The texts are written as UTF-8, and under another code page the Russian ones would be
        // unreadable.
        SetConsoleOutputCP(CP_UTF8);
    }
#endif
    if (!outcome.out.isEmpty()) {
        // The size passed on is that of the encoded bytes, not of the QString: a Cyrillic letter
        // is one character there but two bytes in UTF-8.
        const QByteArray bytes = outcome.out.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    }
    if (!outcome.err.isEmpty()) {
        const QByteArray bytes = outcome.err.toUtf8();
        // Written as plain bytes, not as a format string, because the text can quote an argument
        // that contains percent signs.
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    }
}

}  // namespace commandline
