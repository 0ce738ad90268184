#include "window/desktop/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Qt 6 moved the names of file types ("Folder", "Drive", "File") from the file dialog to
// QAbstractFileIconProvider, and the Russian translation of Qt 6.4 still has them only under
// their old context: the save dialog's type column said "Folder" between Russian texts.
class QtTranslation : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override
    {
        QString text = QTranslator::translate(context, sourceText, disambiguation, n);
        if (text.isEmpty() && qstrcmp(context, "QAbstractFileIconProvider") == 0)
            text = QTranslator::translate("QFileDialog", sourceText, disambiguation, n);
        return text;
    }
};

}  // namespace

bool installQtTranslation(QCoreApplication& application)
{
    // Sizes, dates and file types in Qt's dialogs (the save dialog's columns) follow the
    // default locale: Russian like the rest of the window, whatever LANG says.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    auto* translator = new QtTranslation(&application);
    if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
