/*
 * Explains one line of a multi-line reply in Russian, choosing the sentence by the command that
 * was sent, the shape of the line and two flags from the caller. explainBody is the way in: it
 * settles the closing dot first, gives message lines to explainMessageLine and CAPA lines to the
 * capability code, and matches the rest against the form expected for their command. No state is
 * kept between calls, so the caller has to track whether the header has ended.
 */
#include "explain/BodyExplainer.h"

#include "explain/CapabilityExplainer.h"
#include "explain/CommandFacts.h"
#include "explain/ExplainText.h"
#include "mail/CommandWords.h"

namespace mail::explain {

namespace {

// The order of the tests matters. A header line that is neither empty, nor folded, nor has a colon
// after its first byte is not rejected: it falls through to the cases for message text.
Explanation explainMessageLine(const Exchange& exchange, std::string_view line, bool headerEnded)
{
    const char* source = exchange.verb == "TOP" ? "RFC 1939, раздел 7" : "RFC 1939, раздел 5";
    const std::string anchor = exchange.verb;
    const std::string whose = "письма " + argument(exchange);
    if (!headerEnded) {
        if (line.empty())
            return fact("Пустая строка: здесь кончаются заголовки " + whose + ", дальше его текст.",
                        "RFC 5322, раздел 2.1");
        // front() needs the empty line to have returned above.
        if (isBlank(line.front()))
            return fact("Продолжение предыдущего поля заголовка " + whose
                            + " (длинное поле перенесено на новую строку).",
                        "RFC 5322, раздел 2.2.3");
        // The search stops after 1000 bytes, so a huge line without a colon costs little. A colon
        // at position 0 leaves no field name and does not count.
        const std::size_t colon = line.substr(0, 1000).find(':');
        if (colon != std::string_view::npos && colon > 0)
            return fact("Поле заголовка " + whose + ": " + quote(line.substr(0, colon), 40)
                            + ". Заголовки кончаются первой пустой строкой.",
                        "RFC 5322, раздел 2.2");
    }
    // A received "..hidden" is shown as ".hidden", the line as it stands in the message. The lone
    // "." that ends the reply was already taken by explainBody.
    if (startsWith(line, "."))
        return fact("Строка " + whose
                        + " начинается с точки, поэтому сервер добавил перед ней ещё одну точку, чтобы "
                          "её не приняли за конец ответа. В самом письме эта строка — "
                        + quote(line.substr(1)) + ". «Сохранить письмо...» убирает добавленную точку.",
                    "RFC 1939, раздел 3", anchor);
    std::string text = line.empty() ? "Пустая строка текста " + whose + "." : "Строка текста " + whose + ".";
    if (exchange.verb == "TOP")
        text += " TOP показывает только начало текста.";
    return fact(text, source, anchor);
}

}  // namespace

Explanation explainBody(const Exchange& exchange, std::string_view line, bool cut, bool headerEnded)
{
    const std::string& verb = exchange.verb;
    // A cut line that shows just "." has more bytes after it, so it is not the end of the reply.
    // This test precedes the choice by command because the same dot closes them all.
    if (line == "." && !cut)
        return fact("Конец многострочного ответа на " + commandQuote(exchange)
                        + ": строка из одной точки. В сам ответ она не входит.",
                    "RFC 1939, раздел 3", anchorOf(verb));
    // Only what the command needs is split into words.
    if (verb == "RETR" || verb == "TOP")
        return explainMessageLine(exchange, line, headerEnded);
    if (verb == "CAPA")
        return capabilityExplanation(line, cut, &exchange);
    // The 256-byte limit bounds the work on a long line, and two words are all that the forms
    // below look at.
    const Words parts = words(line.substr(0, 256), 2);
    if (verb == "LIST" && parts.size() >= 2 && isNumber(parts[0]) && isNumber(parts[1]))
        return fact("Строка списка писем: письмо " + digits(parts[0]) + ", размер " + octets(parts[1]) + ".",
                    "RFC 1939, раздел 5", "LIST");
    if (verb == "UIDL" && parts.size() >= 2 && isNumber(parts[0]))
        return fact("Письмо " + digits(parts[0]) + " имеет постоянный идентификатор " + quote(parts[1])
                        + ": он не меняется между сеансами, в отличие от номера.",
                    "RFC 1939, раздел 7", "UIDL");
    if (verb == "AUTH" && parts.size() > 0)
        return fact("Механизм входа SASL: " + mechanismText(parts[0])
                        + ". Список в ответ на AUTH без механизма — не стандарт; по стандарту механизмы называет "
                          "строка SASL в ответе на CAPA.",
                    "RFC 5034, раздел 3", "AUTH");
    if (verb == "LANG" && parts.size() > 0)
        return fact("Язык, который знает сервер: " + quote(parts[0], 30) + ".", "RFC 6856, раздел 3");
    if (!isKnownCommand(verb))
        return fact("Ещё строка ответа на " + commandQuote(exchange)
                        + ": команду программа не знает и берёт строки после её +OK как продолжение ответа, пока не "
                          "придёт строка состояния.",
                    "RFC 1939, раздел 3", "contents");
    // Reached by a known command whose line failed its own test above, such as "1 abc" in reply to
    // LIST.
    return fact("Строка многострочного ответа на " + commandQuote(exchange) + ", но не того вида, что задаёт RFC.",
                "RFC 1939, раздел 3", anchorOf(verb));
}

}  // namespace mail::explain
