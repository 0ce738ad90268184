#include "window/ScreenText.h"

#include "charset/Win1251.h"

namespace screentext {

QString fromBytes(const std::string& bytes)
{
    return QString::fromStdU16String(mail::win1251ToUtf16(bytes));
}

std::string toBytes(const QString& text)
{
    return mail::utf16ToWin1251(text.toStdU16String());
}

}  // namespace screentext
