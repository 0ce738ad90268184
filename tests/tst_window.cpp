// The main window driven as a user would: clicks and keys on the real widgets, against a
// scripted fake POP3 server on loopback.
#include "support/FakePop3Server.h"
#include "support/ModalCloser.h"
#include "support/UnansweredListener.h"
#include "support/UnderWine.h"
#include "support/WindowDriver.h"
#include "window/Boxes.h"
#include "window/ClientMain.h"
#include "window/IdleWatch.h"
#include "window/WindowCentring.h"
#include "window/help/HelpPane.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QAbstractItemView>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <chrono>
#include <functional>

// Drives a POP3 client's main window through its real widgets while a scripted server plays the
// other side, then checks panes, status line, message boxes and the bytes that reached the server.
// Functions ending in _data fill a table, and the slot of the same name runs once for each row.
// Calls such as connectTo() and type() return when the exchange they start has ended, so whatever
// must happen in the middle is put on a QTimer beforehand and runs nested in that wait. A
// ModalCloser likewise has to exist before the step that raises a box. The declaration here lets a
// whole Script be a column of the loginStatus table.
Q_DECLARE_METATYPE(testsupport::Script)

using namespace testsupport;

namespace {

using Window = WindowDriver;

}  // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared,
// with initTestCase() first. The class has no fields: a test builds its own windows and servers,
// so it can be run alone by name. Only application-wide settings, such as the style, carry over
// from one test to the next.
class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    // The window's definition
    void controls_data();
    void controls();
    void tabOrder();
    void popupsUseTheWindowsFont();
    void labels_data();
    void labels();
    void helpText();
    void startState();
    void presetsWithoutSettings();
    void presetsWithSettings();
    void passwordIsNeverReadable();
    void hostBoxCompletes();
    void resizingStretchesThePanes();
    void minimumSizeKeepsEveryControl();
    void keyboardEntrySelectsAll();
    void enterPressesTheFocusedButtonOrConnect();
    void firstActivation();
    void centredOnItsScreen_data();
    void centredOnItsScreen();
    void appendRule();
    void applicationTitle_data();
    void applicationTitle();
    void errorBoxText_data();
    void errorBoxText();

    // Connecting and logging in
    void loginShowsGreetingAndReplies_data();
    void loginShowsGreetingAndReplies();
    void loginSendsBoxTextsAsTyped();
    void serverClosingAfterGreeting();
    void refusedPort();
    void portTextThatIsNoNumber();
    void hexadecimalPort();
    void secondConnectWhileConnected();
    void windowStaysLiveWhileLoginWaits();
    void errorBoxAppearsAndClosesWithEscape();
    void disconnectDuringConnectAttempt();
    void connectTimeLimit();
    void loginStatus_data();
    void loginStatus();
    void connectPressedDuringLogin();

    // Commands
    void commandReplies_data();
    void commandReplies();
    void emptyCommandSendsCrLfAlone();
    void serverClosesMidReply();
    void resetDuringRead();
    void enterWhileNotConnected();
    void ctrlMIsEnterToo();
    void extraLoginLinesComeFirst();

    // Nesting
    void enterDuringWaitingRetr();
    void disconnectDuringWaitingExchange();
    void clearDuringWaitingExchange();
    void closeDuringWaitingExchange();
    void nestedExchangesEachEndWithTheirOwnBox();

    // Disconnecting and closing
    void disconnectSaysQuitThenCloses();
    void disconnectWhenNotConnected();
    void failingQuitGoesToErrorBox();
    void closeSaysQuit();
    void failingQuitKeepsWindowOpen();
    void quitReplyIsShown_data();
    void quitReplyIsShown();

    // Display switches
    void filterSwitches();
    void highBytes_data();
    void highBytes();
    void filterSwitchedMidReply();
    void filterActsAfterFraming_data();
    void filterActsAfterFraming();
    void passwordBoxTellsAccessibilityNoPassword();
    void clearEmptiesBothPanes();
};

void TestWindow::initTestCase()
{
    // create() returns null for a style this Qt does not have, and the platform's own style then
    // stays. With one fixed style, the sizes compared below do not hang on the desktop's theme.
    // setStyle() takes ownership of the object.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
    // The tests show and close one window after another. With Qt's default, closing the last
    // visible one would ask the application to quit, which could end the event loops that later
    // steps wait in.
    QApplication::setQuitOnLastWindowClosed(false);
}

// --- The window's definition ------------------------------------------------------------

void TestWindow::controls_data()
{
    // Values streamed into a row are matched to these columns by position and type, so a new
    // column needs a value at the same place in each row. A plain string literal may fill a
    // QString column.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    // Rectangles are x, y, width, height in the window's client area. This pane ends at 4 + 285 =
    // 289, three pixels short of the reply pane at 292, and at 100 + 313 = 413, where the status
    // bar begins. Its text column is not compared; helpText() checks the contents.
    QTest::newRow("MemoInput") << "MemoInput"
                               << "QPlainTextEdit" << QRect(4, 100, 285, 313) << QString();
    QTest::newRow("btnConnect") << "btnConnect"
                                << "QPushButton" << QRect(184, 4, 101, 25) << "Connect";
    QTest::newRow("btnClear") << "btnClear"
                              << "QPushButton" << QRect(184, 68, 101, 29) << "Очистить";
    QTest::newRow("ComboHost") << "ComboHost"
                               << "QComboBox" << QRect(76, 4, 105, 24) << "localhost";
    QTest::newRow("ComboUser") << "ComboUser"
                               << "QComboBox" << QRect(76, 28, 105, 24) << "";
    // className() gives the most derived class that has Q_OBJECT, so a control that is a subclass
    // of a Qt widget is listed under the subclass's name. This box is 20 pixels high where the
    // other combo boxes have 24.
    QTest::newRow("ComboPass") << "ComboPass"
                               << "TPasswordBox" << QRect(76, 52, 105, 20) << "";
    QTest::newRow("edtPort") << "edtPort"
                             << "QLineEdit" << QRect(76, 76, 105, 24) << "110";
    QTest::newRow("btnDisConnect") << "btnDisConnect"
                                   << "QPushButton" << QRect(184, 36, 101, 25) << "DisConnect";
    QTest::newRow("edtCommand") << "edtCommand"
                                << "TCommandEdit" << QRect(368, 3, 253, 24) << "QUIT";
    // The reply pane and the filter button above it share both edges: 292 + 329 = 621, the full
    // width of the client area.
    QTest::newRow("lBoxREsults") << "lBoxREsults"
                                 << "ReplyPane" << QRect(292, 100, 329, 313) << "";
    QTest::newRow("btnFilter") << "btnFilter"
                               << "QPushButton" << QRect(292, 32, 329, 29) << "ASCIIFilter-";
}

// Each row gets a fresh window, and the control is looked up by its object name. Renaming an
// object in the window therefore breaks this test, and so do the lookups by name in the other
// tests.
void TestWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    Window w;
    // The title changes once the window has been activated, and so does the caption of btnFilter
    // (see firstActivation()). Waiting for the later title keeps the text comparison below from
    // reading the caption too early.
    QTRY_COMPARE(w.form.windowTitle(), QStringLiteral("  POP3 - Client на основе TCP-клиента.  Версия Indy = 9.00.10"));
    QWidget* widget = w.form.findChild<QWidget*>(name);
    QVERIFY(widget != nullptr);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->geometry(), geometry);
    // geometry() counts from the direct parent and mapTo() from the window itself. Both giving the
    // same corner means that no container in between shifts the controls.
    QCOMPARE(widget->mapTo(&w.form, QPoint(0, 0)), geometry.topLeft());
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QCOMPARE(button->text(), text);
        // No button is the window's default one. Which button Enter presses is checked by
        // behaviour in enterPressesTheFocusedButtonOrConnect().
        QVERIFY(!button->isDefault());
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QCOMPARE(combo->currentText(), text);
        QVERIFY(combo->isEditable());
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QCOMPARE(edit->text(), text);
    }
    // The height is the panes' lower edge plus the status bar: 413 + 19 = 432.
    QCOMPARE(w.form.size(), QSize(621, 432));
}

// Walks the focus chain instead of pressing Tab, so btnClear is in the list although it is
// disabled at the start and Tab would pass over it. keyboardEntrySelectsAll() covers the real key
// presses.
void TestWindow::tabOrder()
{
    Window w;
    const QStringList expected{"MemoInput", "btnConnect",    "btnClear",   "ComboHost",   "ComboUser", "ComboPass",
                               "edtPort",   "btnDisConnect", "edtCommand", "lBoxREsults", "btnFilter"};
    QWidget* widget = w.help();
    QStringList order;
    for (int i = 0; i < expected.size(); ++i) {
        // A combo box's focus is its edit part; its name is the combo's.
        QWidget* named = widget;
        while (named && named->objectName().isEmpty())
            named = named->parentWidget();
        order << named->objectName();
        widget = widget->nextInFocusChain();
        // The chain also holds widgets that Tab does not stop at: those without a focus policy,
        // hidden ones, and the inner parts of a combo box, which would count the box twice. The
        // chain is circular and contains the help pane, so this loop finds a stop.
        while (widget->focusPolicy() == Qt::NoFocus || !widget->isVisible()
               || qobject_cast<QComboBox*>(widget->parentWidget()) != nullptr)
            widget = widget->nextInFocusChain();
    }
    QCOMPARE(order, expected);
}

// Message boxes and tooltips are windows of their own; they take the window's font, not the
// system's message font (a serif one under Wine).
void TestWindow::popupsUseTheWindowsFont()
{
    TFormMain form(Presets::make({}, {}, {}, {}));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Ok, &form);
    box.ensurePolished();  // as showing it does
    // Family and size are compared, not whole fonts, so other attributes may differ. pixelSize()
    // is -1 for a font set in points, so the sizes agree only when the popups' fonts are set in
    // pixels like the window's, which is 13.
    QCOMPARE(box.font().family(), form.font().family());
    QCOMPARE(box.font().pixelSize(), form.font().pixelSize());
    QCOMPARE(QToolTip::font().family(), form.font().family());
    QCOMPARE(QToolTip::font().pixelSize(), form.font().pixelSize());
}

void TestWindow::labels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QString>("text");
    // True asks for bold text in the colour (0, 0, 128). False asks only that the text is not
    // bold; its colour is then left unchecked.
    QTest::addColumn<bool>("navyBold");
    QTest::addColumn<int>("pixelSize");

    QTest::newRow("Label3") << "Label3" << QPoint(39, 4) << "Host" << true << 13;
    QTest::newRow("Label1") << "Label1" << QPoint(11, 32) << "USER_Id" << true << 13;
    QTest::newRow("Label2") << "Label2" << QPoint(39, 56) << "Pass" << true << 13;
    QTest::newRow("Label4") << "Label4" << QPoint(39, 80) << "Port" << true << 13;
    QTest::newRow("Label5") << "Label5" << QPoint(292, 7) << "Команда ->" << false << 13;
    // The one label with a larger font. The blank after the colon belongs to the expected text.
    QTest::newRow("Label6") << "Label6" << QPoint(352, 80) << "Сообщения от сервера: " << true << 16;
}

void TestWindow::labels()
{
    QFETCH(QString, name);
    QFETCH(QPoint, position);
    QFETCH(QString, text);
    QFETCH(bool, navyBold);
    QFETCH(int, pixelSize);

    Window w;
    auto* label = w.form.findChild<QLabel*>(name);
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->pos(), position);
    QCOMPARE(label->font().bold(), navyBold);
    QCOMPARE(label->font().pixelSize(), pixelSize);
    if (navyBold)
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    // One line, sized to its text.
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
    // Less than two font heights rules out a label that has wrapped, while the width check before
    // it rules out one that cuts its text off.
    QVERIFY(label->height() < 2 * label->fontMetrics().height());
}

void TestWindow::helpText()
{
    Window w;
    // The comparison is exact, down to blanks before the line breaks and the line that holds a
    // single blank. Tidying the blanks in the help text would fail here.
    const QString expected = QStringLiteral("Команды - любые команды прото-\n"
                                            "кола POP3 - см файл POP3-1.htm - \n"
                                            "( набрав команду, нажмите Enter ):\n"
                                            " \n"
                                            "LIST - показать список писем ( и \n"
                                            "размер каждого )\n"
                                            "\n"
                                            "RETR 2 - показать 2-е письмо \n"
                                            "полностью \n"
                                            "\n"
                                            "TOP 2 5 - показать первые 5 строк 2-го \n"
                                            "письма \n"
                                            "\n"
                                            "DELE 3 - удалить 3-е письмо\n"
                                            "( если в конце сеанса, где было DELE, \n"
                                            "нет команды QUIT, то\n"
                                            "удаление не происходит ). \n"
                                            " =============================\n"
                                            "\n");
    QCOMPARE(w.help()->toPlainText(), expected);
    // Each of the 19 lines ends with a break and the last line is empty, which is why the expected
    // text closes with two breaks in a row.
    QCOMPARE(helpLines().size(), 19);
}

void TestWindow::startState()
{
    Window w;
    // Focus comes only once the window system has activated the window, so it is waited for, not
    // read at once.
    QTRY_VERIFY(w.help()->hasFocus());
    // There is nothing to clear yet. An attempt to connect enables the button, even one that
    // fails, as refusedPort() and portTextThatIsNoNumber() show.
    QVERIFY(!w.button("btnClear")->isEnabled());
    QVERIFY(w.button("btnConnect")->isEnabled());
    QCOMPARE(w.form.font().pixelSize(), 13);
    // family() is the name that was asked for and QFontInfo gives the one the system matched to
    // it. Either may carry the expected name.
    QVERIFY(w.form.font().family().contains(QStringLiteral("Liberation Sans"))
            || QFontInfo(w.form.font()).family().contains(QStringLiteral("Liberation Sans")));
    auto* bar = w.find<QStatusBar>("StatusBar1");
    QVERIFY(bar->isSizeGripEnabled());
    QCOMPARE(bar->geometry(), QRect(0, 413, 621, 19));
}

// Expects fromBuild() to give the two loopback hosts and no user or password, so a build that
// supplied others would fail here. The same presets then go into a window to show what the boxes
// make of empty lists.
void TestWindow::presetsWithoutSettings()
{
    const Presets built = Presets::fromBuild();
    QCOMPARE(built.hosts, QStringList({"localhost", "127.0.0.1"}));
    QVERIFY(built.users.isEmpty());
    QVERIFY(built.userInitial.isEmpty());
    QVERIFY(built.passwords.isEmpty());
    QVERIFY(built.passwordInitial.isEmpty());

    Window w(built);
    QCOMPARE(w.host()->count(), 2);
    QCOMPARE(w.host()->currentText(), QStringLiteral("localhost"));
    QCOMPARE(w.user()->count(), 0);
    QCOMPARE(w.user()->currentText(), QString());
    QCOMPARE(w.pass()->count(), 0);
    QCOMPARE(w.pass()->currentText(), QString());
}

void TestWindow::presetsWithSettings()
{
    // The arguments are the host, the users, the passwords and the password shown at first. The
    // checks below trace them: the host goes in front of the two loopback entries, and the last
    // user, "cid", is the one shown.
    const Presets presets =
        Presets::make(QStringLiteral("pop.example.org"), {"ann", "ben", "cid"}, {"p1", "p2"}, QStringLiteral("p3"));
    Window w(presets);
    QStringList hosts;
    for (int i = 0; i < w.host()->count(); ++i)
        hosts << w.host()->itemText(i);
    QCOMPARE(hosts, QStringList({"pop.example.org", "localhost", "127.0.0.1"}));
    QCOMPARE(w.host()->currentText(), QStringLiteral("pop.example.org"));
    QCOMPARE(w.user()->count(), 3);
    QCOMPARE(w.user()->currentText(), QStringLiteral("cid"));
    QCOMPARE(w.pass()->count(), 2);
    // "p3" stands in the box without being an entry of its list, which still counts the two
    // passwords given.
    QCOMPARE(w.pass()->currentText(), QStringLiteral("p3"));
    QCOMPARE(w.host()->maxVisibleItems(), 8);
}

void TestWindow::passwordIsNeverReadable()
{
    Window w(Presets::make({}, {}, {"hunter2"}, QStringLiteral("secret")));
    QLineEdit* edit = w.pass()->lineEdit();
    // The mode masks only what is drawn. text() keeps returning the real password, which the
    // log-in has to send, so the test checks text() and displayText() apart.
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    QCOMPARE(edit->text(), QStringLiteral("secret"));
    QVERIFY(!edit->displayText().contains(QStringLiteral("secret")));
    // The list draws its items masked too.
    auto* delegate = qobject_cast<QStyledItemDelegate*>(w.pass()->view()->itemDelegate());
    QVERIFY(delegate != nullptr);
    const QString shown = delegate->displayText(QVariant(w.pass()->itemText(0)), QLocale());
    // The mask keeps the length: "hunter2" has seven characters and is drawn as seven.
    QCOMPARE(shown.size(), 7);
    QVERIFY(!shown.contains(QStringLiteral("hunter2")));
}

void TestWindow::hostBoxCompletes()
{
    Window w;
    QLineEdit* edit = w.host()->lineEdit();
    edit->setFocus();
    edit->clear();
    QTest::keyClick(edit, Qt::Key_L);
    // One key is enough: "l" is completed to "localhost", with the added "ocalhost" selected so
    // that the next key typed replaces it.
    QCOMPARE(w.host()->currentText(), QStringLiteral("localhost"));
    QCOMPARE(edit->selectedText(), QStringLiteral("ocalhost"));
    // Enter adds nothing to the list.
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(w.host()->count(), 2);
}

void TestWindow::resizingStretchesThePanes()
{
    Window w;
    w.form.resize(821, 532);
    // The window grew from 621x432 by 200 and 100. This pane takes both, 329 + 200 = 529 and 313 +
    // 100 = 413, while the help pane takes only the height. The controls of the top rows stay
    // where they were. The layout follows the resize through events, hence the wait.
    QTRY_COMPARE(w.results()->geometry(), QRect(292, 100, 529, 413));
    QCOMPARE(w.help()->geometry(), QRect(4, 100, 285, 413));
    QCOMPARE(w.command()->geometry(), QRect(368, 3, 253, 24));
    QCOMPARE(w.button("btnFilter")->geometry(), QRect(292, 32, 329, 29));
    QCOMPARE(w.find<QStatusBar>("StatusBar1")->geometry(), QRect(0, 513, 821, 19));
}

void TestWindow::minimumSizeKeepsEveryControl()
{
    Window w;
    auto* area = w.form.findChild<QScrollArea*>();
    QVERIFY(area != nullptr);
    // Made as small as it goes, the window keeps every control of the top rows whole and
    // both panes a few lines high, with no scroll bar needed.
    w.form.resize(300, 200);
    // The 300x200 asked for is below the minimum, so the window stops at its smallest size. The
    // constants have to agree with the 621x219 checked next, which leaves 219 - 100 - 19 = 100
    // pixels for the panes.
    QTRY_COMPARE(w.form.size(), QSize(TFormMain::kMinClientWidth, TFormMain::kMinClientHeight));
    QCOMPARE(w.form.minimumSize(), QSize(621, 219));
    QVERIFY(!area->horizontalScrollBar()->isVisible() && !area->verticalScrollBar()->isVisible());
    const QRect client = area->widget()->rect();
    // Only direct children are taken, because geometry() counts from the direct parent. A nested
    // widget's rectangle could not be compared with the client area.
    for (QWidget* control : area->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!control->isVisible())
            continue;
        QVERIFY2(client.contains(control->geometry()), qPrintable(control->objectName()));
    }
    QVERIFY(w.results()->height() >= TFormMain::kMinPaneHeight);
    QVERIFY(w.help()->height() >= TFormMain::kMinPaneHeight);
    // QRect::bottom() is one less than top plus height. Both sides use it, so the difference
    // cancels out.
    QCOMPARE(w.find<QStatusBar>("StatusBar1")->geometry().bottom(), client.bottom());
    // Enlarged again, the panes stretch as before.
    w.form.resize(700, 300);
    // Follows from the fixed margins: 700 - 292 = 408 wide and 300 - 100 - 19 = 181 high.
    QTRY_COMPARE(w.results()->geometry(), QRect(292, 100, 408, 181));
}

void TestWindow::keyboardEntrySelectsAll()
{
    Window w;
    w.help()->setFocus();
    QTRY_VERIFY(w.help()->hasFocus());
    // From the help pane, Tab goes through Connect, Очистить (disabled, so skipped) and the
    // three combo boxes to the port box.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.port());
    QCOMPARE(w.port()->selectedText(), QStringLiteral("110"));
    // These two presses go over DisConnect to the command box. QTest sends a key to the widget it
    // is given, not to the focused one, so the focused widget is asked for anew before each press.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.command());
    // Reaching the box by Tab selects all of its text, so typing a command replaces "QUIT" instead
    // of adding to it.
    QCOMPARE(w.command()->selectedText(), QStringLiteral("QUIT"));
}

void TestWindow::enterPressesTheFocusedButtonOrConnect()
{
    Window w;
    QPushButton* filter = w.button("btnFilter");
    // Activation sets this caption as well. Pressing the button before that could let the
    // activation overwrite the "+" expected below.
    QTRY_COMPARE(filter->text(), QStringLiteral("ASCIIFilter-"));
    filter->setFocus();
    QTest::keyClick(filter, Qt::Key_Return);
    QCOMPARE(filter->text(), QStringLiteral("ASCIIFilter+"));
    // In a box of the connection, Enter presses Connect, and no other button.
    const int port = FakePop3Server::refusedPort();
    w.fill(QStringLiteral("127.0.0.1"), port, QStringLiteral("alice"), QStringLiteral("secret"));
    w.port()->setFocus();
    QTest::keyClick(w.port(), Qt::Key_Return);
    QTRY_COMPARE(w.status(), kCannotConnect);
    QCOMPARE(filter->text(), QStringLiteral("ASCIIFilter+"));
}

void TestWindow::firstActivation()
{
    // Builds the form directly, not through the driver, so that title and caption can be read
    // while the window has not been shown yet.
    TFormMain form(Presets::make({}, {}, {}, {}));
    QCOMPARE(form.windowTitle(), QStringLiteral("   POP3 - Client на основе TCP-клиента "));
    auto* filter = form.findChild<QPushButton*>(QStringLiteral("btnFilter"));
    QCOMPARE(filter->text(), QStringLiteral("ASCIIFilter (включить/выключить)"));
    form.showCentred();
    // The reminder in the status line marks that the first activation has run. The caption is read
    // after it without a wait of its own.
    QTRY_COMPARE(form.findChild<QStatusBar*>()->currentMessage(), kReminder);
    QCOMPARE(filter->text(), QStringLiteral("ASCIIFilter-"));
    // It runs once: a later activation leaves a newer status alone.
    form.findChild<QStatusBar*>()->showMessage(QStringLiteral("x"));
    form.hide();
    form.showCentred();
    QApplication::setActiveWindow(&form);
    // That nothing happens cannot be waited for with QTRY_COMPARE, which would pass at once. The
    // fixed pause gives a wrongly repeated activation time to overwrite the "x".
    QTest::qWait(50);
    QCOMPARE(form.findChild<QStatusBar*>()->currentMessage(), QStringLiteral("x"));
}

namespace {

// Where a frame of `frame`'s size stands centred on `screen` (at its top-left corner when
// it is larger).
QPoint centredOn(const QRect& screen, QSize frame)
{
    // For a frame of 621x432 on a 1024x768 screen this adds (201, 168), the halves of 403 and 336
    // rounded down. On 600x400 both differences are negative and the frame goes to the corner.
    // Adding the screen's own corner matters for a screen that does not begin at (0, 0).
    return screen.topLeft()
           + QPoint(std::max(0, (screen.width() - frame.width()) / 2), std::max(0, (screen.height() - frame.height()) / 2));
}

}  // namespace

void TestWindow::centredOnItsScreen_data()
{
    QTest::addColumn<QRect>("screen");  // what the screen measures once the window is up
    QTest::addColumn<bool>("movedFirst");

    QTest::newRow("the screen turns out larger") << QRect(0, 0, 1280, 1024) << false;
    QTest::newRow("the screen turns out smaller") << QRect(0, 0, 1024, 768) << false;
    QTest::newRow("a screen right of another") << QRect(1920, 0, 1280, 1024) << false;
    // The client area alone is 621x432, so the frame fits in neither direction and belongs at the
    // top-left corner.
    QTest::newRow("smaller than the window") << QRect(0, 0, 600, 400) << false;
    QTest::newRow("moved by the person first") << QRect(0, 0, 1280, 1024) << true;
}

void TestWindow::centredOnItsScreen()
{
    QFETCH(QRect, screen);
    QFETCH(bool, movedFirst);

    TFormMain form(Presets::make({}, {}, {}, {}));
    auto* centring = form.findChild<WindowCentring*>(QStringLiteral("windowCentring"));
    QVERIFY(centring != nullptr);
    form.showCentred();
    // Following begins only after the window is up. A signal emitted earlier would not test it.
    QTRY_VERIFY(centring->following());
    // Centred by the frame it got, not only by the one the design expects.
    const QRect first = form.screen()->geometry();
    const QSize frame = form.frameGeometry().size();
    QCOMPARE(form.frameGeometry().topLeft(), centredOn(first, frame));
    if (movedFirst)
        form.move(7, 9);
    // The screen's size as the system reports it later (a monitor set to another
    // resolution; under Wine the stand-in 1024x768 until its X11 driver has answered).
    emit form.screen()->geometryChanged(screen);
    // The signal was emitted by hand, so form.screen() still reports its old size. The expected
    // place comes from the rectangle that the signal carried, and it has to be reached before the
    // emit returns, since nothing waits here.
    const QPoint at = movedFirst ? QPoint(7, 9) : centredOn(screen, frame);
    QCOMPARE(form.frameGeometry().topLeft(), at);
    // The centring moves the window too, but its own move must not count as the person's: it goes
    // on following after that one and stops after a move from elsewhere.
    QCOMPARE(centring->following(), !movedFirst);
    // Once the person has moved it, nothing moves it but the person.
    form.move(at + QPoint(3, 4));
    // Going back to the first size would centre the window again if it were still following.
    emit form.screen()->geometryChanged(first);
    QCOMPARE(form.frameGeometry().topLeft(), at + QPoint(3, 4));
    QVERIFY(!centring->following());
}

void TestWindow::appendRule()
{
    QPlainTextEdit box;
    // Each line is written with its break after it, so the box ends in an empty line that the next
    // call can fill.
    appendLinesToBox(&box, {QStringLiteral("a")});
    QCOMPARE(box.toPlainText(), QStringLiteral("a\n"));
    // The user typed after the last break: the next line still starts on its own line.
    box.moveCursor(QTextCursor::End);
    box.insertPlainText(QStringLiteral("typed"));
    appendLinesToBox(&box, {QStringLiteral("b"), QString(), QStringLiteral("c")});
    // Only the unfinished "typed" needed an extra break in front of "b". After "a" there was one
    // already and no second was added. The empty string makes a blank line.
    QCOMPARE(box.toPlainText(), QStringLiteral("a\ntyped\nb\n\nc\n"));
    QVERIFY(box.textCursor().atEnd());
    QVERIFY(!box.textCursor().hasSelection());
    // A CR inside a line does not break it.
    appendLinesToBox(&box, {QStringLiteral("x\ry")});
    // The blocks are a, typed, b, the blank line, c, the line with the CR, and the empty one at
    // the end: seven. Had the CR broken its line there would be eight.
    QCOMPARE(box.document()->blockCount(), 7);
}

void TestWindow::applicationTitle_data()
{
    // The title is the last part of the path, cut at its first dot, with the first letter in upper
    // case and the rest in lower case. "a/MY.prog.exe" becomes "MY" and then "My". Cyrillic
    // letters change case as well.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/pop3client"
                           << "Pop3client";
    QTest::newRow("extension") << "/opt/Pop3Client.exe"
                               << "Pop3client";
    QTest::newRow("first dot cuts") << "a/MY.prog.exe"
                                    << "My";
    QTest::newRow("cyrillic") << "/x/ПОЧТА"
                              << "Почта";
}

void TestWindow::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(boxes::titleFromProgramPath(path), title);
}

void TestWindow::errorBoxText_data()
{
    // Whether a full stop is added depends on the last byte alone, and the rows agree with a
    // comparison against "." (0x2E). "-" is 0x2D and gets none, "/" is 0x2F and gets one, as do
    // digits and letters. An empty text stays empty.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("letter") << QByteArray("'abc' is not a valid integer value")
                            << QByteArray("'abc' is not a valid integer value.");
    QTest::newRow("full stop") << QByteArray("Connection refused.") << QByteArray("Connection refused.");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("blank") << QByteArray("x ") << QByteArray("x ");
    QTest::newRow("bang") << QByteArray("x!") << QByteArray("x!");
    QTest::newRow("paren") << QByteArray("x)") << QByteArray("x)");
    QTest::newRow("comma") << QByteArray("x,") << QByteArray("x,");
    QTest::newRow("dash") << QByteArray("x-") << QByteArray("x-");
    QTest::newRow("slash") << QByteArray("x/") << QByteArray("x/.");
    QTest::newRow("digit") << QByteArray("x1") << QByteArray("x1.");
    // A byte from 0x80 on counts as a letter and gets the stop. Where char is signed 0xE0 is
    // negative, so it has to be compared as an unsigned value.
    QTest::newRow("cyrillic byte") << QByteArray("x\xE0") << QByteArray("x\xE0.");
}

void TestWindow::errorBoxText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(boxes::errorBoxText(text.toStdString())), shown);
}

// --- Connecting and logging in ---------------------------------------------------------

void TestWindow::loginShowsGreetingAndReplies_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QString>("shown");
    QTest::newRow("CR LF") << QByteArray("+OK ready\r\n") << "+OK ready";
    QTest::newRow("bare LF") << QByteArray("+OK ready\n") << "+OK ready";
    // The CR ends a line only together with LF. Alone it is kept, and the pane shows the symbol
    // U+240D for it.
    QTest::newRow("lone CR stays") << QByteArray("+OK re\rady\r\n") << QString("+OK re") + QChar(0x240D) + "ady";
    QTest::newRow("empty greeting") << QByteArray("\r\n") << "";
    // The length of 12 is given because the text contains a NUL, at which QByteArray's constructor
    // from a plain literal would stop.
    QTest::newRow("NUL and control bytes")
        << QByteArray("+OK a\0b\tc\x01\r\n", 12) << QString("+OK a") + QChar(0) + "b\tc" + QChar(1);
}

void TestWindow::loginShowsGreetingAndReplies()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QString, shown);

    FakePop3Server server(loginScript(greeting.toStdString()) + Script{Hold()});
    Window w;
    w.connectTo(server.port());
    // A log-in leaves four lines: the greeting, the replies to user and pass, and a separator of
    // one blank. Tests further down skip exactly these with mid(4).
    QCOMPARE(w.lines(), QStringList({shown, "+OK", "+OK Logged in.", " "}));
    // The separator is the program's own: shown, never taken for the server's.
    QCOMPARE(w.results()->store().lineKind(2), LineKind::Received);
    QCOMPARE(w.results()->store().lineKind(3), LineKind::Program);
    QCOMPARE(w.status(), kConnected);
    QVERIFY(w.button("btnClear")->isEnabled());
    QCOMPARE(server.received(), std::string("user alice\r\npass secret\r\n"));
    // A line the script did not expect is only recorded by the server. The test has to ask for it,
    // or it would pass in spite of it.
    QVERIFY(server.mismatches().empty());
}

void TestWindow::loginSendsBoxTextsAsTyped()
{
    // Empty boxes still send the blank; Cyrillic goes out as Windows-1251 and a character
    // it lacks as "?".
    FakePop3Server server({Send("+OK\r\n"), ReadLine(), Send("+OK no such user, perhaps\r\n"), ReadLine(),
                           Send("-ERR [AUTH] Authentication failed.\r\n"), Hold()});
    Window w;
    // The user box is left empty, and the password holds six Cyrillic letters followed by one
    // character that Windows-1251 does not have.
    w.connectTo(server.port(), QString(), QStringLiteral("пароль中"));
    QCOMPARE(w.lines(), QStringList({"+OK", "+OK no such user, perhaps", "-ERR [AUTH] Authentication failed.", " "}));
    // "user " keeps its blank with nothing behind it. The six letters go out as one byte each, EF
    // E0 F0 EE EB FC, and the last character as "?".
    QCOMPARE(server.received(), std::string("user \r\npass \xEF\xE0\xF0\xEE\xEB\xFC?\r\n"));
    QVERIFY(!w.results()->toPlainText().contains(QStringLiteral("пароль")));
    // A reply is judged by its first word. "+OK no such user, perhaps" counts as accepted and the
    // password is sent; only the -ERR after it sets the status.
    QCOMPARE(w.status(), refused(QStringLiteral("-ERR [AUTH] Authentication failed.")));
}

void TestWindow::serverClosingAfterGreeting()
{
    FakePop3Server server({Send("+OK bye now\r\n"), Close()});
    Window w;
    w.connectTo(server.port());
    // value(0) gives an empty string when the pane has no line, so a missing greeting fails the
    // comparison instead of reading past the end of the list.
    QCOMPARE(w.lines().value(0), QStringLiteral("+OK bye now"));
    QCOMPARE(w.status(), kClosedByServer);
    QVERIFY(w.button("btnClear")->isEnabled());
    QVERIFY(!w.form.Client.connected());
}

void TestWindow::refusedPort()
{
    Window w;
    w.connectTo(FakePop3Server::refusedPort());
    QCOMPARE(w.status(), kCannotConnect);
    // Without a connection nothing is written to the pane, not even the separator that follows a
    // log-in.
    QVERIFY(w.lines().isEmpty());
    QVERIFY(w.button("btnClear")->isEnabled());
    QVERIFY(!w.form.Client.connected());
}

void TestWindow::portTextThatIsNoNumber()
{
    Window w;
    // The reminder is awaited first, so that the same text below means the status was left alone
    // and not that it has yet to appear.
    QTRY_COMPARE(w.status(), kReminder);
    ModalCloser closer;
    w.port()->setText(QStringLiteral("abc"));
    QTest::mouseClick(w.button("btnConnect"), Qt::LeftButton);
    QVERIFY(closer.waitForBoxes(1));
    QCOMPARE(closer.boxes().at(0).text, QStringLiteral("'abc' is not a valid integer value."));
    QCOMPARE(closer.boxes().at(0).icon, QMessageBox::Critical);
    QCOMPARE(closer.boxes().at(0).title, boxes::applicationTitle());
    QVERIFY(w.button("btnClear")->isEnabled());
    // The failed conversion comes before any message about connecting: the press leaves the status
    // as it was.
    QCOMPARE(w.status(), kReminder);
    QCOMPARE(QString::fromStdString(w.form.Client.Host), QStringLiteral("localhost"));
}

void TestWindow::hexadecimalPort()
{
    FakePop3Server server(loginScript() + Script{Hold()});
    Window w;
    w.host()->setEditText(QStringLiteral("LocalHost"));
    // Tries two rules of the port text at once: a number may be written in hexadecimal, and only
    // its low 16 bits count. Port 50000 is typed as 0x1c350, which is 115536, and 115536 - 65536
    // is 50000 again.
    w.port()->setText(QStringLiteral("0x%1").arg(server.port() + 65536, 0, 16));
    w.user()->setEditText(QStringLiteral("alice"));
    w.pass()->setEditText(QStringLiteral("secret"));
    QTest::mouseClick(w.button("btnConnect"), Qt::LeftButton);
    QCOMPARE(w.status(), kConnected);
    QCOMPARE(w.lines().value(0), QStringLiteral("+OK ready"));
}

void TestWindow::secondConnectWhileConnected()
{
    FakePop3Server server(loginScript() + Script{ExpectLine("NOOP"), Send("+OK\r\n"), Hold()});
    Window w;
    w.connectTo(server.port());
    QCOMPARE(w.status(), kConnected);
    QTest::mouseClick(w.button("btnConnect"), Qt::LeftButton);
    // Connect during a session reports a failure but leaves the session standing. The NOOP that
    // follows is answered over the old connection and proves it.
    QCOMPARE(w.status(), kCannotConnect);
    w.type(QStringLiteral("NOOP"));
    QCOMPARE(w.lines().last(), QStringLiteral("+OK"));
}

void TestWindow::windowStaysLiveWhileLoginWaits()
{
    // The server accepts and says nothing, so the log-in waits for its greeting until something
    // ends the wait.
    FakePop3Server server({Hold()});
    Window w;
    int ticks = 0;
    // The timer ticks only while the event loop runs, so the count shows whether the window stayed
    // responsive. It is declared after the counter its lambda changes, and is therefore destroyed
    // before it.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    // A click while the log-in waits runs nested inside it and ends the wait.
    QTimer::singleShot(1000, w.button("btnDisConnect"),
                       [&] { QTest::mouseClick(w.button("btnDisConnect"), Qt::LeftButton); });
    w.connectTo(server.port());
    // One second of waiting allows about 20 ticks. Asking for three leaves room for a slow
    // machine, while a blocked window would count next to none.
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    // The failed wait is DisConnect's doing, which the status line says.
    QCOMPARE(w.status(), kDisconnected);
    // No greeting came, so neither user nor pass was sent. QUIT still goes out because the
    // connection itself was standing.
    QCOMPARE(server.received(), std::string("QUIT\r\n"));
}

void TestWindow::errorBoxAppearsAndClosesWithEscape()
{
    Window w;
    ModalCloser closer(ModalCloser::How::PressEscape);
    // The blank after the number is enough to make it invalid. The box quotes the text as typed,
    // blank included.
    w.port()->setText(QStringLiteral("110 "));
    QTest::mouseClick(w.button("btnConnect"), Qt::LeftButton);
    QCOMPARE(closer.texts(), QStringList({"'110 ' is not a valid integer value."}));
}

void TestWindow::disconnectDuringConnectAttempt()
{
    // Here the connection itself is never completed, unlike a server that accepts and stays
    // silent. That is why DisConnect has no QUIT to send in this test.
    UnansweredListener listener;
    Window w;
    ModalCloser closer;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    QTimer::singleShot(800, w.button("btnDisConnect"),
                       [&] { QTest::mouseClick(w.button("btnDisConnect"), Qt::LeftButton); });
    w.connectTo(listener.port());
    // No session stands yet, so there is nothing to say QUIT to: the attempt ends quietly,
    // and the window answered all along.
    QVERIFY(closer.boxes().isEmpty());
    QCOMPARE(w.status(), kDisconnected);
    QVERIFY(!w.form.Client.connected());
    // At 50 ms a tick, 800 ms allow about 16. Five is a cautious lower bound.
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
}

void TestWindow::connectTimeLimit()
{
    UnansweredListener listener;
    Window w;
    // Has to be set before the attempt starts. With nobody pressing DisConnect, the limit ends the
    // wait, and the status says the connection failed, not that it was closed on request.
    w.form.Client.ConnectLimitMs = 700;
    w.connectTo(listener.port());
    QCOMPARE(w.status(), kCannotConnect);
    QVERIFY(!w.form.Client.connected());
    QVERIFY(w.button("btnClear")->isEnabled());
}

// Every status text of a log-in, in order, then what Enter and Connect meet. In the
// expected texts "%port" stands for the server's port.
void TestWindow::loginStatus_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<bool>("stillConnected");

    // The server's port is unknown while the table is filled, so the text is made with port 0 and
    // the 0 exchanged for "%port". The search includes the blank and the dots so as not to touch
    // the zeros in 127.0.0.1.
    const QString connecting =
        connectingTo(QStringLiteral("127.0.0.1"), 0).replace(QStringLiteral(" 0..."), QStringLiteral(" %port..."));
    // These two texts begin the expected list of each row. A row adds only what follows them.
    const QStringList opening = {connecting, kAwaitingGreeting};
    const std::string plainRefusal = "-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) "
                                     "connections.";

    QTest::newRow("greeting pending, then DisConnect")
        << Script{WaitForClientClose(10000)}
        << opening + QStringList({greetingLate(0).replace(QStringLiteral(" 0 "), " %port "), kDisconnected})
        << QStringList() << QByteArray("QUIT\r\n") << false;
    QTest::newRow("accepted") << loginScript() + Script{Hold()} << opening + QStringList({kLoggingIn, kConnected})
                              << QStringList({"+OK ready", "+OK", "+OK Logged in.", " "})
                              << QByteArray("user alice\r\npass secret\r\n") << true;
    // RFC 1939: no PASS after a refused USER, so the password never goes out in clear.
    QTest::newRow("refused at user") << Script{Send("+OK ready\r\n"), ExpectLine("user alice"),
                                               Send(plainRefusal + "\r\n"), Hold()}
                                     << opening
            + QStringList({kLoggingIn, refused(QString::fromStdString(plainRefusal))})
                                     << QStringList({"+OK ready", QString::fromStdString(plainRefusal), " "})
                                     << QByteArray("user alice\r\n") << true;
    // A refused password does not end the connection. The separator is still written, and the test
    // stops after checking that the client is connected.
    QTest::newRow("refused at pass") << Script{Send("+OK ready\r\n"),
                                               ExpectLine("user alice"),
                                               Send("+OK\r\n"),
                                               ExpectLine("pass secret"),
                                               Send("-ERR [AUTH] Authentication failed.\r\n"),
                                               Hold()}
                                     << opening
            + QStringList({kLoggingIn, refused(QStringLiteral("-ERR [AUTH] Authentication failed."))})
                                     << QStringList({"+OK ready", "+OK", "-ERR [AUTH] Authentication failed.", " "})
                                     << QByteArray("user alice\r\npass secret\r\n") << true;
    // The connection is lost before the reply to user, so only the greeting is shown and no
    // separator follows it.
    QTest::newRow("closed by the server") << Script{Send("+OK ready\r\n"), ExpectLine("user alice"), Close()}
                                          << opening + QStringList({kLoggingIn, kClosedByServer})
                                          << QStringList({"+OK ready"}) << QByteArray("user alice\r\n") << false;
    // The unfinished "+OK Logged" is not shown: an empty line stands in its place, followed by the
    // separator. In the row above, where the server closed between lines, neither appears.
    QTest::newRow("closed in the middle of the last line")
        << Script{Send("+OK ready\r\n"),     ExpectLine("user alice"), Send("+OK\r\n"),
                  ExpectLine("pass secret"), Send("+OK Logged"),       Close()}
        << opening + QStringList({kLoggingIn, kClosedByServer}) << QStringList({"+OK ready", "+OK", "", " "})
        << QByteArray("user alice\r\npass secret\r\n") << false;
    // A reset shows the same lines as an orderly close but has a status text of its own.
    QTest::newRow("reset") << Script{Send("+OK ready\r\n"), ExpectLine("user alice"), Reset()}
                           << opening + QStringList({kLoggingIn, kReset}) << QStringList({"+OK ready"})
                           << QByteArray("user alice\r\n") << false;
    // The greeting of 204 characters goes beyond the limit of 128 that loginStatus() sets. The
    // client closes before showing any of it and before sending the user.
    QTest::newRow("pane limit") << Script{Send("+OK " + std::string(200, 'g') + "\r\n"), WaitForClientClose(10000)}
                                << opening + QStringList({kClosedByPaneLimit}) << QStringList() << QByteArray()
                                << false;
}

void TestWindow::loginStatus()
{
    QFETCH(Script, script);
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, shown);
    QFETCH(QByteArray, received);
    QFETCH(bool, stillConnected);
    if (script.back().kind == Step::Kind::Reset)
        SKIP_IF_WINE_HIDES_RESETS();

    // The second connection shows that one press of Connect is enough afterwards (the
    // server takes it once the first script has ended).
    FakePop3Server server(Scripts{script, loginScript() + Script{Hold()}});
    // Now that the server listens, its real port replaces the placeholder in the expected texts.
    for (QString& status : statuses)
        status.replace(QStringLiteral("%port"), QString::number(server.port()));
    Window w;
    // Applies to every row, so expected texts must stay within 128 unless a row is about the limit
    // itself. Like the hint time below, it has to be set before the log-in begins.
    w.form.setPaneLimit(128);
    w.form.exchange().greetingHintMs = 200;
    ModalCloser closer;
    QStringList seen;
    // Collects each status text from here on, in order, so a wrong one in the middle is found too.
    // The disconnect goes through a timer of zero length: it then runs from the event loop, not
    // inside the status bar's own signal.
    QObject::connect(w.find<QStatusBar>("StatusBar1"), &QStatusBar::messageChanged, &w.form, [&](const QString& text) {
        seen << text;
        // A person gives up on the silent server.
        if (text.startsWith(QStringLiteral("Сервер молчит")))
            QTimer::singleShot(0, &w.form, [&] { w.disconnect(); });
    });
    w.connectTo(server.port());
    QCOMPARE(seen, statuses);
    QCOMPARE(w.lines(), shown);
    // The server records what it receives apart from the window's work and may be a moment behind,
    // so this is waited for.
    QTRY_COMPARE(QByteArray::fromStdString(server.received(0)), received);
    QCOMPARE(w.form.Client.connected(), stillConnected);
    // Rows that end with a standing session are done. The rest of the test is about a window that
    // has lost its connection.
    if (stillConnected)
        return;

    // Enter meets no connection: the box, nothing sent, the status left as it is.
    const QString status = w.status();
    w.type(QStringLiteral("NOOP"));
    QCOMPARE(closer.texts().last(), kReadError);
    QCOMPARE(w.status(), status);
    QCOMPARE(QByteArray::fromStdString(server.received(0)), received);
    // One press of Connect connects again.
    w.connect();
    QCOMPARE(w.status(), kConnected);
    // Exactly two connections: the one of the row's script and the one that this single press
    // made.
    QCOMPARE(server.connectionsAccepted(), std::size_t(2));
}

void TestWindow::connectPressedDuringLogin()
{
    // Connect pressed again while the greeting is awaited: the log-in goes on, and its
    // outcome is what the status line says.
    FakePop3Server server(Script{Sleep(600)} + loginScript() + Script{Hold()});
    Window w;
    QStringList seen;
    QObject::connect(w.find<QStatusBar>("StatusBar1"), &QStatusBar::messageChanged, &w.form,
                     [&](const QString& text) { seen << text; });
    // 300 ms lies inside the 600 ms for which the server holds its greeting back, so the second
    // press arrives while the first log-in is still waiting.
    QTimer::singleShot(300, &w.form, [&] { w.connect(); });
    w.connectTo(server.port());
    QCOMPARE(w.status(), kConnected);
    // The end status alone would not show this: the failure text could have come up and been
    // overwritten by the log-in. secondConnectWhileConnected() shows that the same press does
    // report a failure once the log-in is over.
    QVERIFY2(!seen.contains(kCannotConnect), qPrintable(seen.join(QLatin1Char('\n'))));
    QCOMPARE(w.lines(), QStringList({"+OK ready", "+OK", "+OK Logged in.", " "}));
    QCOMPARE(server.connectionsAccepted(), std::size_t(1));
}

// --- Commands ---------------------------------------------------------------------------

void TestWindow::commandReplies_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("shown");

    // LIST without an argument has a reply of several lines, read up to the line with the single
    // dot. That dot is shown as well.
    QTest::newRow("LIST of two") << "LIST" << QByteArray("+OK 2 messages\r\n1 120\r\n2 200\r\n.\r\n")
                                 << QStringList({"+OK 2 messages", "1 120", "2 200", "."});
    // An empty line does not end the reply, and "..dot" keeps both of its dots: the pane shows
    // lines as they came. Only a line that is exactly "." ends the reading.
    QTest::newRow("RETR keeps empty and stuffed lines")
        << "RETR 1" << QByteArray("+OK 40 octets\r\nSubject: x\r\n\r\nbody\r\n..dot\r\n\r\nend\r\n.\r\n")
        << QStringList({"+OK 40 octets", "Subject: x", "", "body", "..dot", "", "end", "."});
    QTest::newRow("STAT") << "STAT" << QByteArray("+OK 2 320\r\n") << QStringList({"+OK 2 320"});
    QTest::newRow("DELE") << "dele 1" << QByteArray("+OK Marked to be deleted.\r\n")
                          << QStringList({"+OK Marked to be deleted."});
    QTest::newRow("NOOP") << "NOOP" << QByteArray("+OK\r\n") << QStringList({"+OK"});
    // With a number LIST is answered in one line. The choice between one line and many thus
    // depends on the argument and not only on the command's name; waiting for a dot here would
    // pick up the late line.
    QTest::newRow("LIST n") << "LIST 2" << QByteArray("+OK 2 200\r\n") << QStringList({"+OK 2 200"});
    // A refusal is a single line even for a command whose success has many, so the status decides
    // before any further line is read.
    QTest::newRow("-ERR to a multi-line command")
        << "RETR 9" << QByteArray("-ERR There's no message 9.\r\n") << QStringList({"-ERR There's no message 9."});
    // A line that begins with "+" and a blank ends the reply like a status, since the server is
    // now waiting for the client.
    QTest::newRow("continuation request")
        << "AUTH" << QByteArray("+ VXNlcm5hbWU6\r\n") << QStringList({"+ VXNlcm5hbWU6"});
    QTest::newRow("unknown command answered +OK") << "XYZZY" << QByteArray("+OK\r\n") << QStringList({"+OK"});
    // Empty lines ahead of the status are skipped and not shown. Taking the first for the reply
    // would leave the real status to the next command.
    QTest::newRow("blank lines before the status") << "NOOP" << QByteArray("\r\n\r\n+OK\r\n") << QStringList({"+OK"});
    // After QUIT the server only closes; what it sends before its close is shown too.
    QTest::newRow("QUIT typed") << "QUIT" << QByteArray("+OK Logging out.\r\n")
                                << QStringList({"+OK Logging out.", "+OK late"});
}

void TestWindow::commandReplies()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, shown);

    // After the reply the server says one more line: it must not be read by this exchange.
    FakePop3Server server(loginScript()
                          + Script{ExpectLine(command.toStdString()), Send(reply.toStdString()), Sleep(300),
                                   Send("+OK late\r\n"), Hold()});
    Window w;
    w.connectTo(server.port());
    ModalCloser closer;
    // An exchange that wrongly waits on would show the late line and then wait for ever;
    // DisConnect ends such a wait, so the test fails instead of hanging.
    QTimer::singleShot(3000, w.button("btnDisConnect"),
                       [&] { QTest::mouseClick(w.button("btnDisConnect"), Qt::LeftButton); });
    // The timer above has the button as its context object, so it is dropped together with the
    // window when the command ends in good time.
    w.type(command);
    QCOMPARE(w.lines().mid(4), shown);
    // After a command the box goes back to "QUIT", whatever was typed.
    QCOMPARE(w.command()->text(), QStringLiteral("QUIT"));
    QVERIFY(closer.boxes().isEmpty());
    QVERIFY(server.mismatches().empty());
}

void TestWindow::emptyCommandSendsCrLfAlone()
{
    FakePop3Server server(loginScript() + Script{ReadLine(), Send("-ERR Unknown command.\r\n"), Hold()});
    Window w;
    w.connectTo(server.port());
    w.type(QString());
    // The third line is the empty command: just CR LF, without a blank or the box's usual "QUIT".
    QCOMPARE(server.received(), std::string("user alice\r\npass secret\r\n\r\n"));
    QCOMPARE(w.lines().last(), QStringLiteral("-ERR Unknown command."));
}

void TestWindow::serverClosesMidReply()
{
    FakePop3Server server(loginScript() + Script{ExpectLine("RETR 1"), Send("+OK\r\nline one\r\npart"), Close()});
    Window w;
    w.connectTo(server.port());
    ModalCloser closer;
    w.type(QStringLiteral("RETR 1"));
    QCOMPARE(closer.texts(), QStringList({kReadError}));
    // A failed read shows a box without an icon, where a bad port text or a failing QUIT brings up
    // the critical one. The two come by different ways and are told apart here.
    QCOMPARE(closer.boxes().at(0).icon, QMessageBox::NoIcon);
    QCOMPARE(closer.boxes().at(0).title, boxes::applicationTitle());
    QVERIFY(w.lines().contains(QStringLiteral("line one")));
    // "part" had no line end when the server closed, so it is dropped, while the complete line
    // before it stays visible.
    QVERIFY(!w.results()->toPlainText().contains(QStringLiteral("part")));
    QCOMPARE(w.command()->text(), QStringLiteral("QUIT"));
    QVERIFY(!w.form.Client.connected());
}

void TestWindow::resetDuringRead()
{
    SKIP_IF_WINE_HIDES_RESETS();
    // The pause lets the "+OK" be read first. A reset can discard data that is still waiting in
    // the receiver's buffer.
    FakePop3Server server(loginScript() + Script{ExpectLine("RETR 1"), Send("+OK\r\n"), Sleep(100), Reset()});
    Window w;
    w.connectTo(server.port());
    ModalCloser closer;
    w.type(QStringLiteral("RETR 1"));
    QCOMPARE(closer.texts(), QStringList({kReadError}));
    // Nothing more comes through a reset connection: it is closed, and the status says so.
    QCOMPARE(w.status(), kReset);
    QVERIFY(!w.form.Client.connected());
}

void TestWindow::enterWhileNotConnected()
{
    Window w;
    ModalCloser closer;
    w.type(QStringLiteral("LIST"));
    QCOMPARE(closer.texts(), QStringList({kReadError}));
    // The command is lost, not kept for another try: the box is back at "QUIT" although nothing
    // was sent.
    QCOMPARE(w.command()->text(), QStringLiteral("QUIT"));
    QVERIFY(w.lines().isEmpty());
}

void TestWindow::ctrlMIsEnterToo()
{
    FakePop3Server server(
        loginScript() + Script{ExpectLine("NOOP"), Send("+OK\r\n"), ExpectLine("STAT"), Send("+OK 0 0\r\n"), Hold()});
    Window w;
    w.connectTo(server.port());
    w.command()->setText(QStringLiteral("NOOP"));
    // Ctrl+M is the character CR, the same as Enter on a terminal. The keypad's Enter is a key of
    // its own in Qt and is tried below.
    QTest::keyClick(w.command(), Qt::Key_M, Qt::ControlModifier);
    QCOMPARE(w.lines().last(), QStringLiteral("+OK"));
    w.command()->setText(QStringLiteral("STAT"));
    QTest::keyClick(w.command(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(w.lines().last(), QStringLiteral("+OK 0 0"));
    // Other keys send nothing and the text is typed as usual.
    QTest::keyClick(w.command(), Qt::Key_A);
    // After a command the caret stands behind "QUIT" with nothing selected, so the typed letter is
    // added and not put in its place.
    QCOMPARE(w.command()->text(), QStringLiteral("QUITa"));
    QCOMPARE(server.received(), std::string("user alice\r\npass secret\r\nNOOP\r\nSTAT\r\n"));
}

void TestWindow::extraLoginLinesComeFirst()
{
    // The two greeting lines go out together, one more than the log-in expects, and each reply
    // after them is read one step late.
    FakePop3Server server({Send("+OK ready\r\n+OK second greeting\r\n"), ExpectLine("user alice"), Send("+OK\r\n"),
                           ExpectLine("pass secret"), Send("+OK Logged in.\r\n"), ExpectLine("STAT"),
                           Send("+OK 1 10\r\n"), Hold()});
    Window w;
    w.connectTo(server.port());
    // Each step of the log-in takes the next line, whatever it answers: the second greeting passes
    // for the reply to user, and the reply to user for the one to pass. "+OK Logged in." is left
    // unread.
    QCOMPARE(w.lines(), QStringList({"+OK ready", "+OK second greeting", "+OK", " "}));
    w.type(QStringLiteral("STAT"));
    // The first STAT shows the line left over from the log-in, and its own reply becomes the next
    // leftover. The second STAT then shows "+OK 1 10", the answer to the first.
    QCOMPARE(w.lines().mid(4), QStringList({"+OK Logged in."}));
    w.type(QStringLiteral("STAT"));
    QCOMPARE(w.lines().mid(4), QStringList({"+OK Logged in.", "+OK 1 10"}));
}

// --- Nesting ----------------------------------------------------------------------------

void TestWindow::enterDuringWaitingRetr()
{
    // RETR trickles its lines; a NOOP typed meanwhile runs inside the waiting RETR and
    // shows what arrives next, then the RETR goes on with the rest.
    FakePop3Server server(loginScript()
                          + Script{ExpectLine("RETR 1"), Send("+OK\r\nfirst\r\n"), ExpectLine("NOOP"),
                                   Send("+OK noop\r\n"), Sleep(200), Send("second\r\n.\r\n"), Hold()});
    Window w;
    w.connectTo(server.port());
    ModalCloser closer;
    // Set up before type(), which does not return until the RETR has ended. After 300 ms the RETR
    // has shown "first" and waits for more.
    QTimer::singleShot(300, w.command(), [&] {
        w.command()->setText(QStringLiteral("NOOP"));
        QTest::keyClick(w.command(), Qt::Key_Return);
    });
    w.type(QStringLiteral("RETR 1"));
    // The inner NOOP takes just one line, "+OK noop", and ends. The pause of 200 ms on the server
    // gives it time for that, and the outer RETR reads on up to its dot.
    QCOMPARE(w.lines().mid(4), QStringList({"+OK", "first", "+OK noop", "second", "."}));
    QVERIFY(closer.boxes().isEmpty());
    QCOMPARE(w.command()->text(), QStringLiteral("QUIT"));
}

void TestWindow::disconnectDuringWaitingExchange()
{
    // The server never ends its reply; DisConnect ends the conversation meanwhile.
    FakePop3Server server(
        loginScript()
        + Script{ExpectLine("LIST"), Send("+OK 1 message\r\n1 10\r\n"), ExpectLine("QUIT"), WaitForClientClose(5000)});
    Window w;
    w.connectTo(server.port());
    ModalCloser closer;
    QString statusWhenBoxCame;
    QTimer::singleShot(400, w.button("btnDisConnect"),
                       [&] { QTest::mouseClick(w.button("btnDisConnect"), Qt::LeftButton); });
    w.type(QStringLiteral("LIST"));
    // The LIST is still waiting when the connection goes away beneath it, so it ends as a failed
    // read with its own box. The lines it had already shown stay.
    QCOMPARE(closer.texts(), QStringList({kReadError}));
    QCOMPARE(w.status(), kDisconnected);
    QCOMPARE(w.lines().mid(4), QStringList({"+OK 1 message", "1 10"}));
    // Has to come before the check of mismatches: until the script is done, a wrong line might not
    // have arrived yet.
    QVERIFY(server.waitFinished(5000));
    QVERIFY(server.mismatches().empty());
}

void TestWindow::clearDuringWaitingExchange()
{
    FakePop3Server server(
        loginScript()
        + Script{ExpectLine("RETR 1"), Send("+OK\r\nbefore\r\n"), Sleep(500), Send("after\r\n.\r\n"), Hold()});
    Window w;
    w.connectTo(server.port());
    // The click at 250 ms lands in the server's pause of 500 ms, between the two halves of the
    // reply.
    QTimer::singleShot(250, w.button("btnClear"), [&] { QTest::mouseClick(w.button("btnClear"), Qt::LeftButton); });
    w.type(QStringLiteral("RETR 1"));
    // The log-in lines and the first half of the reply are gone. The exchange knows nothing of the
    // clearing and adds the rest to the empty pane.
    QCOMPARE(w.lines(), QStringList({"after", "."}));
    QCOMPARE(w.help()->toPlainText(), QString());
}

void TestWindow::closeDuringWaitingExchange()
{
    FakePop3Server server(
        loginScript() + Script{ExpectLine("RETR 1"), Send("+OK\r\n"), ExpectLine("QUIT"), WaitForClientClose(5000)});
    // Made with new so that the test decides when the window dies: after type() has returned and
    // the closed window has had time to raise a late box.
    auto* w = new Window;
    w->connectTo(server.port());
    ModalCloser closer;
    // close() runs inside the waiting RETR. It sends QUIT and hides the window while the outer
    // exchange is still on the call stack, so the form has to outlive the close.
    QTimer::singleShot(300, &w->form, [&] { w->form.close(); });
    w->type(QStringLiteral("RETR 1"));
    QVERIFY(!w->form.isVisible());
    QVERIFY(server.waitFinished(5000));
    QVERIFY(server.mismatches().empty());
    // No box is left behind a closed window, and the window goes away cleanly.
    QTest::qWait(100);
    // disconnectDuringWaitingExchange() ends a wait in the same way and does get the box. A closed
    // window must stay quiet instead.
    QVERIFY(closer.boxes().isEmpty());
    delete w;
}

void TestWindow::nestedExchangesEachEndWithTheirOwnBox()
{
    FakePop3Server server(loginScript()
                          + Script{ExpectLine("RETR 1"), Send("+OK\r\nline\r\n"), ExpectLine("LIST"), Send("+OK\r\n"),
                                   Sleep(300), Close()});
    Window w;
    w.connectTo(server.port());
    ModalCloser closer;
    QStringList commandWhenBoxCame;
    QTimer::singleShot(300, w.command(), [&] {
        w.command()->setText(QStringLiteral("LIST"));
        QTest::keyClick(w.command(), Qt::Key_Return);
        // The inner exchange has ended with its box; the outer one still waits.
        commandWhenBoxCame << QString::number(closer.boxes().size());
    });
    w.type(QStringLiteral("RETR 1"));
    // Read when the inner LIST had returned and the RETR had not: exactly one box so far. The
    // closed connection then gives the RETR a second one.
    QCOMPARE(commandWhenBoxCame, QStringList({"1"}));
    QCOMPARE(closer.texts(), QStringList({kReadError, kReadError}));
    QCOMPARE(w.lines().mid(4), QStringList({"+OK", "line", "+OK"}));
}

// --- Disconnecting and closing ---------------------------------------------------------

void TestWindow::disconnectSaysQuitThenCloses()
{
    FakePop3Server server(loginScript() + Script{ExpectLine("QUIT"), WaitForClientClose(5000)});
    Window w;
    w.connectTo(server.port());
    QTest::mouseClick(w.button("btnDisConnect"), Qt::LeftButton);
    QCOMPARE(w.status(), kDisconnected);
    QVERIFY(!w.form.Client.connected());
    // The two times compared below are optional values. The close has been seen only when the
    // script is finished, so they may not be read before this wait.
    QVERIFY(server.waitFinished(5000));
    QCOMPARE(server.received(), std::string("user alice\r\npass secret\r\nQUIT\r\n"));
    // Measures how long the client leaves the server time to answer QUIT before it closes. At
    // least 90 ms must pass, so a reply can still arrive, but less than a second, so that a silent
    // server does not hold the person up.
    const auto gap = *server.clientCloseSeenAt() - *server.timeOfLine("QUIT");
    QVERIFY2(gap >= std::chrono::milliseconds(90) && gap < std::chrono::milliseconds(1000),
             qPrintable(QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count())));
    // The server said nothing before our close.
    QCOMPARE(w.lines().size(), 4);
}

void TestWindow::disconnectWhenNotConnected()
{
    Window w;
    QTest::mouseClick(w.button("btnDisConnect"), Qt::LeftButton);
    // Pressing DisConnect without a connection is no error: the status says disconnected and no
    // QUIT is tried.
    QCOMPARE(w.status(), kDisconnected);
    // After DisConnect, a command finds no connection.
    ModalCloser closer;
    w.type(QStringLiteral("NOOP"));
    QCOMPARE(closer.texts(), QStringList({kReadError}));
}

void TestWindow::failingQuitGoesToErrorBox()
{
    FakePop3Server server(loginScript() + Script{Reset()});
    Window w;
    // The reset is to stay unseen until QUIT goes out; the idle watch would notice it first.
    w.form.idleWatch()->hold(true);
    w.connectTo(server.port());
    // Makes sure that the script has come to its reset. The pause after it is for the reset to
    // travel to the client's socket.
    QVERIFY(server.waitFinished(5000));
    QTest::qWait(100);  // let the reset reach our socket
    ModalCloser closer;
    QTest::mouseClick(w.button("btnDisConnect"), Qt::LeftButton);
    // 10054 is the Windows socket number for a reset connection. The text is expected in this form
    // on whatever system the test runs.
    QCOMPARE(closer.texts(), QStringList({"Socket Error # 10054\r\nConnection reset by peer."}));
    QCOMPARE(closer.boxes().at(0).icon, QMessageBox::Critical);
    // The failure leaves the old status standing, although the socket is already closed. The next
    // press of DisConnect corrects it.
    QCOMPARE(w.status(), kConnected);
    // The failed send closed the socket: a second press just says it is disconnected.
    QTest::mouseClick(w.button("btnDisConnect"), Qt::LeftButton);
    QCOMPARE(w.status(), kDisconnected);
    QCOMPARE(closer.boxes().size(), 1);
}

void TestWindow::closeSaysQuit()
{
    FakePop3Server server(loginScript() + Script{ExpectLine("QUIT"), WaitForClientClose(5000)});
    Window w;
    w.connectTo(server.port());
    // close() returns true only when the window accepted it, so this also shows that a QUIT that
    // could be sent does not hold the window back.
    QVERIFY(w.form.close());
    QVERIFY(!w.form.isVisible());
    QVERIFY(server.waitFinished(5000));
    QVERIFY(server.mismatches().empty());
}

void TestWindow::failingQuitKeepsWindowOpen()
{
    FakePop3Server server(loginScript() + Script{Reset()});
    Window w;
    // The reset is to stay unseen until QUIT goes out; the idle watch would notice it first.
    w.form.idleWatch()->hold(true);
    w.connectTo(server.port());
    QVERIFY(server.waitFinished(5000));
    QTest::qWait(100);
    ModalCloser closer;
    // The failing QUIT makes the window refuse to close, so the person sees the error with the
    // replies still in view.
    QVERIFY(!w.form.close());
    QCOMPARE(closer.boxes().size(), 1);
    QVERIFY(w.form.isVisible());
    // The failed send has closed the socket and there is nobody left to say QUIT to. The second
    // attempt therefore goes through, and a dead connection cannot keep the window open for good.
    QVERIFY(w.form.close());
    QVERIFY(!w.form.isVisible());
}

void TestWindow::quitReplyIsShown_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("byClosing");

    QTest::newRow("+OK on DisConnect") << QByteArray("+OK Logging out.") << false;
    // RFC 1939, section 6: the one reply a person needs after DELE.
    QTest::newRow("-ERR on DisConnect") << QByteArray("-ERR Some deleted messages were not removed") << false;
    QTest::newRow("-ERR when the window closes") << QByteArray("-ERR Some deleted messages were not removed") << true;
}

void TestWindow::quitReplyIsShown()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, byClosing);

    // The server answers QUIT and then closes by itself. disconnectSaysQuitThenCloses() covers the
    // server that says nothing.
    FakePop3Server server(loginScript() + Script{ExpectLine("QUIT"), Send(reply.toStdString() + "\r\n"), Close()});
    Window w;
    w.connectTo(server.port());
    ModalCloser closer;
    if (byClosing) {
        // Closing only hides the form. The driver still holds it, so the pane can be read
        // afterwards.
        QVERIFY(w.form.close());
    } else {
        w.disconnect();
        QCOMPARE(w.status(), kDisconnected);
    }
    QCOMPARE(w.lines().mid(4), QStringList({QString::fromLatin1(reply)}));
    QVERIFY(!w.form.Client.connected());
    QVERIFY(closer.boxes().isEmpty());
    QVERIFY(server.waitFinished(5000));
    QVERIFY(server.mismatches().empty());
}

// --- Display switches -------------------------------------------------------------------

void TestWindow::filterSwitches()
{
    Window w;
    QPushButton* filter = w.button("btnFilter");
    QTRY_COMPARE(filter->text(), QStringLiteral("ASCIIFilter-"));
    QTest::mouseClick(filter, Qt::LeftButton);
    QCOMPARE(filter->text(), QStringLiteral("ASCIIFilter+"));
    // Caption and flag have to change together, as the client reads the flag when it shows a line.
    QVERIFY(w.form.Client.ASCIIFilter);
    QTest::mouseClick(filter, Qt::LeftButton);
    QCOMPARE(filter->text(), QStringLiteral("ASCIIFilter-"));
    QVERIFY(!w.form.Client.ASCIIFilter);
}

void TestWindow::highBytes_data()
{
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<int>("first");
    QTest::addColumn<QString>("sample");
    // Unfiltered, every byte from 128 on is its Windows-1251 letter. Filtered, each shows
    // as the byte 128 below it; from 160 on, so that no byte turns into a line end.
    QTest::newRow("filter off: Windows-1251 letters") << false << 128 << QStringLiteral("АБВ");
    // The sample stands for bytes 192, 193 and 194, less 128 the characters 64, 65 and 66. With
    // the filter off, the same three bytes are the letters А, Б and В.
    QTest::newRow("filter on: the byte minus 128") << true << 160 << QStringLiteral("@AB");
}

void TestWindow::highBytes()
{
    QFETCH(bool, filtered);
    QFETCH(int, first);
    QFETCH(QString, sample);
    std::string all;
    // The counter is an int because it has to reach 256 to end the loop, which no 8-bit char could
    // do.
    for (int b = first; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    FakePop3Server server(loginScript() + Script{ExpectLine("NOOP"), Send("+OK " + all + "\r\n"), Hold()});
    Window w;
    if (filtered)
        QTest::mouseClick(w.button("btnFilter"), Qt::LeftButton);
    w.connectTo(server.port());
    w.type(QStringLiteral("NOOP"));
    QString expected = QStringLiteral("+OK ");
    for (const char c : all) {
        const auto b = static_cast<unsigned char>(c);
        // With the filter on, byte 193 is expected as 193 - 128 = 65, "A". With it off, the
        // window's own conversion supplies the expected letter.
        expected += filtered ? QString(QChar(b - 128)) : TFormMain::fromBytes(std::string(1, c));
    }
    // Part of the expected text comes from the program's conversion, so an error there would stand
    // on both sides and cancel out. The sample, written by hand, catches that.
    QVERIFY(expected.contains(sample));
    QCOMPARE(w.lines().last(), expected);
}

void TestWindow::filterSwitchedMidReply()
{
    FakePop3Server server(
        loginScript()
        + Script{ExpectLine("RETR 1"), Send("+OK\r\n\xC0\xC1\r\n"), Sleep(600), Send("\xC0\xC1\r\n.\r\n"), Hold()});
    Window w;
    w.connectTo(server.port());
    QTimer::singleShot(300, w.button("btnFilter"), [&] { QTest::mouseClick(w.button("btnFilter"), Qt::LeftButton); });
    w.type(QStringLiteral("RETR 1"));
    // Both halves carry the bytes C0 C1. The first was shown as letters before the switch and is
    // not drawn anew; the second comes after it and reads 40 41, "@A".
    QCOMPARE(w.lines().mid(4), QStringList({"+OK", "АБ", "@A", "."}));
}

// With the filter on, a reply is framed on the bytes as received: the filter changes only
// what is shown. The server sends a RETR reply, then the reply to NOOP.
void TestWindow::filterActsAfterFraming_data()
{
    // Only the middle of the RETR reply; the test puts "+OK" before it and the closing dot after
    // it. In one row the literal is cut behind \x8A, since the "c" and "d" that follow would
    // otherwise be read as further hexadecimal digits.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("shown");

    // 0xAE filtered is ".", which would end the reply there.
    QTest::newRow("0xAE alone") << QByteArray("\xAE\r\nafter\r\n") << QStringList({".", "after"});
    // 0x8A filtered is LF ("ъ" in UTF-8 is D1 8A), which would split the line.
    QTest::newRow("0x8A inside") << QByteArray("ab\x8A"
                                               "cd\r\n")
                                 << QStringList({QStringLiteral("ab\ncd")});
    // Less 0x80 each, the bytes D1 8A D0 B0 become 51 0A 50 30. The 0A is a character inside this
    // one line and must not make two entries of it.
    QTest::newRow("UTF-8 text") << QByteArray("\xD1\x8A\xD0\xB0\r\n")
                                << QStringList({QString(QChar(0x51)) + QChar(0x0A) + QChar(0x50) + QChar(0x30)});
    // A dot-stuffed line whose second byte is high: filtered it reads "..", still not the end.
    QTest::newRow("stuffed dot") << QByteArray(".\xAE\r\n..\r\n") << QStringList({"..", ".."});
    // A line long enough to go on in the memory it was received into is filtered there.
    const qsizetype longSize = qsizetype(mail::TIdTCPClient::kLongLine) + 3;
    // Three bytes more than kLongLine, plus one at the end that filters to a dot. Each C1 becomes
    // 41, "A". The short line after it also turns into "." and must not end the reply either.
    QTest::newRow("long line of high bytes") << QByteArray(longSize, '\xC1') + "\xAE\r\n\xAE\r\n"
                                             << QStringList({QString(longSize, QLatin1Char('A')) + ".", "."});
}

void TestWindow::filterActsAfterFraming()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, shown);

    FakePop3Server server(loginScript()
                          + Script{ExpectLine("RETR 1"), Send("+OK\r\n" + body.toStdString() + ".\r\n"),
                                   ExpectLine("NOOP"), Send("+OK noop\r\n"), Hold()});
    Window w;
    QTest::mouseClick(w.button("btnFilter"), Qt::LeftButton);
    QVERIFY(w.form.Client.ASCIIFilter);
    w.connectTo(server.port());
    ModalCloser closer;
    // type() returns the lines that this command added, so the log-in lines need not be skipped
    // here.
    QCOMPARE(w.type(QStringLiteral("RETR 1")), QStringList({"+OK"}) + shown + QStringList({"."}));
    // Shows that the RETR ended exactly at its real dot. Had it stopped at a filtered one, the
    // rest of its lines would turn up here ahead of the reply to NOOP.
    QCOMPARE(w.type(QStringLiteral("NOOP")), QStringList({"+OK noop"}));
    QVERIFY(closer.boxes().isEmpty());
    QVERIFY(server.mismatches().empty());
}

// What assistive tools read of the password box (through the same interfaces a screen
// reader uses): that it is a password field, never the password, nor a preset one.
void TestWindow::passwordBoxTellsAccessibilityNoPassword()
{
    Window w(Presets::make({}, {}, {"hunter2"}, QStringLiteral("secret")));
    QCOMPARE(w.pass()->currentText(), QStringLiteral("secret"));
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(w.pass());
    QVERIFY(box != nullptr);
    QVERIFY(box->state().passwordEdit);
    QCOMPARE(box->role(), QAccessible::EditableText);
    // The accessible name is the text of the label beside the box, so a screen reader can announce
    // the field without its contents.
    QCOMPARE(box->text(QAccessible::Name), QStringLiteral("Pass"));

    const QStringList secrets = {QStringLiteral("secret"), QStringLiteral("hunter2")};
    // Findings are collected and judged at the end. A QVERIFY inside the lambda would leave only
    // the lambda, and one finding would hide the others.
    QStringList leaks;
    // Named through std::function because it calls itself for the children. The second argument is
    // the path walked so far, such as "box/0/1", so that a failure tells where the text was found.
    std::function<void(QAccessibleInterface*, const QString&)> look = [&](QAccessibleInterface* i,
                                                                          const QString& where) {
        if (i == nullptr)
            return;
        QStringList said;
        for (const QAccessible::Text t : {QAccessible::Name, QAccessible::Value, QAccessible::Description,
                                          QAccessible::Help, QAccessible::Accelerator})
            said << i->text(t);
        // Text and value interfaces are optional and null where an element does not offer them.
        // They are read besides the plain texts because a password could come out through one and
        // not the other.
        if (QAccessibleTextInterface* text = i->textInterface())
            said << text->text(0, text->characterCount());
        if (QAccessibleValueInterface* value = i->valueInterface())
            said << value->currentValue().toString();
        for (const QString& secret : secrets)
            for (const QString& text : said)
                if (text.contains(secret))
                    leaks << where + QStringLiteral(": ") + text;
        for (int c = 0; c < i->childCount(); ++c)
            look(i->child(c), where + QStringLiteral("/") + QString::number(c));
    };
    look(box, QStringLiteral("box"));
    // The list of presets, open.
    w.pass()->showPopup();
    // The list is looked through while it is open, when its entries are on offer. The entry
    // "hunter2" is a secret here just as the text in the box is.
    look(QAccessible::queryAccessibleInterface(w.pass()->view()), QStringLiteral("list"));
    w.pass()->hidePopup();
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    // Choosing a preset still puts it into the box.
    w.pass()->setCurrentIndex(0);
    // The masking concerns only what is told to others. The program itself still reads the real
    // preset from the box.
    QCOMPARE(w.pass()->currentText(), QStringLiteral("hunter2"));
}

void TestWindow::clearEmptiesBothPanes()
{
    FakePop3Server server(loginScript() + Script{Hold()});
    Window w;
    w.connectTo(server.port());
    QVERIFY(!w.lines().isEmpty());
    QTest::mouseClick(w.button("btnClear"), Qt::LeftButton);
    QCOMPARE(w.help()->toPlainText(), QString());
    QCOMPARE(w.results()->toPlainText(), QString());
    // The caret goes back to the default position, so it does not point at text that is no longer
    // there.
    QCOMPARE(w.results()->caret(), TextPos{});
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
