// The mail side's texts are bytes in Windows-1251 (what the boxes send, what the status line
// and the message boxes show); these turn them into the screen's text and back.
#pragma once

#include <QString>

#include <string>

namespace screentext {

QString fromBytes(const std::string& bytes);
std::string toBytes(const QString& text);

}  // namespace screentext
