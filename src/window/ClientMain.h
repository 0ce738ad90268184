// The main window: boxes for host, port, account and password, the command box, the help
// pane, the reply pane, four buttons and the status line.
#pragma once

#include "mail/ClientWindow.h"
#include "mail/MailExchange.h"
#include "mail/TIdTCPClient.h"
#include "window/Presets.h"
#include "window/TCommandEdit.h"
#include "pane/text/ReplyStore.h"
#include "window/TIdAntiFreeze.h"

#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class HelpWindow;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStatusBar;
class ReplyExplanations;
class ReplyPane;

class TFormMain : public QWidget, private mail::ClientWindow {
    Q_OBJECT
public:
    explicit TFormMain(const Presets& presets = Presets::fromBuild(), QWidget* parent = nullptr);
    ~TFormMain() override;

    // Shows the window centred on the primary screen (first showing only).
    void showCentred();

    // The design's client size; the frame adds to it.
    static constexpr int kClientWidth = 621;
    static constexpr int kClientHeight = 432;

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
    std::uint64_t paneLimit() const { return paneLimit_; }
    void setPaneLimit(std::uint64_t bytes);
    static constexpr const char* kPaneLimitKey = "pane/limitBytes";

    // The steps behind the handlers (tests shorten their waits).
    mail::MailExchange& exchange() { return exchange_; }
    // Which command each line of the reply pane answers, by the tags of its lines.
    const mail::ExchangeRecord& exchangeRecord() const { return exchange_.record(); }

    // The help window, once it has been opened.
    HelpWindow* helpWindow() const { return helpWindow_; }

    // Where the window keeps what it remembers between runs (the sent-lines switch of the
    // reply pane): the user's settings of this program, whatever the executable is called.
    static constexpr const char* kSettingsOrganisation = "pop3client";
    static constexpr const char* kSettingsApplication = "pop3client";
    static constexpr const char* kShowSentKey = "replyPane/showSentCommands";

    // Conversions between the Windows-1251 bytes of the mail side and the screen.
    static QString fromBytes(const std::string& bytes);
    static std::string toBytes(const QString& text);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // mail::ClientWindow
    std::string boxText(mail::Box box) override;
    void setCommandText(const std::string& text) override;
    bool appendResult(const std::string& line) override;
    bool appendReceivedLine(mail::ReceivedLine&& line) override;
    bool appendProgramLine(const std::string& line) override;
    std::uint64_t resultLimit() override { return paneLimit_; }
    void setStatusText(const std::string& text) override;
    void enableClear() override;
    void showMessage(const std::string& text) override;
    void commandSent(const std::string& shown) override;
    void setResultTag(std::uint32_t tag) override;
    mail::CertificateDecision confirmCertificate(const mail::CertificateReport& report) override;
    std::string privateCaFile() override;

    void createControls(const Presets& presets);
    void layoutControls(int width, int height);
    void flushResults();
    // Whether a received line of `bytes` still fits under the pane limit.
    bool resultFits(std::size_t bytes) const;
    void runFirstActivation();
    void showHelpPaneMenu(const QPoint& position);
    // A modal box shows the ordinary pointer, also while a handler behind it waits.
    void withNormalCursor(const std::function<void()>& showBox);

    struct Anchored {
        QWidget* widget;
        QRect design;
        bool right;
        bool bottom;
    };

    QScrollArea* scrollArea_ = nullptr;
    QWidget* clientArea_ = nullptr;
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

    std::vector<Anchored> anchored_;
    LineBatch pendingResults_;        // read but not yet in the reply pane, as received
    std::uint64_t pendingBytes_ = 0;  // what pendingResults_ adds to the pane's size
    ReplyTag pendingTag_ = 0;         // the exchange of pendingResults_ and of the next sent line
    std::uint64_t paneLimit_ = mail::kDefaultResultLimit;
    mail::MailExchange exchange_;
    bool activated_ = false;
    bool shownOnce_ = false;
    bool closing_ = false;  // FormClose succeeded: the window is going away
    int busyDepth_ = 0;     // handlers that wait on the network, nested ones counted
    HelpWindow* helpWindow_ = nullptr;
    ReplyExplanations* explanations_ = nullptr;
};

// The help text of the help pane, one entry per line.
QStringList helpLines();

// Appends lines to a multi-line box: each becomes a line of its own at the end, the caret
// goes to the end and the box scrolls there.
void appendLines(QPlainTextEdit* box, const QStringList& lines);
