/*
 * Explains a server's status line from three sources: the command it answers, the response code in
 * brackets and the wording of the server's text. explainStatus is the main path: it sends
 * greetings and continuations elsewhere, picks a base text by exchange kind or verb, then lays the
 * code's text, the hint from advice and the quoted server text around it. The order of these steps
 * sets the order of sentences, because later steps put their text before or after what is already
 * there. codeExplanation and advice keep no state and can be used without explainStatus.
 */
#include "explain/StatusExplainer.h"

#include "explain/CapabilityExplainer.h"
#include "explain/CommandFacts.h"
#include "explain/ExplainText.h"

namespace mail::explain {

namespace {

// Response codes (RFC 2449, section 8) ------------------------------------------------

struct CodeFacts {
    // Upper case, as responseCode returns it; codeFacts compares exactly.
    const char* code;
    // Starts with the bracketed code, so that it reads on after "разновидность" when a more
    // detailed code was received.
    const char* text;
    const char* source;
};

// The order of entries does not matter, since codeFacts prefers the longest matching name.
const CodeFacts kCodes[] = {
    {"IN-USE",
     "[IN-USE]: вход прошёл — имя и пароль верны, — но ящик занят другим сеансом POP3 (другой программой или "
     "окном), и сервер его не открыл. Нужно закончить тот сеанс (или дождаться, пока сервер его снимет) и войти "
     "снова.",
     "RFC 2449, раздел 8.1.2"},
    {"LOGIN-DELAY",
     "[LOGIN-DELAY]: с прошлого входа в этот ящик прошло слишком мало времени; нужную паузу называет строка "
     "LOGIN-DELAY в ответе на CAPA. Сразу повторять вход бесполезно.",
     "RFC 2449, раздел 8.1.1"},
    {"SYS/TEMP", "[SYS/TEMP]: временный сбой на сервере, не ошибка в данных входа; стоит повторить позже.",
     "RFC 3206, раздел 4"},
    {"SYS/PERM",
     "[SYS/PERM]: постоянная причина на стороне сервера, не ошибка в имени или пароле; повтор не поможет, "
     "пока её не устранят.",
     "RFC 3206, раздел 4"},
    {"SYS", "[SYS]: причина на стороне сервера, не в данных входа.", "RFC 3206, раздел 4"},
    {"AUTH",
     "[AUTH]: дело в данных входа или в правилах сервера, а не в его сбое: неверное имя или пароль, учётная "
     "запись закрыта, или вход так запрещён правилами (пароль без TLS, нужен пароль приложения, вход не отсюда). "
     "Повтор с тем же не поможет.",
     "RFC 3206, раздел 5"},
    {"UTF8", "[UTF8]: ответ требует UTF-8 (в письме или имени есть UTF-8), а UTF-8 на этом соединении не включён.",
     "RFC 6856, раздел 5"},
};

// The code of the table with the longest name that is `code` or a level above it
// (RFC 2449, section 8: "SYS/TEMP/DB" is a kind of SYS/TEMP).
const CodeFacts* codeFacts(std::string_view code)
{
    const CodeFacts* best = nullptr;
    for (const CodeFacts& facts : kCodes) {
        const std::string_view name = facts.code;
        // The slash test keeps a match at a level boundary. "SYS/TEMP/DB" matches both SYS and
        // SYS/TEMP, and the longer name wins; "SYSTEM" matches neither, because "T" follows SYS.
        if (code == name || (startsWith(code, name) && code.size() > name.size() && code[name.size()] == '/'))
            if (best == nullptr || name.size() > std::string_view(best->code).size())
                best = &facts;
    }
    return best;
}

}  // namespace

// Returns an empty explanation only when the line carries no code. An unknown code still gets a
// text, so a caller that must tell known from unknown has to ask codeFacts as well, as
// explainStatus does. A null exchange is allowed and only makes the UTF8 advice more general.
Explanation codeExplanation(std::string_view line, const Exchange* exchange)
{
    const std::string code = responseCode(line);
    if (code.empty())
        return {};
    const CodeFacts* facts = codeFacts(code);
    if (facts == nullptr)
        return fact("В квадратных скобках — код ответа " + quote(code, 40)
                        + " для программ; этот код программе "
                          "неизвестен.",
                    "RFC 2449, раздел 8");
    Explanation out = fact(facts->text, facts->source);
    // The table describes the parent level here: for "SYS/TEMP/DB" the received code is named
    // first, then the SYS/TEMP text follows as the kind it belongs to.
    if (std::string_view(facts->code) != code)
        out.text = "[" + safeText(code, TextEncoding::Windows1251, 40) + "] — разновидность " + out.text;
    // Compares the table's name, not the received code, so a sublevel of UTF8 gets this advice
    // too. What to do depends on the state: after log-in the command comes too late and a new
    // connection is needed.
    if (std::string_view(facts->code) == "UTF8") {
        if (exchange != nullptr && exchange->afterLogIn)
            out.text += " Команда UTF8 действует только до входа: нужно переподключиться, дать UTF8 до входа и войти "
                        "снова.";
        else
            out.text += " Команду UTF8 дают до входа, затем входят.";
        out.source += "; раздел 2";
    }
    return out;
}

namespace {

// Handles three cases: a refusal, a line that is no POP3 greeting at all, and +OK. Only the last
// goes on to look for an APOP timestamp and to mention TLS.
Explanation explainGreeting(const Exchange& exchange, std::string_view line)
{
    Explanation out;
    if (startsWith(line, "-ERR")) {
        out = fact("Сервер отказал сразу при подключении: сеанса не будет, соединение закроется. RFC 1939 знает "
                   "только приветствие +OK, так что -ERR здесь — вне RFC 1939.",
                   "вне RFC 1939 (раздел 4: приветствие +OK)", "states");
        // In a refusal the code gives the concrete reason, so it goes before the general text. In
        // a +OK greeting further down it is an addition and goes after.
        const Explanation code = codeExplanation(line, &exchange);
        if (!code.empty()) {
            out.text = code.text + " " + out.text;
            out.source = code.source + "; " + out.source;
        }
        const std::string_view said = statusText(line);
        if (!said.empty())
            out.text += " Пояснение сервера: " + quote(said) + ".";
        return out;
    }
    if (!startsWith(line, "+OK"))
        return fact("Здесь ждали приветствие +OK, а пришло иное: это не POP3-сервер, или перед ним стоит что-то ещё.",
                    "RFC 1939, раздел 4", "states");
    out = fact("Приветствие сервера: он готов, сеанс в состоянии авторизации. Теперь нужно войти: USER и PASS, APOP "
               "или AUTH (программа сама посылает user и pass).",
               "RFC 1939, раздел 4", "states");
    const Explanation code = codeExplanation(line, &exchange);
    if (!code.empty()) {
        out.text += " " + code.text;
        out.source += "; " + code.source;
    }
    // Looking for the timestamp in the first 1024 bytes keeps the search short on an overlong
    // greeting.
    const std::string_view head = line.substr(0, 1024);
    const std::size_t open = head.find('<');
    // Each search starts at the previous hit and passes npos on, so close is valid only when "<",
    // "@" and ">" occur in this order. In "+OK <1@a>" they are found at 4, 6 and 8, and the five
    // characters from 4 are quoted. A greeting without "@" inside the brackets is not taken for
    // APOP.
    const std::size_t at = open == std::string_view::npos ? open : head.find('@', open);
    const std::size_t close = at == std::string_view::npos ? at : head.find('>', at);
    if (close != std::string_view::npos) {
        out.text += " " + quote(head.substr(open, close - open + 1))
            + " похоже на метку APOP: тогда сервер принимает вход APOP (MD5 от метки вместе с паролем, без передачи "
              "пароля). Адрес в угловых скобках бывает и просто контактом.";
        out.source += "; раздел 7 (APOP)";
    }
    if (exchange.implicitTls) {
        out.text += " Соединение зашифровано с первого байта (TLS сразу, порт 995): STLS здесь не нужен.";
        out.source += "; RFC 8314, раздел 3";
    }
    return out;
}

// What a +OK says beyond "done", where its numbers have a meaning.
std::string positiveDetail(const Exchange& exchange, std::string_view line)
{
    // Only two words are kept, but size() counts all of them, so the size tests below still hold
    // for longer replies. A word that is absent reads as empty.
    const Words parts = words(statusText(line), 2);
    const std::string& verb = exchange.verb;
    // "+OK 2 320" gives two messages and 320 octets. Both words must be numbers; otherwise the
    // next branch reports a departure from the RFC.
    if (verb == "STAT" && parts.size() >= 2 && isNumber(parts[0]) && isNumber(parts[1]))
        return "Писем в ящике: " + digits(parts[0]) + ", их общий размер: " + octets(parts[1])
            + ". Письма, помеченные DELE, не считаются.";
    if (verb == "STAT")
        return "Здесь должны стоять число писем и их общий размер: сервер отступил от RFC 1939.";
    // A single-line LIST answers for one message, so its numbers are a message number and a size.
    // The multi-line form has no fixed numbers in its first line, and the next branch announces
    // the list instead.
    if (verb == "LIST" && !exchange.multiLine && parts.size() >= 2 && isNumber(parts[0]) && isNumber(parts[1]))
        return "Письмо " + digits(parts[0]) + " есть, его размер: " + octets(parts[1]) + ".";
    if (verb == "LIST" && exchange.multiLine)
        return "Начало списка писем: дальше по строке «номер размер» на письмо, конец — строка «.».";
    // Only the message number has to be numeric; the identifier is arbitrary text from the server
    // and is therefore quoted.
    if (verb == "UIDL" && !exchange.multiLine && parts.size() >= 2 && isNumber(parts[0]))
        return "Постоянный идентификатор письма " + digits(parts[0]) + " — " + quote(parts[1])
            + ": он не меняется между сеансами, в отличие от номера.";
    if (verb == "UIDL" && exchange.multiLine)
        return "Начало списка идентификаторов: дальше по строке «номер идентификатор» на письмо, конец — строка «.».";
    if (verb == "RETR") {
        std::string out = "Письмо " + argument(exchange)
            + " идёт дальше целиком, как оно хранится на сервере: заголовки, пустая строка, текст, в конце строка "
              "«.».";
        // The size is optional in the reply: "+OK 120 octets" adds this sentence, "+OK message
        // follows" does not.
        if (parts.size() >= 1 && isNumber(parts[0]))
            out += " Размер письма: " + octets(parts[0]) + ".";
        return out;
    }
    if (verb == "TOP") {
        // The line count comes from the command, not from the reply. "TOP 3 10" splits into TOP, 3
        // and 10, so typed[2] is "10" and the text says "не больше 10 строк"; without a number
        // there it falls back to "начало".
        const Words typed = words(std::string_view(exchange.shown).substr(0, 256), 3);
        const std::string lines = isNumber(typed[2]) ? "не больше " + genitive(typed[2], "строки", "строк") : "начало";
        return "Дальше идут заголовки письма " + argument(exchange) + ", пустая строка и " + lines
            + " его текста, в конце строка «.».";
    }
    if (verb == "DELE")
        return "Письмо " + argument(exchange)
            + " помечено для удаления. Удалено оно будет только после QUIT; RSET снимает пометку, а обрыв связи "
              "оставляет письмо в ящике.";
    if (verb == "AUTH" && exchange.multiLine)
        return "Дальше — механизмы SASL, которые сервер принимает, конец — строка «.». AUTH без механизма — не "
               "стандарт (в RFC 5034 его нет), но его понимают многие серверы, Dovecot тоже; по стандарту механизмы "
               "называет строка SASL в ответе на CAPA.";
    if (verb == "LANG" && exchange.multiLine)
        return "Дальше — языки, которые знает сервер, конец — строка «.».";
    return {};
}

// Log-in decides the meaning of both answers: only a QUIT after it enters the update state, where
// marked messages are deleted and a failure to delete them can be reported.
Explanation explainQuit(const Exchange& exchange, bool positive)
{
    if (!exchange.afterLogIn)
        return fact(positive ? "Сеанс окончен до входа: ящик не открывался, удалять нечего; сервер закрывает "
                               "соединение."
                             : "QUIT до входа: состояния обновления нет, удалять нечего, и -ERR здесь RFC 1939 не "
                               "предусматривает; соединение всё равно закрывается.",
                    "RFC 1939, раздел 4", "QUIT");
    return fact(positive ? "Сервер закрывает соединение; письма, помеченные DELE, теперь удалены (состояние "
                           "обновления)."
                         : "Сервер закрывает соединение, но не смог удалить некоторые письма, помеченные DELE: они "
                           "остались в ящике. Так RFC 1939 разрешает ответить на QUIT в состоянии обновления.",
                "RFC 1939, раздел 6", "QUIT");
}

}  // namespace

// Phrases are searched for anywhere in the line, whatever their case, and the first group that
// matches returns, so at most one hint is given. "-ERR Plaintext authentication disallowed"
// matches "plaintext auth" and gives the TLS advice. When adding a phrase, mind that it is tested
// against free text: one that is too common would put a wrong reason at the front of the
// explanation.
std::string advice(std::string_view line)
{
    if (mentions(line, "plaintext auth") || mentions(line, "cleartext") || mentions(line, "non-secure"))
        return "Сервер не принимает пароль открытым текстом на незашифрованном соединении: нужен TLS — STLS до "
               "входа, или порт 995, где TLS с первого байта (RFC 8314, раздел 3).";
    if (mentions(line, "application-specific password") || mentions(line, "app password"))
        return "Сервис требует пароль приложения вместо обычного (так бывает при двухэтапной проверке): его "
               "создают в настройках своей учётной записи у почтового сервиса.";
    if (mentions(line, "not enabled for pop") || mentions(line, "pop access") || mentions(line, "pop3 is disabled")
        || mentions(line, "pop disabled"))
        return "Доступ по POP3 к ящику выключен: включает его сам владелец ящика в настройках почтового сервиса "
               "(раздел о POP и IMAP), а не администратор.";
    if (mentions(line, "inactivity") || mentions(line, "autologout") || mentions(line, "timed out")
        || mentions(line, "timeout"))
        return "Сервер закрыл сеанс, потому что клиент долго молчал: таймер автоматического выхода, не меньше 10 "
               "минут (RFC 1939, раздел 3). Письма, помеченные DELE, при этом не удаляются.";
    return {};
}

// Expects the line to be shortened already; fullSize is only passed on for continuations.
Explanation explainStatus(const Exchange& exchange, std::string_view line, std::size_t fullSize)
{
    if (exchange.kind == ExchangeKind::Greeting)
        return explainGreeting(exchange, line);
    // Must come before the +OK test: a continuation does not start with "+OK" and would be
    // explained as a refusal.
    if (startsWith(line, "+ ") || line == "+")
        return explainContinuation(exchange, line, fullSize);

    // Whatever does not start with "+OK" is treated as a refusal from here on, including lines
    // that are not -ERR either; the last step marks those.
    const bool positive = startsWith(line, "+OK");
    const Explanation code = codeExplanation(line, &exchange);
    // A known code says more than the command's usual reasons: it leads, and they go.
    const bool codeLeads = !positive && !code.empty() && codeFacts(responseCode(line)) != nullptr;
    Explanation out;
    // SASL data is recognised by kind before any verb is looked at, so the result is worded as the
    // outcome of the log-in or of its cancellation.
    if (exchange.kind == ExchangeKind::SaslResponse) {
        if (exchange.shown == "*")
            out = fact(positive ? "Ответ на отмену «*»: сервер всё же ответил +OK, хотя RFC 5034 велит -ERR."
                                : "Вход отменён: клиент послал «*», сервер подтвердил отмену. Можно войти снова.",
                       "RFC 5034, раздел 4", "AUTH");
        else
            out = fact(positive ? "Ответ на данные SASL: вход выполнен, ящик открыт, сеанс в состоянии транзакции."
                                : "Ответ на данные SASL: вход не выполнен.",
                       "RFC 5034, раздел 4", "AUTH");
        if (!exchange.mechanism.empty())
            out.text += " Механизм: " + mechanismText(exchange.mechanism) + ".";
    } else if (exchange.verb == "QUIT") {
        out = explainQuit(exchange, positive);
    } else if (const CommandFacts* facts = commandFacts(exchange.verb)) {
        std::string text = positive ? std::string(facts->ok) : std::string(facts->err);
        // Details read from this reply go before the command's general text. Both can be empty,
        // hence the plain fallback sentence below.
        if (positive)
            text = join(positiveDetail(exchange, line), text);
        if (text.empty())
            text = positive ? "Команда выполнена." : "Команда не выполнена.";
        const char* source = facts->source;
        // AUTH without a mechanism is outside RFC 5034, so the table's source would be wrong for
        // it.
        if (exchange.verb == "AUTH" && exchange.multiLine)
            source = "вне RFC 5034 (AUTH без механизма); список механизмов — RFC 5034, раздел 3";
        out = fact(text, source, anchorOf(exchange.verb));
    } else if (exchange.verb.empty()) {
        out = fact(positive ? "Пустая строка — не команда POP3, но сервер ответил +OK."
                            : "Пустая строка — не команда POP3: сервер так и ответил. Несколько неверных команд "
                              "подряд сервер может счесть поводом закрыть соединение.",
                   "RFC 1939, раздел 3", "contents");
    } else {
        out = fact(positive ? "Команду " + quote(exchange.verb, 30)
                           + " программа не знает, а сервер принял. Если у неё многострочный ответ, его "
                             "строки идут следом."
                            : "Сервер не выполнил команду " + quote(exchange.verb, 30)
                           + ": обычно это значит, что он её не знает или она не к месту в этом состоянии "
                             "сеанса.",
                   "RFC 1939, раздел 3", "contents");
    }
    // A known code on a refusal replaces the base text, but the command's source stays after the
    // code's. With +OK, or with an unknown code, the base text remains and the code is added to
    // it.
    if (codeLeads) {
        out.text = code.text;
        out.source = code.source + "; " + out.source;
    } else if (!code.empty()) {
        out.text += " " + code.text;
        out.source += "; " + code.source;
    }
    if (exchange.kind == ExchangeKind::LogIn)
        out.text += " Эту команду программа послала сама при нажатии Connect.";
    if (exchange.kind == ExchangeKind::Farewell)
        out.text += " QUIT послала кнопка DisConnect (или закрытие окна).";
    if (!positive) {
        // Done after the code has taken its place, so the hint stands first. For PASS answered by
        // "-ERR [AUTH] Application-specific password required" the order is: the hint about an app
        // password, the [AUTH] text, then the server's own words in quotes.
        const std::string hint = advice(line);
        if (!hint.empty())
            out.text = hint + " " + out.text;
        const std::string_view said = statusText(line);
        if (!said.empty())
            out.text += " Пояснение сервера: " + quote(said) + ".";
    }
    // Comes last so that the protocol breach is stated ahead of everything else, even the hint.
    if (!positive && !startsWith(line, "-ERR"))
        out.text = "Здесь ждали +OK или -ERR, а пришло иное: сервер отступил от протокола. " + out.text;
    return out;
}

}  // namespace mail::explain
