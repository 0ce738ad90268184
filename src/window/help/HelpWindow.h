// A small window with our POP3 command reference, "POP3-1.htm", which the help pane names.
#pragma once

#include <QUrl>
#include <QWidget>

class QTextBrowser;

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    // A window of its own that stays with `parent` and goes with it.
    explicit HelpWindow(QWidget* parent = nullptr);

    // Where the reference is: built into the program, so it opens from the build tree
    // and from an installed copy alike.
    static QUrl referenceUrl();

    QTextBrowser* browser() const { return browser_; }

protected:
    // The first showing stands centred over the program's window, not in a screen corner.
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTextBrowser* browser_ = nullptr;
    bool placed_ = false;
};
