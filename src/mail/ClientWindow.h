// What the mail steps need of the window. All texts are Windows-1251 bytes.
#pragma once

#include <string>

namespace mail {

enum class Box { Host, Port, User, Password, Command };

class ClientWindow {
public:
    virtual ~ClientWindow() = default;

    virtual std::string boxText(Box box) = 0;
    virtual void setCommandText(const std::string& text) = 0;
    // Appends one line to the reply pane.
    virtual void appendResult(const std::string& line) = 0;
    virtual void setStatusText(const std::string& text) = 0;
    virtual void enableClear() = 0;
    // The modal message box; returns once the user has closed it.
    virtual void showMessage(const std::string& text) = 0;
};

}  // namespace mail
