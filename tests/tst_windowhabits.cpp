// What a desktop user expects of the window: a status line whose whole text can always be
// read, Enter in the boxes of the connection, the reference window placed over the window
// and closed by Escape, and one look for an explanation however it is asked for.
#include "support/FakePop3Server.h"
#include "support/WindowDriver.h"
#include "window/help/HelpWindow.h"
#include "window/help/ReplyExplanations.h"
#include "window/StatusLine.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QToolTip>

using namespace testsupport;

namespace {

using Window = WindowDriver;

}  // namespace

class TestWindowHabits : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void longStatusIsElidedAndWhole();
    void shortStatusIsWhole();
    void enterInABoxConnects_data();
    void enterInABoxConnects();
    void referenceCentredAndEscapeCloses();
    void explanationPopupLooksLikeTheTooltip();
};

void TestWindowHabits::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestWindowHabits::longStatusIsElidedAndWhole()
{
    // The hint about TLS on the first byte, the longest status text there is.
    Window w;
    const QString whole = greetingLate(110);
    auto* line = w.find<StatusLine>("StatusBar1");
    line->showMessage(whole);
    // At the design width the text does not fit: it ends in "…", and nothing of it is lost.
    QVERIFY(line->isElided());
    QVERIFY2(line->shownText().endsWith(QChar(0x2026)), qPrintable(line->shownText()));
    QVERIFY(whole.startsWith(line->shownText().chopped(1)));
    QVERIFY(line->fontMetrics().horizontalAdvance(line->shownText()) <= line->width());
    QCOMPARE(line->accessibleDescription(), whole);

    // The mouse on the status line: the tooltip has the whole text, then the connection.
    const QPoint at(20, line->height() / 2);
    QHelpEvent hover(QEvent::ToolTip, at, line->mapToGlobal(at));
    QApplication::sendEvent(line, &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), whole);
    line->setToolTip(QStringLiteral("details of the connection"));
    QApplication::sendEvent(line, &hover);
    QTRY_VERIFY(QToolTip::text().endsWith(QStringLiteral("\n\ndetails of the connection")));
    QToolTip::hideText();

    // Wide enough, the same text is shown whole.
    w.form.resize(line->fontMetrics().horizontalAdvance(whole) + 80, w.form.height());
    QTRY_VERIFY(!line->isElided());
    QCOMPARE(line->shownText(), whole);
}

void TestWindowHabits::shortStatusIsWhole()
{
    Window w;
    auto* line = w.find<StatusLine>("StatusBar1");
    QTRY_COMPARE(w.status(), kReminder);
    QVERIFY(!line->isElided());
    QCOMPARE(line->shownText(), kReminder);
    QCOMPARE(line->tipText(), line->toolTip());
}

void TestWindowHabits::enterInABoxConnects_data()
{
    QTest::addColumn<QString>("box");
    QTest::newRow("Host") << QStringLiteral("ComboHost");
    QTest::newRow("USER_Id") << QStringLiteral("ComboUser");
    QTest::newRow("Pass") << QStringLiteral("ComboPass");
    QTest::newRow("Port") << QStringLiteral("edtPort");
}

void TestWindowHabits::enterInABoxConnects()
{
    QFETCH(QString, box);
    FakePop3Server server(loginScript() + Script{Hold()});
    Window w;
    w.fill(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("alice"), QStringLiteral("secret"));
    auto* widget = w.form.findChild<QWidget*>(box);
    QVERIFY(widget != nullptr);
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Return);
    QTRY_COMPARE(w.status(), kConnected);
    QCOMPARE(w.lines(), QStringList({"+OK ready", "+OK", "+OK Logged in.", " "}));
    // The text typed stays as it was: Enter adds nothing to a list.
    QCOMPARE(w.host()->count(), 2);
}

void TestWindowHabits::referenceCentredAndEscapeCloses()
{
    Window w;
    w.form.move(40, 30);
    QTest::keyClick(&w.form, Qt::Key_F1);
    QTRY_VERIFY(w.form.helpWindow() != nullptr && w.form.helpWindow()->isVisible());
    HelpWindow* help = w.form.helpWindow();
    // Centred over the window (within what the screen allows), not in the screen's corner.
    const QRect room = w.form.screen()->availableGeometry();
    QPoint expected =
        w.form.frameGeometry().center() - QPoint(help->frameGeometry().width() / 2, help->frameGeometry().height() / 2);
    expected.setX(std::clamp(expected.x(), room.left(), room.right() - help->frameGeometry().width() + 1));
    expected.setY(std::clamp(expected.y(), room.top(), room.bottom() - help->frameGeometry().height() + 1));
    QVERIFY2((help->frameGeometry().topLeft() - expected).manhattanLength() <= 2,
             qPrintable(QStringLiteral("at %1,%2, expected %3,%4")
                            .arg(help->frameGeometry().x())
                            .arg(help->frameGeometry().y())
                            .arg(expected.x())
                            .arg(expected.y())));
    QVERIFY(help->frameGeometry().topLeft() != room.topLeft());

    // Escape closes it, also while the reference text has the focus.
    help->browser()->setFocus();
    QTest::keyClick(help->browser(), Qt::Key_Escape);
    QTRY_VERIFY(!help->isVisible());
    // F1 opens it again, where it was.
    QTest::keyClick(&w.form, Qt::Key_F1);
    QTRY_VERIFY(help->isVisible());
}

void TestWindowHabits::explanationPopupLooksLikeTheTooltip()
{
    FakePop3Server server(loginScript() + Script{Hold()});
    Window w;
    w.connectTo(server.port());
    QTRY_COMPARE(w.status(), kConnected);
    auto* explanations = w.form.findChild<ReplyExplanations*>();
    QVERIFY(explanations != nullptr);
    ReplyPane* pane = w.results();
    pane->setSelection({0, 0}, {0, 0});
    explanations->explainCaretLine();
    QTRY_VERIFY(explanations->popup() != nullptr && explanations->popup()->isVisible());
    QFrame* popup = explanations->popup();
    auto* label = popup->findChild<QLabel*>(QStringLiteral("explanationText"));
    QVERIFY(label != nullptr);

    // The tooltip of the same line, for comparison.
    const QPoint onGreeting(20, pane->fontMetrics().height() / 2 + 2);
    QHelpEvent hover(QEvent::ToolTip, onGreeting, pane->viewport()->mapToGlobal(onGreeting));
    QApplication::sendEvent(pane->viewport(), &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(label->font(), QToolTip::font());
    QCOMPARE(popup->palette().color(QPalette::ToolTipBase), QToolTip::palette().color(QPalette::ToolTipBase));
    QCOMPARE(label->palette().color(label->foregroundRole()), QToolTip::palette().color(QPalette::ToolTipText));
    QCOMPARE(label->foregroundRole(), QPalette::ToolTipText);
    QCOMPARE(popup->frameStyle(), int(QFrame::NoFrame));
    // The same words; the popup adds the link into the reference.
    QVERIFY(label->text().contains(QStringLiteral("Приветствие"))
            && QToolTip::text().contains(QStringLiteral("Приветствие")));
    QToolTip::hideText();
    popup->close();
}

QTEST_MAIN(TestWindowHabits)
#include "tst_windowhabits.moc"
