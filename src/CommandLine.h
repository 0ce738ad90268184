#pragma once

#include <QString>
#include <QStringList>

// The program's command line, answered before any window or display exists: --help and
// --version print and end the program, an unknown option ends it with a short error, and
// Qt's own options (-platform, -style ...) pass on to the application object.
namespace commandline {

enum class Language { English, Russian };

struct Outcome {
    bool startWindow = true;
    int exitCode = 0;
    QString out;              // for standard output
    QString err;              // for standard error
    bool styleGiven = false;  // -style chose the widget style, so the default one is not forced
};

// The language of the user's messages locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG on Unix).
Language languageOfLocale();

// arguments[0] is the program as it was started.
Outcome interpret(const QStringList& arguments, Language language);

QString helpText(Language language);
QString versionText();

// Writes the outcome's texts to standard output and standard error.
void print(const Outcome& outcome);

}  // namespace commandline
