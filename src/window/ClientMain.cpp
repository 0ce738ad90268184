#include "window/ClientMain.h"

#include "mail/Win1251.h"
#include "window/Boxes.h"
#include "window/CertificateTrust.h"
#include "window/HelpWindow.h"
#include "window/IdleWatch.h"
#include "window/StatusLine.h"
#include "window/PopupFonts.h"
#include "window/TPasswordBox.h"
#include "window/WindowAccessibility.h"
#include "window/ReplyExplanations.h"
#include "pane/view/ReplyPane.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kStatusBarHeight = 19;
constexpr int kFrameWidth = 629;
constexpr int kFrameHeight = 462;

// The client area inside the scroll area; tells its owner when it changes size.
class ClientArea : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void(int, int)> onResize;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (onResize)
            onResize(width(), height());
    }
};

// The busy sign: while a handler waits on the network the pointer says so, until the
// last of the nested waiting handlers ends, however it ends.
class BusySign {
public:
    explicit BusySign(int& depth) : depth_(depth)
    {
        if (depth_++ == 0)
            QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    ~BusySign()
    {
        if (--depth_ == 0)
            QApplication::restoreOverrideCursor();
    }
    BusySign(const BusySign&) = delete;
    BusySign& operator=(const BusySign&) = delete;

private:
    int& depth_;
};

QFont windowFont()
{
    // Debian ships no "MS Sans Serif"; Liberation Sans is the nearest sans serif there and
    // has Cyrillic.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    return font;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int left, int top, bool navyBold,
                  int pixelSize)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font = windowFont();
    font.setPixelSize(pixelSize);
    font.setBold(navyBold);
    label->setFont(font);
    if (navyBold) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor(0, 0, 128));
        label->setPalette(palette);
    }
    label->adjustSize();
    label->move(left, top);
    return label;
}

// The status line keeps its texts; its tooltip tells whether the connection is protected
// and where it goes, and why the last connect (or STLS) failed.
QString connectionTip(const mail::TIdTCPClient& client)
{
    if (client.connected()) {
        QString tip;
        const std::optional<mail::TlsSession> tls = client.tlsSession();
        if (!tls)
            tip = QStringLiteral("Без шифрования (TLS не используется)");
        else if (tls->protocol.empty())
            tip = QStringLiteral("Устанавливается TLS...");
        else
            tip = certificateTrust::sessionTip(*tls);
        if (!client.peerAddress().empty())
            tip += QStringLiteral("\nсервер: ") + QString::fromStdString(client.peerAddress());
        return tip;
    }
    QString reason = TFormMain::fromBytes(client.failureReason());
    reason.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return reason;
}

}  // namespace

QStringList helpLines()
{
    return {
        QStringLiteral("Команды - любые команды прото-"),
        QStringLiteral("кола POP3 - см файл POP3-1.htm - "),
        QStringLiteral("( набрав команду, нажмите Enter ):"),
        QStringLiteral(" "),
        QStringLiteral("LIST - показать список писем ( и "),
        QStringLiteral("размер каждого )"),
        QString(),
        QStringLiteral("RETR 2 - показать 2-е письмо "),
        QStringLiteral("полностью "),
        QString(),
        QStringLiteral("TOP 2 5 - показать первые 5 строк 2-го "),
        QStringLiteral("письма "),
        QString(),
        QStringLiteral("DELE 3 - удалить 3-е письмо"),
        QStringLiteral("( если в конце сеанса, где было DELE, "),
        QStringLiteral("нет команды QUIT, то"),
        QStringLiteral("удаление не происходит ). "),
        QStringLiteral(" ============================="),
        QString(),
    };
}

void appendLines(QPlainTextEdit* box, const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    QTextDocument* document = box->document();
    // The text ends in a line break when its last line is empty; a user may have typed
    // after the last break, and then the new line starts on a line of its own.
    const bool endsWithBreak = document->isEmpty() || document->lastBlock().text().isEmpty();
    QString text;
    if (!endsWithBreak)
        text += QLatin1Char('\n');
    for (const QString& line : lines) {
        QString shown = line;
        // A CR inside a line is a character of that line, not a break; the text box
        // would break there, so it is drawn as the CR symbol.
        shown.replace(QLatin1Char('\r'), QChar(0x240D));
        text += shown;
        text += QLatin1Char('\n');
    }
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    box->setTextCursor(cursor);
    box->ensureCursorVisible();
}

TFormMain::TFormMain(const Presets& presets, QWidget* parent) : QWidget(parent), exchange_(Client, *this)
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QStringLiteral("   POP3 - Client на основе TCP-клиента "));
    setFont(windowFont());
    usePopupFont(windowFont());
    resize(kClientWidth, kClientHeight);

    IdAntiFreeze1.beforeProcess = [this] { flushResults(); };
    Client.setProcessMessages([this] { IdAntiFreeze1.process(); });
    Client.Host = "127.0.0.1";
    Client.Port = 110;
    Client.OnConnected = [this] { ClientConnected(); };

    bool valid = false;
    const qulonglong limit =
        QSettings(QString::fromLatin1(kSettingsOrganisation), QString::fromLatin1(kSettingsApplication))
            .value(QString::fromLatin1(kPaneLimitKey))
            .toULongLong(&valid);
    setPaneLimit(valid && limit > 0 ? limit : mail::kDefaultResultLimit);

    createControls(presets);
}

void TFormMain::setPaneLimit(std::uint64_t bytes)
{
    paneLimit_ = bytes;
    // A single endless line is bounded by the same figure, before it is held whole.
    Client.MaxLineLength = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, SIZE_MAX));
}

TFormMain::~TFormMain() = default;

void TFormMain::createControls(const Presets& presets)
{
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setWidgetResizable(true);
    auto* area = new ClientArea;
    clientArea_ = area;
    // Scroll bars appear while the window is narrower than the controls or too low for
    // the top row and the status line.
    clientArea_->setMinimumSize(kClientWidth, 100 + kStatusBarHeight);
    scrollArea_->setWidget(clientArea_);
    scrollArea_->setGeometry(0, 0, kClientWidth, kClientHeight);

    auto place = [this](QWidget* widget, const char* name, QRect design, bool right, bool bottom) {
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(design);
        anchored_.push_back({widget, design, right, bottom});
    };

    MemoInput = new QPlainTextEdit(clientArea_);
    place(MemoInput, "MemoInput", QRect(4, 100, 285, 313), false, true);
    MemoInput->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoInput->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoInput->setTabChangesFocus(true);
    MemoInput->setFrameStyle(QFrame::Panel | QFrame::Plain);
    appendLines(MemoInput, helpLines());
    MemoInput->moveCursor(QTextCursor::Start);
    MemoInput->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MemoInput, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { showHelpPaneMenu(position); });

    btnConnect = new QPushButton(QStringLiteral("Connect"), clientArea_);
    place(btnConnect, "btnConnect", QRect(184, 4, 101, 25), false, false);

    btnClear = new QPushButton(QStringLiteral("Очистить"), clientArea_);
    place(btnClear, "btnClear", QRect(184, 68, 101, 29), false, false);
    btnClear->setEnabled(false);

    auto makeCombo = [&](const char* name, QRect design, const QStringList& items, const QString& initial,
                         QComboBox* combo) {
        combo->setEditable(true);
        // Typing completes to the first item that begins with the text, ignoring case;
        // Enter adds nothing to the list.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setMaxVisibleItems(8);
        combo->addItems(items);
        combo->setEditText(initial);
        place(combo, name, design, false, false);
        return combo;
    };
    ComboHost = makeCombo("ComboHost", QRect(76, 4, 105, 24), presets.hosts, presets.hosts.value(0),
                          new QComboBox(clientArea_));
    ComboUser =
        makeCombo("ComboUser", QRect(76, 28, 105, 24), presets.users, presets.userInitial, new QComboBox(clientArea_));
    ComboPass = makeCombo("ComboPass", QRect(76, 52, 105, 20), presets.passwords, presets.passwordInitial,
                          new TPasswordBox(clientArea_));
    ComboPass->setAccessibleName(QStringLiteral("Pass"));

    edtPort = new QLineEdit(QStringLiteral("110"), clientArea_);
    place(edtPort, "edtPort", QRect(76, 76, 105, 24), false, false);

    btnDisConnect = new QPushButton(QStringLiteral("DisConnect"), clientArea_);
    place(btnDisConnect, "btnDisConnect", QRect(184, 36, 101, 25), false, false);

    edtCommand = new TCommandEdit(QStringLiteral("QUIT"), clientArea_);
    place(edtCommand, "edtCommand", QRect(368, 3, 253, 24), false, false);
    edtCommand->OnKeyPress = [this](char& key) { edtCommandKeyPress(key); };

    lBoxREsults = new ReplyPane(clientArea_);
    place(lBoxREsults, "lBoxREsults", QRect(292, 100, 329, 313), true, true);
    lBoxREsults->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lBoxREsults->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lBoxREsults->setGuard([this](const std::function<void()>& handler) { guarded(handler); });
    {
        const QSettings settings(QString::fromLatin1(kSettingsOrganisation), QString::fromLatin1(kSettingsApplication));
        lBoxREsults->setShowSentLines(settings.value(QString::fromLatin1(kShowSentKey), false).toBool());
    }
    connect(lBoxREsults, &ReplyPane::showSentLinesToggled, this, [](bool on) {
        QSettings settings(QString::fromLatin1(kSettingsOrganisation), QString::fromLatin1(kSettingsApplication));
        settings.setValue(QString::fromLatin1(kShowSentKey), on);
    });

    explanations_ = new ReplyExplanations(lBoxREsults, exchange_.record(), [this](const QString& anchor) {
        showReference();
        helpWindow_->browser()->scrollToAnchor(anchor);
    });

    btnFilter = new QPushButton(QStringLiteral("ASCIIFilter (включить/выключить)"), clientArea_);
    place(btnFilter, "btnFilter", QRect(292, 32, 329, 29), false, false);

    for (QPushButton* button : {btnConnect, btnClear, btnDisConnect, btnFilter}) {
        // Enter presses a button only while it has the focus; none is a default button.
        button->setAutoDefault(true);
        button->setDefault(false);
        button->setFocusPolicy(Qt::StrongFocus);
    }

    Label3 = makeLabel(clientArea_, "Label3", QStringLiteral("Host"), 39, 4, true, 13);
    Label1 = makeLabel(clientArea_, "Label1", QStringLiteral("USER_Id"), 11, 32, true, 13);
    Label2 = makeLabel(clientArea_, "Label2", QStringLiteral("Pass"), 39, 56, true, 13);
    Label4 = makeLabel(clientArea_, "Label4", QStringLiteral("Port"), 39, 80, true, 13);
    Label5 = makeLabel(clientArea_, "Label5", QStringLiteral("Команда ->"), 292, 7, false, 13);
    Label6 = makeLabel(clientArea_, "Label6", QStringLiteral("Сообщения от сервера: "), 352, 80, true, 16);
    // Screen readers name the reply pane after its caption.
    Label6->setBuddy(lBoxREsults);

    StatusBar1 = new StatusLine(clientArea_);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(true);
    certificateTrust::installStatusMenu(
        StatusBar1, [this] { return Client.certificateReport(); }, [this] { return Client.tlsSession(); });

    QWidget::setTabOrder(MemoInput, btnConnect);
    QWidget::setTabOrder(btnConnect, btnClear);
    QWidget::setTabOrder(btnClear, ComboHost);
    QWidget::setTabOrder(ComboHost, ComboUser);
    QWidget::setTabOrder(ComboUser, ComboPass);
    QWidget::setTabOrder(ComboPass, edtPort);
    QWidget::setTabOrder(edtPort, btnDisConnect);
    QWidget::setTabOrder(btnDisConnect, edtCommand);
    QWidget::setTabOrder(edtCommand, lBoxREsults);
    QWidget::setTabOrder(lBoxREsults, btnFilter);

    connect(btnConnect, &QPushButton::clicked, this, [this] { guarded([this] { btnConnectClick(); }); });
    connect(btnDisConnect, &QPushButton::clicked, this, [this] { guarded([this] { btnDisConnectClick(); }); });
    connect(btnFilter, &QPushButton::clicked, this, [this] { guarded([this] { btnFilterClick(); }); });
    connect(btnClear, &QPushButton::clicked, this, [this] { guarded([this] { btnClearClick(); }); });

    // Enter in a box of the connection connects, as a log-in form does.
    for (QLineEdit* box : {ComboHost->lineEdit(), ComboUser->lineEdit(), ComboPass->lineEdit(), edtPort})
        connect(box, &QLineEdit::returnPressed, this, [this] { guarded([this] { btnConnectClick(); }); });
    setMinimumSize(kMinClientWidth, kMinClientHeight);

    idleWatch_ = new IdleWatch([this] { return exchange_.idle(); },
                               [this] { guarded([this] { exchange_.checkIdleConnection(); }); }, this);

    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setObjectName(QStringLiteral("shortcutHelp"));
    connect(help, &QShortcut::activated, this, [this] { guarded([this] { showReference(); }); });

    area->onResize = [this](int width, int height) { layoutControls(width, height); };
    layoutControls(kClientWidth, kClientHeight);
    windowAccessibility::describe(this);
    MemoInput->setFocus();
}

void TFormMain::layoutControls(int width, int height)
{
    const int dw = width - kClientWidth;
    const int dh = height - kClientHeight;
    for (const Anchored& a : anchored_) {
        QRect r = a.design;
        if (a.right)
            r.setWidth(std::max(0, r.width() + dw));
        if (a.bottom)
            r.setHeight(std::max(0, r.height() + dh));
        a.widget->setGeometry(r);
    }
    StatusBar1->setGeometry(0, height - kStatusBarHeight, width, kStatusBarHeight);
}

void TFormMain::showCentred()
{
    if (!shownOnce_) {
        shownOnce_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect s = screen->geometry();
            move(s.left() + std::max(0, (s.width() - kFrameWidth) / 2),
                 s.top() + std::max(0, (s.height() - kFrameHeight) / 2));
        }
    }
    show();
    MemoInput->setFocus();
}

bool TFormMain::event(QEvent* event)
{
    if (event->type() == QEvent::Resize)
        scrollArea_->setGeometry(rect());
    const bool handled = QWidget::event(event);
    // The first activation; a window manager that never activates the window (or the
    // off-screen platform) still gets it right after the first showing.
    if (event->type() == QEvent::Show && !activated_)
        QMetaObject::invokeMethod(
            this, [this] { runFirstActivation(); }, Qt::QueuedConnection);
    if (event->type() == QEvent::WindowActivate)
        runFirstActivation();
    return handled;
}

void TFormMain::runFirstActivation()
{
    if (activated_)
        return;
    activated_ = true;
    guarded([this] { FormActivate(); });
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    if (closing_) {
        event->accept();
        return;
    }
    if (guarded([this] { FormClose(); })) {
        closing_ = true;
        event->accept();
    } else {
        event->ignore();
    }
}

bool TFormMain::guarded(const std::function<void()>& handler)
{
    bool ok = true;
    std::string failure;
    try {
        handler();
    } catch (const std::exception& e) {
        ok = false;
        failure = e.what();
    } catch (...) {
        ok = false;
        failure = "Unknown failure";
    }
    flushResults();
    StatusBar1->setToolTip(connectionTip(Client));
    if (!ok && !closing_)
        withNormalCursor([&] { boxes::showErrorBox(this, fromBytes(boxes::errorBoxText(failure))); });
    return ok;
}

void TFormMain::withNormalCursor(const std::function<void()>& showBox)
{
    if (busyDepth_ == 0) {
        showBox();
        return;
    }
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    showBox();
}

void TFormMain::showHelpPaneMenu(const QPoint& position)
{
    QMenu* menu = MemoInput->createStandardContextMenu();
    menu->setObjectName(QStringLiteral("MemoInputMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    QAction* reference = menu->addAction(QStringLiteral("Справка по командам POP3 (F1)"));
    reference->setObjectName(QStringLiteral("actReference"));
    connect(reference, &QAction::triggered, this, [this] { guarded([this] { showReference(); }); });
    menu->popup(MemoInput->viewport()->mapToGlobal(position));
}

QString TFormMain::fromBytes(const std::string& bytes)
{
    return QString::fromStdU16String(mail::win1251ToUtf16(bytes));
}

std::string TFormMain::toBytes(const QString& text)
{
    return mail::utf16ToWin1251(text.toStdU16String());
}

void TFormMain::flushResults()
{
    if (pendingResults_.empty())
        return;
    lBoxREsults->appendLines(pendingResults_, LineKind::Received, pendingTag_);
    pendingResults_.clear();
    pendingBytes_ = 0;
}

// mail::ClientWindow ------------------------------------------------------------------

std::string TFormMain::boxText(mail::Box box)
{
    switch (box) {
    case mail::Box::Host: return toBytes(ComboHost->currentText());
    case mail::Box::Port: return toBytes(edtPort->text());
    case mail::Box::User: return toBytes(ComboUser->currentText());
    case mail::Box::Password: return toBytes(ComboPass->currentText());
    case mail::Box::Command: return toBytes(edtCommand->text());
    }
    return {};
}

void TFormMain::setCommandText(const std::string& text)
{
    edtCommand->setText(fromBytes(text));
}

bool TFormMain::resultFits(std::size_t bytes) const
{
    // Counted as the pane counts its text: the line and its break.
    return lBoxREsults->store().heldTextSize() + pendingBytes_ + bytes + 2 <= paneLimit_;
}

bool TFormMain::appendResult(const std::string& line)
{
    if (!resultFits(line.size()))
        return false;
    // Shown at the next chance the window gets to paint: many lines in one go, kept as the
    // bytes they came as; the pane decodes only what it paints.
    pendingResults_.add(line);
    pendingBytes_ += line.size() + 2;
    return true;
}

bool TFormMain::appendReceivedLine(mail::ReceivedLine&& line)
{
    const std::string_view bytes = line.view();
    if (!resultFits(bytes.size()))
        return false;
    if (line.isLong()) {
        // The pane keeps the memory the line was received into: no copy of a line that
        // may be a whole message.
        const std::size_t begin = line.begin();
        const std::size_t size = bytes.size();
        pendingResults_.adopt(ByteBlock::adopt(line.takeMemory()), begin, size);
    } else {
        pendingResults_.add(bytes);
    }
    pendingBytes_ += bytes.size() + 2;
    return true;
}

bool TFormMain::appendProgramLine(const std::string& line)
{
    const std::uint64_t adds = line.size() + 2;
    if (lBoxREsults->byteSize() + pendingBytes_ + adds > paneLimit_)
        return false;
    // In order with the received lines still waiting for the next paint.
    flushResults();
    lBoxREsults->appendLine(line, LineKind::Program);
    return true;
}

void TFormMain::commandSent(const std::string& shown)
{
    if (!lBoxREsults->showsSentLines())
        return;
    // Received lines wait in a batch until the next paint; the ones read before this line
    // was sent go first, so the pane keeps the order of the wire.
    flushResults();
    lBoxREsults->appendSent(shown, pendingTag_);
}

void TFormMain::setResultTag(std::uint32_t tag)
{
    // One batch holds the lines of one exchange.
    if (tag != pendingTag_)
        flushResults();
    pendingTag_ = tag;
}

void TFormMain::setStatusText(const std::string& text)
{
    StatusBar1->showMessage(fromBytes(text));
    windowAccessibility::announceStatus(StatusBar1, fromBytes(text));
}

void TFormMain::enableClear()
{
    btnClear->setEnabled(true);
}

void TFormMain::showMessage(const std::string& text)
{
    flushResults();
    // Once the window has closed, a box would stand alone behind nothing.
    if (closing_)
        return;
    withNormalCursor([&] { boxes::showMessageBox(this, fromBytes(text)); });
}

mail::CertificateDecision TFormMain::confirmCertificate(const mail::CertificateReport& report)
{
    flushResults();
    if (closing_)
        return {};
    mail::CertificateDecision decision;
    withNormalCursor([&] { decision = certificateTrust::confirm(this, report); });
    return decision;
}

std::string TFormMain::privateCaFile()
{
    return certificateTrust::privateCaFile();
}

// Handlers --------------------------------------------------------------------------

void TFormMain::btnConnectClick()
{
    BusySign busy(busyDepth_);
    exchange_.connectClick();
}

void TFormMain::ClientConnected()
{
    exchange_.connected();
}

void TFormMain::edtCommandKeyPress(char& key)
{
    if (key != 13)
        return;
    guarded([this] {
        BusySign busy(busyDepth_);
        exchange_.commandEnter();
    });
}

void TFormMain::btnDisConnectClick()
{
    BusySign busy(busyDepth_);
    exchange_.disconnectClick();
}

void TFormMain::FormClose()
{
    exchange_.formClose();
}

void TFormMain::FormActivate()
{
    setWindowTitle(QStringLiteral("  POP3 - Client на основе TCP-клиента.  Версия Indy = ")
                   + QString::fromStdString(mail::TIdTCPClient::version()));
    btnFilter->setText(Client.ASCIIFilter ? QStringLiteral("ASCIIFilter+") : QStringLiteral("ASCIIFilter-"));
    StatusBar1->showMessage(QStringLiteral("  Не забывай включить POP3-сервер (если он локальный) или Интернет."));
    windowAccessibility::announceStatus(StatusBar1, StatusBar1->currentMessage());
}

void TFormMain::btnFilterClick()
{
    Client.ASCIIFilter = !Client.ASCIIFilter;
    btnFilter->setText(Client.ASCIIFilter ? QStringLiteral("ASCIIFilter+") : QStringLiteral("ASCIIFilter-"));
    windowAccessibility::announce(StatusBar1, btnFilter->text());
}

void TFormMain::btnClearClick()
{
    MemoInput->clear();
    pendingResults_.clear();
    pendingBytes_ = 0;
    lBoxREsults->clear();
}

void TFormMain::showReference()
{
    if (helpWindow_ == nullptr)
        helpWindow_ = new HelpWindow(this);
    helpWindow_->show();
    helpWindow_->raise();
    helpWindow_->activateWindow();
}
