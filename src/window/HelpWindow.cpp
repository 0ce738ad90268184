#include "window/HelpWindow.h"

#include <QTextBrowser>
#include <QVBoxLayout>

// Qt's resource registration lives at global scope; the resources sit in a static
// library, where nothing else would pull them into the program.
static void initHelpResources()
{
    Q_INIT_RESOURCE(pop3help);
}

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    initHelpResources();
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Справка по командам POP3"));
    resize(560, 480);

    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("helpBrowser"));
    // Only the reference's own anchors: nothing leaves the program.
    browser_->setOpenExternalLinks(false);
    browser_->setOpenLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    browser_->setSource(referenceUrl());
}

QUrl HelpWindow::referenceUrl()
{
    return QUrl(QStringLiteral("qrc:/help/POP3-1.htm"));
}
