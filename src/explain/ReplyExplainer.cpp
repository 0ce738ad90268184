/*
 * Explains one line of an exchange by finding the exchange for its tag and letting the line's role
 * choose the explainer. Sent lines and lines that answer nothing are worded here; status and body
 * lines go to their own units. explainLine prepares what these share: the encoding for quotes, the
 * shortened line and its full size, and it limits the length of the text they return. The
 * remaining public functions are thin entries to the same tables of facts, for a caller that has
 * no exchange at hand.
 */
#include "explain/ReplyExplainer.h"

#include "explain/BodyExplainer.h"
#include "explain/CapabilityExplainer.h"
#include "explain/CommandFacts.h"
#include "explain/ExplainText.h"
#include "explain/StatusExplainer.h"

#include <algorithm>

namespace mail::explain {

namespace {

Explanation explainSent(const Exchange& exchange)
{
    // Tested before the verb, because this line is data inside an AUTH exchange and must not be
    // explained as a command. A lone "*" is the SASL cancel, so it is told apart from hidden
    // credentials.
    if (exchange.kind == ExchangeKind::SaslResponse) {
        if (exchange.shown == "*")
            return fact("«*» в ответ на запрос «+ »: клиент отменяет вход SASL; сервер ответит -ERR.",
                        "RFC 5034, раздел 4", "AUTH");
        return fact("Ответ клиента на запрос «+ » сервера, данные SASL в base64; в окне скрыт, так как может содержать "
                    "пароль.",
                    "RFC 5034, раздел 4", "AUTH");
    }
    std::string text = "Команда, отправленная серверу";
    if (exchange.kind == ExchangeKind::LogIn)
        text += " программой при нажатии Connect";
    else if (exchange.kind == ExchangeKind::Farewell)
        text += " кнопкой DisConnect (или при закрытии окна)";
    text += ": " + commandQuote(exchange);
    // QUIT gets its own source because its effect depends on the state: section 4 before log-in,
    // section 6 after it.
    if (const CommandFacts* facts = commandFacts(exchange.verb))
        return fact(text + " — " + facts->what, exchange.verb == "QUIT" ? "RFC 1939, разделы 4 и 6" : facts->source,
                    anchorOf(exchange.verb));
    if (exchange.verb.empty())
        return fact(text + " — пустая строка, не команда.", "RFC 1939, раздел 3", "contents");
    return fact(text + ". Такой команды программа не знает.", "RFC 1939, раздел 3", "contents");
}

Explanation explainUnanswered(const ExchangeRecord& record, const Exchange& entry, std::string_view line)
{
    // Either pointer may be null. An exchange still awaiting its reply is the better clue, so it
    // is tried before the one that has ended.
    const Exchange* awaited = record.exchange(entry.awaited);
    const Exchange* ended = record.exchange(entry.ended);
    std::string text = "Эта строка не отвечает ни на одну команду.";
    // A server may close an idle session unasked: "-ERR Disconnected for inactivity" gives the
    // auto-logout hint, which is put ahead of the general sentence.
    const std::string hint = advice(line);
    if (!hint.empty() && startsWith(line, "-ERR"))
        text = hint + " " + text;
    if (awaited != nullptr && awaited->kind == ExchangeKind::Greeting) {
        text += " Сервер прислал её раньше приветствия, а сеанс POP3 начинается с приветствия +OK: "
                "это не POP3-сервер, или перед ним стоит что-то ещё.";
    } else if (awaited != nullptr) {
        text += entry.early ? " Она пришла раньше, чем команда " + named(*awaited)
                + " ушла к серверу, поэтому ответом на неё быть не может."
                            : " Её прочли, пока ждали ответа на " + named(*awaited)
                + ", но ответ начинается с +OK или -ERR, а эта строка — нет.";
        text += " Это остаток прошлого ответа или строка, которую сервер прислал сам; ответ на " + named(*awaited)
            + " — следующая строка состояния.";
    } else if (ended != nullptr) {
        text += ended->kind == ExchangeKind::Greeting
            ? " Приветствие уже пришло, а команды ещё не было."
            : " Ответ на " + named(*ended) + " уже закончился, а новой команды не было.";
        text += " Обычно так бывает, когда сервер дал многострочный ответ там, где RFC велит однострочный, или "
                "прислал лишнюю строку.";
    } else {
        text += " Сервер прислал её, когда ни одна команда не ждала ответа.";
    }
    if (isStatusLine(line))
        text += " По виду это строка состояния, но ответом на последнюю команду она быть не может.";
    return fact(text, hint.empty() ? "RFC 1939, раздел 3" : "RFC 1939, раздел 3 (таймер автовыхода)", "contents");
}

// Within kMostTextBytes, cut at a character's start.
void bound(Explanation& out)
{
    if (out.text.size() <= kMostTextBytes)
        return;
    std::size_t end = kMostTextBytes;
    // UTF-8 continuation bytes have the form 10xxxxxx. If the limit falls on the second byte of a
    // Cyrillic letter, end steps back one byte and the whole letter is dropped, not half of it.
    while (end > 0 && (static_cast<unsigned char>(out.text[end]) & 0xC0) == 0x80)
        --end;
    out.text.resize(end);
    out.text += "…";
}

}  // namespace

}  // namespace mail::explain

namespace mail {

Explanation explainResponseCode(std::string_view line)
{
    return explain::codeExplanation(line.substr(0, kLookedAt), nullptr);
}

Explanation explainCapability(std::string_view line)
{
    // Whether the line was cut has to be passed along, since the shortened view no longer shows
    // it.
    return explain::capabilityExplanation(line.substr(0, kLookedAt), line.size() > kLookedAt, nullptr);
}

Explanation explainMechanism(std::string_view name)
{
    return explain::fact("Механизм входа SASL: " + explain::mechanismText(name.substr(0, kLookedAt)) + ".",
                         "RFC 5034, раздел 3", "AUTH");
}

bool decodeBase64(std::string_view text, std::string& out)
{
    return explain::decodeBase64(text, out);
}

Explanation explainLine(const ExchangeRecord& record, ExchangeTag tag, std::string_view line, bool headerEnded,
                        TextEncoding encoding, std::size_t wholeSize)
{
    const Exchange* exchange = record.exchange(tag);
    if (exchange == nullptr)
        return {};
    // Must be alive before any explainer runs: quote() takes no encoding argument and uses the one
    // set here.
    const explain::QuoteEncoding quoting(encoding);
    // Taken before the line is shortened, or its real length would be lost. A wholeSize of 0
    // leaves the line's own size.
    const std::size_t fullSize = std::max(line.size(), wholeSize);
    // True also for a short piece of a long line: 200 bytes passed with a wholeSize of 70000 count
    // as cut.
    const bool cut = fullSize > kLookedAt || fullSize > line.size();
    line = line.substr(0, kLookedAt);
    Explanation out;
    switch (record.role(tag)) {
    case LineRole::Sent: out = explain::explainSent(*exchange); break;
    case LineRole::Status: out = explain::explainStatus(*exchange, line, fullSize); break;
    case LineRole::Body: out = explain::explainBody(*exchange, line, cut, headerEnded); break;
    case LineRole::Unanswered: out = explain::explainUnanswered(record, *exchange, line); break;
    }
    if (cut)
        out.text += " Строка длиной " + std::to_string(fullSize) + " байт: разобрано только её начало.";
    // Runs last, so that the note about a long line counts towards the limit too.
    explain::bound(out);
    return out;
}

}  // namespace mail
