// What the window tells assistive technology: events, roles, names, and colours that stay
// readable on the palette in use.
#include "support/FakePop3Server.h"
#include "support/PaneFixture.h"
#include "support/WindowDriver.h"
#include "window/access/SecretEvents.h"
#include "window/access/WindowAccessibility.h"
#include "window/help/ReplyExplanations.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>

using namespace testsupport;

namespace {

// An event as it leaves the program: its kind, where from, and every text it carries.
struct Sent {
    QAccessible::Event type = QAccessible::InvalidEvent;
    QObject* object = nullptr;
    QStringList texts;
};

QList<Sent>& sent()
{
    static QList<Sent> list;
    return list;
}

void record(QAccessibleEvent* event)
{
    Sent s;
    s.type = event->type();
    s.object = event->object();
    switch (event->type()) {
    case QAccessible::TextInserted: s.texts << static_cast<QAccessibleTextInsertEvent*>(event)->textInserted(); break;
    case QAccessible::TextRemoved: s.texts << static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved(); break;
    case QAccessible::TextUpdated: {
        auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        s.texts << e->textRemoved() << e->textInserted();
        break;
    }
    case QAccessible::ValueChanged:
        s.texts << static_cast<QAccessibleValueChangeEvent*>(event)->value().toString();
        break;
    default: break;
    }
    sent().append(s);
}

bool within(const QObject* object, const QObject* box)
{
    for (; object != nullptr; object = object->parent())
        if (object == box)
            return true;
    return false;
}

enum class Action { Type, Backspace, Paste, SelectAllDelete, SelectAllBackspace, ChoosePreset, SetByProgram };

const QString kSecret = QStringLiteral("secret42");

}  // namespace

Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(QAccessible::TextBoundaryType)

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secretsLeaveOnlyAsBullets_data();
    void secretsLeaveOnlyAsBullets();
    void plainBoxIsHeardAsTyped();
    void windowIsANamedFrame();
    void statusLineIsAStatusBarWithItsWholeText();
    void controlsAreNamed_data();
    void controlsAreNamed();
    void everyTabStopHasAName();
    void labelsReadOnThePalette_data();
    void labelsReadOnThePalette();
    void separatorReadsAsAnEmptyLine_data();
    void separatorReadsAsAnEmptyLine();
    void separatorKeepsCaretAndSelectionInStep();
    void explanationTakesTheFocus();
};

void TestAccessibility::initTestCase()
{
    // The recorder stands where the platform's bridge would: behind the window's guard.
    QAccessible::installUpdateHandler(record);
    secretEvents::install();
    // Widgets send their events only while assistive technology listens.
    QTRY_VERIFY2_WITH_TIMEOUT(QAccessible::isActive(), "no accessibility bus: run this through tests/a11y-session",
                              10000);
}

void TestAccessibility::secretsLeaveOnlyAsBullets_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<Action>("action");
    for (const char* box : {"ComboPass", "edtCommand"}) {
        const auto row = [&](const char* what, Action action) {
            QTest::addRow("%s: %s", box, what) << QString::fromLatin1(box) << action;
        };
        row("typed", Action::Type);
        row("backspace", Action::Backspace);
        row("pasted", Action::Paste);
        row("select all, Delete", Action::SelectAllDelete);
        row("select all, Backspace", Action::SelectAllBackspace);
        row("set by the program", Action::SetByProgram);
        if (QLatin1String(box) == QLatin1String("ComboPass"))
            row("preset chosen", Action::ChoosePreset);
    }
}

// Whatever is done in a box that hides its text, no accessibility event carries a
// character of it: typed, completed from a preset, removed, pasted, chosen or set.
void TestAccessibility::secretsLeaveOnlyAsBullets()
{
    QFETCH(QString, box);
    QFETCH(Action, action);
    // A preset that typing "s" completes to.
    WindowDriver w(Presets::make({}, {}, {QStringLiteral("sesame-preset")}, QString()));
    QWidget* target = w.form.findChild<QWidget*>(box);
    QVERIFY(target != nullptr);
    QLineEdit* edit = qobject_cast<QLineEdit*>(target);
    if (auto* combo = qobject_cast<QComboBox*>(target))
        edit = combo->lineEdit();
    QVERIFY(edit != nullptr);
    // The command box while a secret is typed into it (a SASL response).
    edit->setEchoMode(QLineEdit::Password);
    edit->clear();
    target->setFocus();
    if (action != Action::Type && action != Action::Paste && action != Action::ChoosePreset
        && action != Action::SetByProgram)
        edit->setText(kSecret);
    sent().clear();

    switch (action) {
    case Action::Type: QTest::keyClicks(target, kSecret); break;
    case Action::Backspace:
        QTest::keyClick(target, Qt::Key_Backspace);
        QTest::keyClick(target, Qt::Key_Backspace);
        break;
    case Action::Paste:
        QApplication::clipboard()->setText(kSecret);
        QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
        break;
    case Action::SelectAllDelete:
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_Delete);
        break;
    case Action::SelectAllBackspace:
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_Backspace);
        break;
    case Action::ChoosePreset: static_cast<QComboBox*>(target)->setCurrentIndex(0); break;
    case Action::SetByProgram: edit->setText(kSecret); break;
    }
    QCoreApplication::processEvents();

    int bullets = 0;
    QStringList leaks;
    for (const Sent& s : sent()) {
        for (const QString& text : s.texts) {
            if (within(s.object, target)) {
                // From the box itself: bullets only.
                for (const QChar c : text) {
                    if (c == QChar(0x25CF))
                        ++bullets;
                    else
                        leaks << QStringLiteral("event %1: %2").arg(int(s.type)).arg(text);
                }
            } else if (text.contains(kSecret) || text.contains(QStringLiteral("sesame"))) {
                leaks << QStringLiteral("elsewhere, event %1: %2").arg(int(s.type)).arg(text);
            }
        }
    }
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    // The box did report its changes, as bullets: the recorder heard them.
    QVERIFY(bullets > 0);
}

// The same recorder hears a box that shows its text as typed: the guard touches nothing
// else.
void TestAccessibility::plainBoxIsHeardAsTyped()
{
    WindowDriver w;
    QLineEdit* edit = w.command();
    edit->clear();
    edit->setFocus();
    sent().clear();
    QTest::keyClicks(edit, QStringLiteral("LIST"));
    QString heard;
    for (const Sent& s : sent())
        if (s.type == QAccessible::TextInserted && s.object == edit)
            heard += s.texts.join(QString());
    QCOMPARE(heard, QStringLiteral("LIST"));
}

// "Read title" reads the frame's name: the caption.
void TestAccessibility::windowIsANamedFrame()
{
    WindowDriver w;
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&w.form);
    QVERIFY(window != nullptr);
    QCOMPARE(window->role(), QAccessible::Window);
    QVERIFY(w.form.windowTitle().contains(QStringLiteral("POP3 - Client")));
    QCOMPARE(window->text(QAccessible::Name), w.form.windowTitle());
}

// "Read status bar" finds the status bar and reads its whole text; each new text is
// announced by a notification inside it, which shows with that text.
void TestAccessibility::statusLineIsAStatusBarWithItsWholeText()
{
    WindowDriver w;
    auto* bar = w.form.findChild<QStatusBar*>(QStringLiteral("StatusBar1"));
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(bar);
    QVERIFY(status != nullptr);
    QCOMPARE(status->role(), QAccessible::StatusBar);
    QCOMPARE(status->text(QAccessible::Name), kReminder);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&w.form);
    QAccessibleInterface* notification = nullptr;
    for (int i = 0; i < status->childCount(); ++i)
        if (status->child(i)->role() == QAccessible::Notification)
            notification = status->child(i);
    QVERIFY(notification != nullptr);
    QCOMPARE(notification->parent()->object(), bar);
    QVERIFY(window != nullptr);

    sent().clear();
    // Nothing listens on port 1 of loopback: the connect is refused.
    w.connectTo(1);
    QCOMPARE(w.status(), kCannotConnect);
    QCOMPARE(status->text(QAccessible::Name), kCannotConnect);
    QCOMPARE(notification->text(QAccessible::Name), kCannotConnect);
    bool shown = false;
    for (const Sent& s : sent())
        shown = shown || (s.type == QAccessible::ObjectShow && s.object == notification->object());
    QVERIFY(shown);
}

void TestAccessibility::controlsAreNamed_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("host") << "ComboHost"
                          << "Host";
    QTest::newRow("account") << "ComboUser"
                             << "USER_Id";
    QTest::newRow("password") << "ComboPass"
                              << "Pass";
    QTest::newRow("port") << "edtPort"
                          << "Port";
    QTest::newRow("command box") << "edtCommand"
                                 << "Команда ->";
    QTest::newRow("reply pane") << "lBoxREsults"
                                << "Сообщения от сервера:";
    QTest::newRow("help pane") << "MemoInput"
                               << "Справка";
}

void TestAccessibility::controlsAreNamed()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    WindowDriver w;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w.form.findChild<QWidget*>(control));
    QVERIFY(iface != nullptr);
    // Its name, or the label it is tied to (a screen reader names a box after its label).
    QStringList said{iface->text(QAccessible::Name).trimmed()};
    for (const auto& [other, relation] : iface->relations(QAccessible::Label))
        said << other->text(QAccessible::Name).trimmed();
    QVERIFY2(said.contains(name), qPrintable(said.join(QStringLiteral(" / "))));
}

// Tab from the first control round to it again: every stop says what it is.
void TestAccessibility::everyTabStopHasAName()
{
    WindowDriver w;
    QWidget* first = w.help();
    QStringList unnamed;
    QWidget* stop = first;
    for (int i = 0; i < 30; ++i) {
        stop = stop->nextInFocusChain();
        if (stop == first)
            break;
        if (!(stop->focusPolicy() & Qt::TabFocus) || !stop->isVisibleTo(&w.form) || !stop->isEnabled()
            || stop->focusProxy() != nullptr)
            continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(stop);
        if (iface == nullptr || iface->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << QString::fromLatin1(stop->metaObject()->className()) + QLatin1Char(' ') + stop->objectName();
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
}

namespace {

QPalette darkPalette()
{
    // A dark desktop theme (as qt6ct's darker scheme gives): light text on near black.
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    return p;
}

// The strongest contrast between the label's painted background (its corner) and any of
// its pixels: the text's own colour where glyphs are solid.
double paintedContrast(QWidget* label)
{
    const QImage image = label->grab().toImage();
    const QColor background = image.pixelColor(0, 0);
    double best = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, windowAccessibility::contrastRatio(image.pixelColor(x, y), background));
    return best;
}

}  // namespace

void TestAccessibility::labelsReadOnThePalette_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light (default)") << false;
    QTest::newRow("dark") << true;
}

// Every label reads at 4.5:1 or more on the window, in its colours and on the screen; on
// the light default the design's navy stays.
void TestAccessibility::labelsReadOnThePalette()
{
    QFETCH(bool, dark);
    const QPalette before = QApplication::palette();
    if (dark)
        QApplication::setPalette(darkPalette());
    WindowDriver w;
    QCoreApplication::processEvents();
    for (const char* name : {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6"}) {
        auto* label = w.form.findChild<QLabel*>(QString::fromLatin1(name));
        QVERIFY(label != nullptr);
        const QColor text = label->palette().color(QPalette::WindowText);
        const QColor background = label->parentWidget()->palette().color(QPalette::Window);
        const double ratio = windowAccessibility::contrastRatio(text, background);
        QVERIFY2(ratio >= windowAccessibility::kReadable,
                 qPrintable(QStringLiteral("%1: %2 on %3, %4:1").arg(name, text.name(), background.name()).arg(ratio)));
        const double painted = paintedContrast(label);
        QVERIFY2(painted >= windowAccessibility::kReadable,
                 qPrintable(QStringLiteral("%1 painted: %2:1").arg(name).arg(painted)));
        if (!dark && QLatin1String(name) != QLatin1String("Label5"))
            QCOMPARE(text, QColor(0, 0, 128));
    }
    // A theme switch while the window is open.
    if (!dark) {
        QApplication::setPalette(darkPalette());
        QCoreApplication::processEvents();
        auto* label = w.form.findChild<QLabel*>(QStringLiteral("Label3"));
        QVERIFY(windowAccessibility::contrastRatio(label->palette().color(QPalette::WindowText),
                                                   label->parentWidget()->palette().color(QPalette::Window))
                >= windowAccessibility::kReadable);
    }
    QApplication::setPalette(before);
}

namespace {

// The window's separator between the log-in and what follows: a line of the program's
// holding one blank.
struct SeparatedPane : Pane {
    SeparatedPane()
    {
        pane->appendLines(batchOf({"+OK Logged in."}));
        pane->appendLine(" ", LineKind::Program);
        pane->appendLines(batchOf({"+OK 2 3"}));
        pane->flushPending();
    }
    QAccessibleTextInterface* text() { return QAccessible::queryAccessibleInterface(pane)->textInterface(); }
};

// "+OK Logged in.\n\n+OK 2 3\n" as read: the separator is the empty line at 15.
constexpr int kSeparator = 15;

}  // namespace

void TestAccessibility::separatorReadsAsAnEmptyLine_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QAccessible::TextBoundaryType>("boundary");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("at");
    QTest::addColumn<int>("atStart");
    QTest::addColumn<QString>("after");

    const QString logged = QStringLiteral("+OK Logged in.");
    const QString stat = QStringLiteral("+OK 2 3");
    QTest::newRow("the separator's line") << kSeparator << QAccessible::LineBoundary << logged << QString()
                                          << kSeparator << stat;
    QTest::newRow("the line before it") << 3 << QAccessible::LineBoundary << QString() << logged << 0 << QString();
    QTest::newRow("the line after it") << 17 << QAccessible::LineBoundary << QString() << stat << 16 << QString();
    QTest::newRow("the separator's paragraph")
        << kSeparator << QAccessible::ParagraphBoundary << logged << QString() << kSeparator << stat;
    QTest::newRow("the separator's character: its break")
        << kSeparator << QAccessible::CharBoundary << QStringLiteral("\n") << QStringLiteral("\n") << kSeparator
        << QStringLiteral("+");
}

// The separator is shown and kept as the blank it is, and read as an empty line ("blank"),
// with the offsets around it counted so.
void TestAccessibility::separatorReadsAsAnEmptyLine()
{
    QFETCH(int, offset);
    QFETCH(QAccessible::TextBoundaryType, boundary);
    QFETCH(QString, before);
    QFETCH(QString, at);
    QFETCH(int, atStart);
    QFETCH(QString, after);

    SeparatedPane p;
    QAccessibleTextInterface* text = p.text();
    QVERIFY(text != nullptr);
    const QString whole = QStringLiteral("+OK Logged in.\n\n+OK 2 3\n");
    QCOMPARE(text->characterCount(), whole.size());
    QCOMPARE(text->text(0, text->characterCount()), whole);
    QCOMPARE(p.pane->shownLine(1), QStringLiteral(" "));
    QCOMPARE(p.pane->toPlainText(), QStringLiteral("+OK Logged in.\n \n+OK 2 3\n"));

    int start = -1;
    int end = -1;
    QCOMPARE(text->textAtOffset(offset, boundary, &start, &end), at);
    QCOMPARE(start, atStart);
    QCOMPARE(text->text(start, end), at);
    QCOMPARE(text->textBeforeOffset(offset, boundary, &start, &end), before);
    QCOMPARE(text->text(start, end), before);
    QCOMPARE(text->textAfterOffset(offset, boundary, &start, &end), after);
    QCOMPARE(text->text(start, end), after);
}

// The caret and the selection on and over the separator, either way: as the pane has them
// and as the screen reader sets them, and as it is told when the separator comes.
void TestAccessibility::separatorKeepsCaretAndSelectionInStep()
{
    SeparatedPane p;
    QAccessibleTextInterface* text = p.text();
    // Either side of the blank is the empty line's one place: a move across it is none.
    p.pane->setSelection({1, 0}, {1, 0});
    QCOMPARE(text->cursorPosition(), kSeparator);
    sent().clear();
    p.pane->setSelection({1, 1}, {1, 1});
    QCOMPARE(text->cursorPosition(), kSeparator);
    for (const Sent& s : sent())
        QVERIFY(s.object != p.pane);
    int start = -1;
    int end = -1;
    QCOMPARE(text->textAtOffset(kSeparator, QAccessible::WordBoundary, &start, &end), QString());
    QCOMPARE(start, kSeparator);
    QCOMPARE(text->selectionCount(), 0);
    p.pane->setSelection({1, 0}, {1, 1});
    QCOMPARE(text->selectionCount(), 0);
    text->setCursorPosition(kSeparator + 1);
    QCOMPARE(p.pane->caret(), (TextPos{2, 0}));
    text->setCursorPosition(kSeparator);
    QCOMPARE(p.pane->caret(), (TextPos{1, 0}));

    // A selection across it.
    p.pane->setSelection({0, 4}, {2, 3});
    text->selection(0, &start, &end);
    QCOMPARE(start, 4);
    QCOMPARE(end, kSeparator + 4);
    QCOMPARE(text->text(start, end), QStringLiteral("Logged in.\n\n+OK"));
    text->setSelection(0, kSeparator - 4, kSeparator + 3);
    QCOMPARE(p.pane->selectedText(), QStringLiteral("in.\n \n+O"));

    // Where the screen reader points is where the pane puts the caret.
    const QRect rect = text->characterRect(kSeparator + 1);
    QVERIFY(rect.width() > 0 && rect.height() > 0);
    QCOMPARE(text->offsetAtPoint(QPoint(rect.left() + 1, rect.center().y())), kSeparator + 1);

    // The separator comes in as an empty line.
    sent().clear();
    p.pane->appendLine(" ", LineKind::Program);
    p.pane->flushPending();
    QStringList inserted;
    for (const Sent& s : sent())
        if (s.type == QAccessible::TextInserted && s.object == p.pane)
            inserted << s.texts;
    QCOMPARE(inserted, QStringList({QStringLiteral("\n")}));
    QCOMPARE(text->characterCount(), 25);
    // Typing into it makes it the user's line: read as typed.
    p.pane->setSelection({3, 1}, {3, 1});
    sent().clear();
    p.pane->insertTyped(QStringLiteral("x"));
    QCOMPARE(text->text(24, text->characterCount()), QStringLiteral(" x\n"));
    inserted.clear();
    for (const Sent& s : sent())
        if (s.type == QAccessible::TextInserted && s.object == p.pane)
            inserted << s.texts;
    QCOMPARE(inserted, QStringList({QStringLiteral(" x")}));
}

// Shift+F1 shows what the caret's line means in a popup, which has the keyboard: the focus
// goes with it, so that a screen reader reads it as it shows; Escape gives the focus back
// to the line.
void TestAccessibility::explanationTakesTheFocus()
{
    FakePop3Server server(loginScript() + Script{Hold()});
    WindowDriver w;
    w.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    w.connectTo(server.port());
    QTRY_COMPARE(w.status(), kConnected);
    ReplyPane* pane = w.results();
    auto* explanations = w.form.findChild<ReplyExplanations*>(QStringLiteral("replyExplanations"));
    QVERIFY(explanations != nullptr);
    pane->setFocus();
    pane->setSelection({0, 0}, {0, 0});
    QTRY_COMPARE(QApplication::focusWidget(), pane);

    sent().clear();
    QTest::keyClick(pane, Qt::Key_F1, Qt::ShiftModifier);
    QTRY_VERIFY(explanations->popup() != nullptr && explanations->popup()->isVisible());
    auto* label = explanations->popup()->findChild<QLabel*>(QStringLiteral("explanationText"));
    QVERIFY(label != nullptr);
    QTRY_COMPARE(QApplication::focusWidget(), label);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(label);
    QVERIFY(read->text(QAccessible::Name).contains(QStringLiteral("Приветствие сервера")));
    bool focused = false;
    for (const Sent& s : sent())
        focused = focused || (s.type == QAccessible::Focus && s.object == label);
    QVERIFY(focused);
    // While it holds the focus the popup is the active window, not the frame.
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(&w.form);
    QVERIFY(!frame->state().active);
    // The same popup in the same place: below the caret's line, by the pane's left edge.
    const QRectF caret = pane->cursorRect(pane->caret());
    QCOMPARE(explanations->popup()->pos(),
             pane->viewport()->mapToGlobal(QPoint(16, static_cast<int>(caret.bottom()) + 2)));

    sent().clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(explanations->popup() == nullptr);
    QTRY_COMPARE(QApplication::focusWidget(), pane);
    focused = false;
    for (const Sent& s : sent())
        focused = focused || (s.type == QAccessible::Focus && s.object == pane);
    QVERIFY(focused);
    QVERIFY(frame->state().active);
    w.disconnect();
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
