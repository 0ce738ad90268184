#include "window/ClientMain.h"

#include "pane/view/ReplyPane.h"
#include "window/Boxes.h"
#include "window/certificates/CertificateTrust.h"
#include "window/ConnectionTip.h"
#include "window/help/HelpPane.h"
#include "window/help/HelpWindow.h"
#include "window/IdleWatch.h"
#include "window/WindowCentring.h"
#include "window/StatusLine.h"
#include "window/desktop/PopupFonts.h"
#include "window/help/ReplyExplanations.h"
#include "window/ReplyFeed.h"
#include "window/TPasswordBox.h"
#include "window/access/WindowAccessibility.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStatusBar>
#include <QTextBrowser>

#include <algorithm>
#include <cstdint>

using screentext::fromBytes;
using screentext::toBytes;

// exchange_ receives the window before any control exists, so it must not call back into it until
// createControls() has run.
TFormMain::TFormMain(const Presets& presets, QWidget* parent) : QWidget(parent), exchange_(Client, *this)
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QStringLiteral("   POP3 - Client на основе TCP-клиента "));
    setFont(design::windowFont());
    usePopupFont(design::windowFont());
    resize(kClientWidth, kClientHeight);

    // The hook looks feed_ up when it runs, not now. The feed is made in createControls(), so no
    // messages may be processed before that call.
    IdAntiFreeze1.beforeProcess = [this] { feed_->flush(); };
    Client.setProcessMessages([this] { IdAntiFreeze1.process(); });
    Client.Host = "127.0.0.1";
    Client.Port = 110;
    Client.OnConnected = [this] { ClientConnected(); };

    createControls(presets);
    // Has to follow createControls(), which makes the feed this call uses. It replaces the default
    // limit the feed was built with by the stored one.
    setPaneLimit(windowsettings::paneLimit());
}

// Defined here, where ReplyFeed is a complete type, as the unique_ptr needs in order to delete it.
TFormMain::~TFormMain() = default;

std::uint64_t TFormMain::paneLimit() const
{
    return feed_->limit();
}

// The limit is cut to SIZE_MAX before the cast. Where size_t has 32 bits, 5000000000 becomes
// 4294967295; a bare cast would wrap round to 705032704.
void TFormMain::setPaneLimit(std::uint64_t bytes)
{
    feed_->setLimit(bytes);
    // A single endless line is bounded by the same figure, before it is held whole.
    Client.MaxLineLength = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, SIZE_MAX));
}

void TFormMain::createControls(const Presets& presets)
{
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setWidgetResizable(true);
    clientArea_ = new design::ClientArea;
    // Scroll bars appear while the window is narrower than the controls or too low for
    // the top row and the status line.
    clientArea_->setMinimumSize(kClientWidth, 100 + design::kStatusBarHeight);
    scrollArea_->setWidget(clientArea_);
    scrollArea_->setGeometry(0, 0, kClientWidth, kClientHeight);
    design::ClientArea* area = clientArea_;

    MemoInput = new QPlainTextEdit(area);
    area->place(MemoInput, "MemoInput", QRect(4, 100, 285, 313), false, true);
    setUpHelpPane(MemoInput, [this] { guarded([this] { showReference(); }); });

    btnConnect = new QPushButton(QStringLiteral("Connect"), area);
    area->place(btnConnect, "btnConnect", QRect(184, 4, 101, 25), false, false);

    btnClear = new QPushButton(QStringLiteral("Очистить"), area);
    area->place(btnClear, "btnClear", QRect(184, 68, 101, 29), false, false);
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
        area->place(combo, name, design, false, false);
        return combo;
    };
    ComboHost =
        makeCombo("ComboHost", QRect(76, 4, 105, 24), presets.hosts, presets.hosts.value(0), new QComboBox(area));
    ComboUser = makeCombo("ComboUser", QRect(76, 28, 105, 24), presets.users, presets.userInitial, new QComboBox(area));
    ComboPass = makeCombo("ComboPass", QRect(76, 52, 105, 20), presets.passwords, presets.passwordInitial,
                          new TPasswordBox(area));
    ComboPass->setAccessibleName(QStringLiteral("Pass"));

    edtPort = new QLineEdit(QStringLiteral("110"), area);
    area->place(edtPort, "edtPort", QRect(76, 76, 105, 24), false, false);

    btnDisConnect = new QPushButton(QStringLiteral("DisConnect"), area);
    area->place(btnDisConnect, "btnDisConnect", QRect(184, 36, 101, 25), false, false);

    edtCommand = new TCommandEdit(QStringLiteral("QUIT"), area);
    area->place(edtCommand, "edtCommand", QRect(368, 3, 253, 24), false, false);
    edtCommand->OnKeyPress = [this](char& key) { edtCommandKeyPress(key); };

    lBoxREsults = new ReplyPane(area);
    area->place(lBoxREsults, "lBoxREsults", QRect(292, 100, 329, 313), true, true);
    lBoxREsults->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lBoxREsults->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lBoxREsults->setGuard([this](const std::function<void()>& handler) { guarded(handler); });
    lBoxREsults->setShowSentLines(windowsettings::showSentLines());
    connect(lBoxREsults, &ReplyPane::showSentLinesToggled, this, [](bool on) { windowsettings::setShowSentLines(on); });
    feed_ = std::make_unique<ReplyFeed>(*lBoxREsults, mail::kDefaultResultLimit);

    explanations_ = new ReplyExplanations(lBoxREsults, exchange_.record(), [this](const QString& anchor) {
        showReference();
        helpWindow_->browser()->scrollToAnchor(anchor);
    });

    btnFilter = new QPushButton(QStringLiteral("ASCIIFilter (включить/выключить)"), area);
    area->place(btnFilter, "btnFilter", QRect(292, 32, 329, 29), false, false);

    for (QPushButton* button : {btnConnect, btnClear, btnDisConnect, btnFilter}) {
        // Enter presses a button only while it has the focus; none is a default button.
        button->setAutoDefault(true);
        button->setDefault(false);
        button->setFocusPolicy(Qt::StrongFocus);
    }

    using design::makeLabel;
    Label3 = makeLabel(area, "Label3", QStringLiteral("Host"), 39, 4, true, 13);
    Label1 = makeLabel(area, "Label1", QStringLiteral("USER_Id"), 11, 32, true, 13);
    Label2 = makeLabel(area, "Label2", QStringLiteral("Pass"), 39, 56, true, 13);
    Label4 = makeLabel(area, "Label4", QStringLiteral("Port"), 39, 80, true, 13);
    Label5 = makeLabel(area, "Label5", QStringLiteral("Команда ->"), 292, 7, false, 13);
    Label6 = makeLabel(area, "Label6", QStringLiteral("Сообщения от сервера: "), 352, 80, true, 16);
    // Screen readers name the reply pane after its caption.
    Label6->setBuddy(lBoxREsults);

    StatusBar1 = new StatusLine(area);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(true);
    area->setStatusLine(StatusBar1);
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

    area->layOut(kClientWidth, kClientHeight);
    centring_ = new WindowCentring(this, QSize(design::kFrameWidth, design::kFrameHeight));
    windowAccessibility::describe(this);
    MemoInput->setFocus();
}

void TFormMain::showCentred()
{
    centring_->placeBeforeShow();
    show();
    // Once the system has given the window its frame (and the screen its size, which
    // may come late), the window is centred by them.
    QMetaObject::invokeMethod(
        centring_, [centring = centring_] { centring->placeAfterShow(); }, Qt::QueuedConnection);
    MemoInput->setFocus();
}

bool TFormMain::event(QEvent* event)
{
    // No layout manages the scroll area, so it is fitted to the window by hand, before the base
    // class handles the resize.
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

// Both the queued call after showing and a window activation lead here, in either order. The flag
// is set before FormActivate() runs, because an error box opened by guarded() can cause another
// activation, which must not start it again.
void TFormMain::runFirstActivation()
{
    if (activated_)
        return;
    activated_ = true;
    guarded([this] { FormActivate(); });
}

// The window closes only when FormClose() succeeds; after a failure it stays open and can be
// closed again. closing_ is set afterwards, so a failure during closing still gets its error box.
// A further close event is accepted without running FormClose() twice.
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

// Returns true when the handler ran without failure. The feed is flushed before the box opens, so
// the lines that came before the failure are already in the pane while the person reads the
// message. The tooltip is refreshed either way, since a failed handler may have changed the
// connection as well.
bool TFormMain::guarded(const std::function<void()>& handler)
{
    const std::optional<std::string> failure = handlers::runCaught(handler);
    feed_->flush();
    StatusBar1->setToolTip(connectionTip(Client));
    if (failure && !closing_)
        busy_.withNormalPointer([&] { boxes::showErrorBox(this, fromBytes(boxes::errorBoxText(*failure))); });
    return !failure;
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
    // Reached only by a value outside the cases above; the caller then gets an empty string.
    return {};
}

void TFormMain::setCommandText(const std::string& text)
{
    edtCommand->setText(fromBytes(text));
}

bool TFormMain::appendResult(const std::string& line)
{
    return feed_->appendReceived(line);
}

// Takes the line over and moves it on to the feed, so the caller must not rely on its content
// afterwards.
bool TFormMain::appendReceivedLine(mail::ReceivedLine&& line)
{
    return feed_->appendReceived(std::move(line));
}

std::size_t TFormMain::appendReceivedLines(const mail::LineRun& run, std::size_t first, std::size_t count)
{
    return feed_->appendReceived(run, first, count);
}

std::size_t TFormMain::receivedLinesFitting(const mail::LineRun& run, std::size_t first, std::size_t count)
{
    return feed_->fitting(run, first, count);
}

bool TFormMain::appendProgramLine(const std::string& line)
{
    return feed_->appendProgramLine(line);
}

void TFormMain::commandSent(const std::string& shown)
{
    feed_->commandSent(shown);
}

void TFormMain::setResultTag(std::uint32_t tag)
{
    feed_->setTag(tag);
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
    // The replies received so far are put into the pane before the box blocks the window, and also
    // when closing_ suppresses the box.
    feed_->flush();
    // Once the window has closed, a box would stand alone behind nothing.
    if (closing_)
        return;
    busy_.withNormalPointer([&] { boxes::showMessageBox(this, fromBytes(text)); });
}

// After the window has closed nobody can be asked, so a default decision goes back. Otherwise the
// call blocks until the person has answered, and so the lambda can fill the local decision by
// reference.
mail::CertificateDecision TFormMain::confirmCertificate(const mail::CertificateReport& report)
{
    feed_->flush();
    if (closing_)
        return {};
    mail::CertificateDecision decision;
    busy_.withNormalPointer([&] { decision = certificateTrust::confirm(this, report); });
    return decision;
}

std::string TFormMain::privateCaFile()
{
    return certificateTrust::privateCaFile();
}

// Handlers --------------------------------------------------------------------------

void TFormMain::btnConnectClick()
{
    // The hold ends with the scope, also when connectClick() throws. guarded() catches outside
    // this method, so the hold is already released when the error box opens.
    handlers::BusyPointer::Hold busy(busy_);
    exchange_.connectClick();
}

void TFormMain::ClientConnected()
{
    exchange_.connected();
}

void TFormMain::edtCommandKeyPress(char& key)
{
    // 13 is the carriage return that Enter produces; other keys go on to the edit field untouched.
    if (key != 13)
        return;
    guarded([this] {
        handlers::BusyPointer::Hold busy(busy_);
        exchange_.commandEnter();
    });
}

void TFormMain::btnDisConnectClick()
{
    // Held for the same reason as in btnConnectClick(): the pointer is released on a normal return
    // and on a failure alike.
    handlers::BusyPointer::Hold busy(busy_);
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
    // Until the first activation the button carries a neutral caption; from here on its text shows
    // the client's actual filter state, "+" for on and "-" for off.
    btnFilter->setText(Client.ASCIIFilter ? QStringLiteral("ASCIIFilter+") : QStringLiteral("ASCIIFilter-"));
    StatusBar1->showMessage(QStringLiteral("  Не забывай включить POP3-сервер (если он локальный) или Интернет."));
    windowAccessibility::announceStatus(StatusBar1, StatusBar1->currentMessage());
}

void TFormMain::btnFilterClick()
{
    // The client's flag is the only record of the state. The caption is derived from it after the
    // change, and the new caption is what gets announced.
    Client.ASCIIFilter = !Client.ASCIIFilter;
    btnFilter->setText(Client.ASCIIFilter ? QStringLiteral("ASCIIFilter+") : QStringLiteral("ASCIIFilter-"));
    windowAccessibility::announce(StatusBar1, btnFilter->text());
}

void TFormMain::btnClearClick()
{
    MemoInput->clear();
    // The replies are cleared through feed_, the object that also appends them, and not on the
    // pane directly.
    feed_->clear();
}

// The help window is made on first use as a child of the form and then reused. When it is already
// open behind the form, show() alone would change nothing, so it is also raised and activated.
void TFormMain::showReference()
{
    if (helpWindow_ == nullptr)
        helpWindow_ = new HelpWindow(this);
    helpWindow_->show();
    helpWindow_->raise();
    helpWindow_->activateWindow();
}
