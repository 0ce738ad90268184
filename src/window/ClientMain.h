// The main window: boxes for host, port, account and password, the command box, the help
// pane, the reply pane, four buttons and the status line, and the handlers of their events.
// Reply lines go on to the reply feed; the units next to this one hold the rest.
#pragma once

#include "mail/ClientWindow.h"
#include "mail/MailExchange.h"
#include "net/TIdTCPClient.h"
#include "window/DesignLayout.h"
#include "window/HandlerGuard.h"
#include "window/Presets.h"
#include "window/ScreenText.h"
#include "window/TCommandEdit.h"
#include "window/TIdAntiFreeze.h"
#include "window/WindowSettings.h"

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <memory>

class HelpWindow;
class IdleWatch;
class WindowCentring;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStatusBar;
class ReplyExplanations;
class ReplyFeed;
class ReplyPane;

class TFormMain : public QWidget, private mail::ClientWindow {
    Q_OBJECT
public:
    explicit TFormMain(const Presets& presets = Presets::fromBuild(), QWidget* parent = nullptr);
    ~TFormMain() override;

    // Shows the window centred on its screen (first showing only; see WindowCentring).
    void showCentred();

    // The design's client size; the frame adds to it.
    static constexpr int kClientWidth = design::kClientWidth;
    static constexpr int kClientHeight = design::kClientHeight;
    // The smallest client size: every control of the top rows whole, both panes a few
    // lines high, the status line below them.
    static constexpr int kMinClientWidth = kClientWidth;
    static constexpr int kMinPaneHeight = 100;
    static constexpr int kMinClientHeight = 100 + kMinPaneHeight + 19;

    // Runs a handler so that no failure leaves it: an escaping one goes to the standard
    // error box. Returns false when the handler failed.
    bool guarded(const std::function<void()>& handler);

    mail::TIdTCPClient Client;
    TIdAntiFreeze IdAntiFreeze1;

    // Handlers, named after their control and event.
    void btnConnectClick();
    void ClientConnected();
    void edtCommandKeyPress(char& key);
    void btnDisConnectClick();
    void FormClose();
    void FormActivate();
    void btnFilterClick();
    void btnClearClick();
    // F1, or the help pane's context menu: our POP3 command reference in its own window.
    void showReference();

    // The most the reply pane holds, in bytes with a CR LF after each line; a reply that
    // would pass it ends its exchange and the connection. Also the longest line read.
    // Taken from the setting kPaneLimitKey at start.
    std::uint64_t paneLimit() const;
    void setPaneLimit(std::uint64_t bytes);

    // The steps behind the handlers (tests shorten their waits).
    mail::MailExchange& exchange() { return exchange_; }
    // Which command each line of the reply pane answers, by the tags of its lines.
    const mail::ExchangeRecord& exchangeRecord() const { return exchange_.record(); }

    // Looks at an idle connection for the server's close.
    IdleWatch* idleWatch() const { return idleWatch_; }

    // The help window, once it has been opened.
    HelpWindow* helpWindow() const { return helpWindow_; }

    // Where the window keeps what it remembers between runs (WindowSettings).
    static constexpr const char* kSettingsOrganisation = windowsettings::kOrganisation;
    static constexpr const char* kSettingsApplication = windowsettings::kApplication;
    static constexpr const char* kShowSentKey = windowsettings::kShowSentKey;
    static constexpr const char* kPaneLimitKey = windowsettings::kPaneLimitKey;

    // Conversions between the Windows-1251 bytes of the mail side and the screen.
    static QString fromBytes(const std::string& bytes) { return screentext::fromBytes(bytes); }
    static std::string toBytes(const QString& text) { return screentext::toBytes(text); }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // mail::ClientWindow: the boxes, the status line and the message box here; the reply
    // lines go on to the feed.
    std::string boxText(mail::Box box) override;
    void setCommandText(const std::string& text) override;
    bool appendResult(const std::string& line) override;
    bool appendReceivedLine(mail::ReceivedLine&& line) override;
    std::size_t appendReceivedLines(const mail::LineRun& run, std::size_t first, std::size_t count) override;
    std::size_t receivedLinesFitting(const mail::LineRun& run, std::size_t first, std::size_t count) override;
    bool appendProgramLine(const std::string& line) override;
    std::uint64_t resultLimit() override { return paneLimit(); }
    void setStatusText(const std::string& text) override;
    void enableClear() override;
    void showMessage(const std::string& text) override;
    void commandSent(const std::string& shown) override;
    void setResultTag(std::uint32_t tag) override;
    mail::CertificateDecision confirmCertificate(const mail::CertificateReport& report) override;
    std::string privateCaFile() override;

    void createControls(const Presets& presets);
    void runFirstActivation();

    QScrollArea* scrollArea_ = nullptr;
    design::ClientArea* clientArea_ = nullptr;
    QPlainTextEdit* MemoInput = nullptr;
    QPushButton* btnConnect = nullptr;
    QPushButton* btnClear = nullptr;
    QComboBox* ComboHost = nullptr;
    QComboBox* ComboUser = nullptr;
    QComboBox* ComboPass = nullptr;
    QLineEdit* edtPort = nullptr;
    QPushButton* btnDisConnect = nullptr;
    TCommandEdit* edtCommand = nullptr;
    ReplyPane* lBoxREsults = nullptr;
    QPushButton* btnFilter = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QStatusBar* StatusBar1 = nullptr;

    std::unique_ptr<ReplyFeed> feed_;  // made with the reply pane
    mail::MailExchange exchange_;
    handlers::BusyPointer busy_;
    bool activated_ = false;
    bool closing_ = false;  // FormClose succeeded: the window is going away
    HelpWindow* helpWindow_ = nullptr;
    ReplyExplanations* explanations_ = nullptr;
    IdleWatch* idleWatch_ = nullptr;
    WindowCentring* centring_ = nullptr;
};
