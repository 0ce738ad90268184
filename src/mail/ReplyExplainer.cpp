/*
 * Turns one line of the reply pane into an explanation: a Russian text, the RFC it rests on, and
 * an anchor. explainLine is the way in for recorded lines: the line's tag finds the exchange it
 * belongs to, and its role there picks the routine for a sent line, a status line, a body line or
 * a line that answers nothing. Those routines look words up in constant tables of commands,
 * response codes, capabilities and SASL mechanisms, then add what the line itself says. Nothing
 * here keeps state between calls, so whatever depends on earlier lines comes in through the record
 * or the headerEnded flag.
 */
#include "mail/ReplyExplainer.h"

#include "mail/MailExchange.h"
#include "mail/Win1251.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace mail {

namespace {

// Space and tab alone separate words. A CR is no blank here, so it would stick to the last word of
// a line.
constexpr std::string_view kBlanks = " \t";

// A line shorter than the prefix is no special case: substr from position 0 cannot throw, gives
// what there is, and the comparison then fails.
bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// Changes ASCII letters only and asks no locale, so Windows-1251 bytes from 0x80 up pass through
// as they are. The table look-ups compare exactly and need this form: "sasl" becomes "SASL".
std::string upper(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; });
    return out;
}

// The words of a line, split at blanks.
std::vector<std::string_view> words(std::string_view line)
{
    // The views point into the caller's line, so they must not outlive it. explainCapability
    // relies on this when it computes a word's offset from its data pointer. A line that is empty
    // or all blanks gives an empty vector.
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(kBlanks, at)) != std::string_view::npos) {
        const std::size_t end = line.find_first_of(kBlanks, at);
        out.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos)
            break;
        at = end;
    }
    return out;
}

// RFC 1939 status indicators and the RFC 5034 continuation.
bool isStatusLine(std::string_view line)
{
    // The bare "+" is tested apart because the prefix "+ " needs the blank, which a continuation
    // without data may lack.
    return startsWith(line, "+OK") || startsWith(line, "-ERR") || startsWith(line, "+ ") || line == "+";
}

bool isNumber(std::string_view s)
{
    // The digits are never converted, so no value can overflow. Callers put such words into a text
    // without quote(), and the limit of 20 digits keeps them short; a longer run of digits counts
    // as no number.
    return !s.empty() && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Received text quoted inside an explanation: Windows-1251 as shown, control bytes as
// \xNN, cut short so that a tooltip stays a tooltip.
std::string quote(std::string_view bytes, std::size_t most = 80)
{
    // The limit counts received bytes, not shown characters: one control byte becomes four, so
    // 0x1F gives \x1F (1 from the high half, F from the low) and the result may be longer than
    // `most`.
    std::string shown;
    for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c == 0x7F) {
            static const char digits[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += digits[c >> 4];
            shown += digits[c & 15];
        } else {
            shown += static_cast<char>(c);
        }
    }
    // The texts in this code are UTF-8 while received bytes are Windows-1251, so the conversion
    // has to come before the two are put together. The escapes are plain ASCII and pass through
    // it. The ellipsis comes only when something was cut: 80 bytes are shown whole, the 81st
    // brings it.
    std::string out = "«" + win1251ToUtf8(shown);
    if (bytes.size() > most)
        out += "…";
    return out + "»";
}

// Puts a blank between the two only when both have text. explainStatus uses this to put the detail
// from the line before the table's general sentence when either may be empty.
std::string join(std::string a, const std::string& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + " " + b;
}

// The anchor may be left out, which gives an explanation that has a source but points at no place.
Explanation fact(std::string text, std::string source, std::string anchor = {})
{
    return {std::move(text), std::move(source), std::move(anchor)};
}

// Both facts: the texts one after the other, the sources too.
Explanation join(Explanation a, const Explanation& b)
{
    // The anchor of `a` stays, as one explanation has room for one anchor; that of `b` is dropped.
    if (b.empty())
        return a;
    a.text += " " + b.text;
    a.source += "; " + b.source;
    return a;
}

// The text after the status indicator and the response code.
std::string_view statusText(std::string_view line)
{
    // Finds the end of the first word instead of testing for +OK or -ERR, so it works for any
    // line. A line of one word has no text after it.
    std::size_t at = line.find_first_of(kBlanks);
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = line.substr(at);
    // find_first_not_of gives npos when only blanks are left; min turns that into the full length,
    // so the rest becomes empty instead of being cut by an impossible amount.
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(kBlanks)));
    // The response code is left out because explainResponseCode explains it separately: "-ERR
    // [IN-USE] busy" gives "busy". A "[" that is never closed is kept as ordinary text.
    if (startsWith(rest, "[")) {
        const std::size_t close = rest.find(']');
        if (close != std::string_view::npos) {
            rest.remove_prefix(close + 1);
            rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(kBlanks)));
        }
    }
    return rest;
}

// Command facts ---------------------------------------------------------------------

struct CommandFacts {
    // Compared exactly, so the table and the verb looked up must both be in upper case.
    const char* verb;
    // Goes after a dash in explainSent, hence the small first letter and the full stop at the end.
    const char* what;  // what the command does, for its echo
    // Empty where positiveDetail builds the meaning from the reply. When that has nothing to say
    // either, explainStatus falls back to a plain "done".
    const char* ok;    // what +OK means
    const char* err;   // what -ERR means
    const char* source;
    // May be empty but not null: it is turned into a std::string, which must not be built from a
    // null pointer. The same holds for the other text fields.
    const char* anchor;
};

// RFC 1939 sections: 4 the AUTHORIZATION state, 5 the TRANSACTION state, 6 the UPDATE
// state, 7 optional commands.
const CommandFacts kCommands[] = {
    {"USER", "имя ящика для входа; за ним нужен PASS.",
     "Имя принято; теперь нужен пароль (PASS). Многие серверы принимают любое имя, чтобы не выдавать, какие ящики "
     "есть.",
     "Имя не принято: такого ящика нет, или вход командой USER здесь запрещён (например, до STLS на незашифрованном "
     "соединении).",
     "RFC 1939, раздел 7", "USER"},
    {"PASS", "пароль к имени из USER.",
     "Пароль принят: вход выполнен, ящик открыт и закрыт для других сеансов. Сеанс в состоянии транзакции: работают "
     "STAT, "
     "LIST, RETR, DELE и другие.",
     "Вход не выполнен: неверное имя или пароль, или ящик сейчас недоступен. Можно снова набрать USER и PASS.",
     "RFC 1939, раздел 7", "PASS"},
    {"APOP", "вход без передачи пароля: имя и MD5 от метки приветствия вместе с паролем.",
     "Вход выполнен: дайджест совпал, ящик открыт. Сеанс в состоянии транзакции.",
     "Вход не выполнен: неверное имя или дайджест, или сервер не поддерживает APOP (в его приветствии нет метки "
     "<...@...>).",
     "RFC 1939, раздел 7", "APOP"},
    {"AUTH", "вход по SASL выбранным механизмом.", "Вход по SASL выполнен: ящик открыт, сеанс в состоянии транзакции.",
     "Вход по SASL не выполнен: механизм не поддерживается, данные неверны, или клиент отменил вход строкой «*».",
     "RFC 5034, раздел 4", "AUTH"},
    {"STLS", "включить TLS на этом соединении.",
     "Сервер готов к TLS: программа сразу начинает согласование TLS и проверяет сертификат; дальше всё идёт "
     "зашифрованным. Возможности сервера (CAPA) после этого стоит запросить снова.",
     "TLS не будет: сервер не поддерживает STLS, TLS уже включён, или команда дана не в состоянии авторизации.",
     "RFC 2595, раздел 4", "STLS"},
    {"CAPA", "список возможностей сервера.",
     "Начало списка возможностей: дальше по строке на возможность, конец — строка «.».",
     "Сервер не знает CAPA: он поддерживает только RFC 1939.", "RFC 2449, раздел 5", "CAPA"},
    {"STAT", "число писем и их общий размер.", "", "Ящик не открыт: STAT работает только после входа.",
     "RFC 1939, раздел 5", "STAT"},
    {"LIST", "список писем с размерами (или размер одного письма).", "",
     "Нет письма с таким номером (или оно помечено для удаления), или вход ещё не выполнен.", "RFC 1939, раздел 5",
     "LIST"},
    {"RETR", "получить письмо целиком.", "",
     "Нет письма с таким номером (или оно помечено для удаления), или вход ещё не выполнен.", "RFC 1939, раздел 5",
     "RETR"},
    {"TOP", "заголовки письма и первые строки его текста.", "",
     "Нет письма с таким номером, неверное число строк, или сервер не поддерживает TOP.", "RFC 1939, раздел 7", "TOP"},
    {"UIDL", "постоянные идентификаторы писем (или одного письма).", "",
     "Нет письма с таким номером, или сервер не поддерживает UIDL.", "RFC 1939, раздел 7", "UIDL"},
    {"DELE", "пометить письмо для удаления.", "",
     "Письмо не помечено: нет письма с таким номером или оно уже помечено.", "RFC 1939, раздел 5", "DELE"},
    {"RSET", "снять все пометки удаления.",
     "Все пометки DELE этого сеанса сняты: после QUIT ни одно письмо не будет удалено.",
     "Сервер не выполнил RSET (вход ещё не выполнен?).", "RFC 1939, раздел 5", "RSET"},
    {"NOOP", "ничего не делать (проверка связи).", "Связь жива: сервер ответил и ничего не сделал.",
     "Сервер не выполнил NOOP (вход ещё не выполнен?).", "RFC 1939, раздел 5", "NOOP"},
    {"QUIT", "конец сеанса.",
     "Сервер завершает сеанс и закрывает соединение. Если вход был выполнен, письма, помеченные DELE, теперь удалены.",
     "Сервер закрывает соединение, но не смог удалить некоторые письма, помеченные DELE: они остались в ящике.",
     "RFC 1939, раздел 6", "QUIT"},
    {"UTF8", "перейти на UTF-8 в именах, паролях и письмах.",
     "Сервер перешёл на UTF-8: имена, пароли и письма могут быть в UTF-8 (в окне их лучше смотреть в кодировке UTF-8).",
     "UTF-8 не включён: сервер его не поддерживает или команда дана после входа.", "RFC 6856, раздел 2", "UTF8"},
    {"LANG", "язык текстов сервера (или список языков).", "Язык текстов сервера выбран.",
     "Язык не выбран: сервер его не знает.", "RFC 6856, раздел 3", ""},
};

// Returns a pointer into the constant table, so it stays valid for good. Null means an unknown
// command or an empty verb, which the callers then tell apart.
const CommandFacts* commandFacts(std::string_view verb)
{
    for (const CommandFacts& facts : kCommands)
        if (verb == facts.verb)
            return &facts;
    return nullptr;
}

// Response codes (RFC 2449, section 8) ------------------------------------------------

struct CodeFacts {
    // In upper case and without the brackets. A code with a slash has a row of its own where its
    // meaning is known; the part before the slash serves as the fallback for the others.
    const char* code;
    const char* text;
    const char* source;
};

// Each text names its code in brackets and is a complete sentence, because explainStatus appends
// it to an explanation that is already finished. The order of the rows does not matter, as codes
// are compared whole.
const CodeFacts kCodes[] = {
    {"IN-USE",
     "[IN-USE]: ящик занят другим сеансом POP3 (другой программой или другим окном), поэтому сервер не открыл его. "
     "Имя и пароль при этом могут быть верны: нужно закончить тот сеанс и войти снова.",
     "RFC 2449, раздел 8.2"},
    {"LOGIN-DELAY",
     "[LOGIN-DELAY]: входить так часто нельзя; сервер требует паузы между входами (её длину называет строка "
     "LOGIN-DELAY в ответе на CAPA). Имя и пароль при этом могут быть верны.",
     "RFC 2449, раздел 8.1"},
    {"SYS/TEMP", "[SYS/TEMP]: временный сбой на сервере, не ошибка в имени или пароле; стоит повторить позже.",
     "RFC 3206, раздел 4"},
    {"SYS/PERM", "[SYS/PERM]: постоянный сбой на сервере; повтор не поможет, нужен администратор сервера.",
     "RFC 3206, раздел 4"},
    {"SYS", "[SYS]: сбой на стороне сервера, не ошибка пользователя.", "RFC 3206, раздел 4"},
    {"AUTH", "[AUTH]: неверные данные для входа (имя, пароль, дайджест): дело в них, а не в сбое сервера.",
     "RFC 3206, раздел 5"},
    {"UTF8", "[UTF8]: письмо или имя содержит UTF-8, а UTF-8 не включён; сначала нужна команда UTF8.", "RFC 6856"},
};

// Capabilities (RFC 2449, section 6, and the RFCs that add their own) -------------------

struct CapabilityFacts {
    // The first word of a CAPA line in upper case; what follows it on the line is read in
    // explainCapability, not described here.
    const char* name;
    const char* text;
    const char* source;
    const char* anchor;
};

const CapabilityFacts kCapabilities[] = {
    {"CAPA", "Сервер понимает CAPA (Dovecot называет в списке и её саму).", "RFC 2449, раздел 5", "CAPA"},
    {"TOP", "Сервер поддерживает TOP: заголовки и начало письма.", "RFC 2449, раздел 6.1", "TOP"},
    {"USER", "Вход командами USER и PASS разрешён.", "RFC 2449, раздел 6.2", "USER"},
    {"SASL", "Вход командой AUTH; после слова SASL названы механизмы.", "RFC 2449, раздел 6.3; RFC 5034", "AUTH"},
    {"RESP-CODES", "Сервер ставит после +OK и -ERR расширенные коды ответа в квадратных скобках, например [IN-USE].",
     "RFC 2449, раздел 6.4", ""},
    {"LOGIN-DELAY", "Между входами в этот ящик должно пройти не меньше указанного числа секунд.",
     "RFC 2449, раздел 6.5", ""},
    {"PIPELINING", "Можно посылать несколько команд, не дожидаясь ответов: ответы придут по порядку.",
     "RFC 2449, раздел 6.6", ""},
    {"EXPIRE",
     "Сколько дней сервер хранит письмо после того, как его забрали: NEVER — не удаляет сам, 0 — удаляет после "
     "сеанса, в котором его получили.",
     "RFC 2449, раздел 6.7", ""},
    {"UIDL", "Сервер поддерживает UIDL: постоянные идентификаторы писем.", "RFC 2449, раздел 6.8", "UIDL"},
    {"IMPLEMENTATION", "Название и версия программы сервера, для людей; на работу не влияет.", "RFC 2449, раздел 6.9",
     ""},
    {"STLS", "На этом соединении можно включить шифрование командой STLS.", "RFC 2595, раздел 4", "STLS"},
    {"AUTH-RESP-CODE", "При неудачном входе сервер даёт код [AUTH] (или [SYS/...] при сбое у себя).", "RFC 3206", ""},
    {"UTF8", "Сервер поддерживает команду UTF8: имена, пароли и письма в UTF-8.", "RFC 6856, раздел 2", "UTF8"},
    {"LANG", "Сервер поддерживает команду LANG: тексты ответов на других языках.", "RFC 6856, раздел 3", ""},
};

// The text repeats the mechanism's name and has no full stop, because mechanismText's callers put
// it in the middle of a sentence or in a list parted by semicolons and add the full stop
// themselves.
struct MechanismFacts {
    const char* name;
    const char* text;
};

// The doubled backslash before the 0 makes the reader see the two characters \0. A single one
// would put a real NUL there, and the text would end at it when it becomes a std::string.
const MechanismFacts kMechanisms[] = {
    {"PLAIN", "PLAIN — имя и пароль одной строкой «\\0имя\\0пароль» в base64; без TLS пароль виден в сети"},
    {"LOGIN", "LOGIN — имя и пароль по отдельным запросам сервера, каждый в base64; без TLS пароль виден в сети"},
    {"CRAM-MD5", "CRAM-MD5 — ответ на запрос сервера: MD5-дайджест с паролем; сам пароль не передаётся"},
    {"DIGEST-MD5", "DIGEST-MD5 — дайджест с паролем; устарел (RFC 6331)"},
    {"SCRAM-SHA-1", "SCRAM-SHA-1 — вход по дайджесту SHA-1 без передачи пароля, с проверкой сервера"},
    {"SCRAM-SHA-256", "SCRAM-SHA-256 — вход по дайджесту SHA-256 без передачи пароля, с проверкой сервера"},
    {"XOAUTH2", "XOAUTH2 — вход по маркеру OAuth 2.0 (Google, Microsoft), а не по паролю"},
    {"OAUTHBEARER", "OAUTHBEARER — вход по маркеру OAuth 2.0 (RFC 7628), а не по паролю"},
    {"EXTERNAL", "EXTERNAL — вход по тому, что уже известно о соединении (например, сертификату клиента)"},
    {"GSSAPI", "GSSAPI — вход по Kerberos"},
    {"ANONYMOUS", "ANONYMOUS — анонимный вход"},
};

std::string mechanismText(std::string_view name)
{
    // Servers and users may write a mechanism in any case, while the table holds upper case. An
    // unknown name still gives a phrase, so a list of mechanisms shows every word the server sent.
    const std::string key = upper(name);
    for (const MechanismFacts& facts : kMechanisms)
        if (key == facts.name)
            return facts.text;
    return key + " — механизм, программе неизвестный";
}

std::string commandQuote(const Exchange& exchange)
{
    return quote(exchange.shown);
}

// The argument of a command as typed ("RETR 3" -> "3").
std::string argument(const Exchange& exchange, std::size_t index = 1)
{
    // Word 0 is the command itself, so "TOP 3 10" gives "3" for index 1 and "10" for index 2. A
    // missing argument gives an empty string, not an error, and leaves a gap in the sentence
    // around it.
    const std::vector<std::string_view> parts = words(exchange.shown);
    return index < parts.size() ? std::string(parts[index]) : std::string();
}

// A status line ----------------------------------------------------------------------

Explanation explainGreeting(std::string_view line)
{
    // A refusal is the one greeting that may carry a response code worth telling, such as [IN-USE]
    // or [SYS/TEMP], so its explanation is joined on. Every other line goes on to the normal
    // greeting below.
    if (startsWith(line, "-ERR"))
        return join(fact("Сервер отказал сразу при подключении: сеанса не будет, соединение закроется.",
                         "RFC 1939, раздел 4", "states"),
                    explainResponseCode(line));
    Explanation out = fact("Приветствие сервера: он готов, сеанс в состоянии авторизации. Теперь нужно войти: USER и "
                           "PASS, APOP или AUTH (программа сама посылает user и pass).",
                           "RFC 1939, раздел 4", "states");
    // The three searches run in order, each starting at the last hit, and npos is handed down once
    // one fails. In "+OK ready <12.34@host>" they stop at 10, 16 and 21, so the quoted stamp has
    // 21 - 10 + 1 = 12 characters, brackets included. Angle brackets with no "@" after the opening
    // one are not taken for an APOP stamp.
    const std::size_t open = line.find('<');
    const std::size_t at = open == std::string_view::npos ? open : line.find('@', open);
    const std::size_t close = at == std::string_view::npos ? at : line.find('>', at);
    if (close != std::string_view::npos) {
        out.text += " Метка " + quote(line.substr(open, close - open + 1))
            + " означает, что сервер поддерживает APOP: вход по MD5 от этой метки вместе с паролем, без "
              "передачи пароля.";
        out.source += "; раздел 7 (APOP)";
        // The help then opens at APOP, the log-in this greeting makes possible, rather than at the
        // session states.
        out.anchor = "APOP";
    }
    return out;
}

// Takes the number as text, so a size of any length isNumber() accepts is shown digit for digit.
std::string octets(std::string_view number)
{
    return std::string(number) + " байт (октетов)";
}

// What a +OK says beyond "done", where its numbers have a meaning.
std::string positiveDetail(const Exchange& exchange, std::string_view line)
{
    // For "+OK 2 320" the words are "2" and "320". Each branch checks their count before it reads
    // one, as a server may send a bare +OK.
    const std::vector<std::string_view> parts = words(statusText(line));
    const std::string& verb = exchange.verb;
    if (verb == "STAT" && parts.size() >= 2 && isNumber(parts[0]) && isNumber(parts[1]))
        return "Писем в ящике: " + std::string(parts[0]) + ", их общий размер: " + octets(parts[1])
            + ". Письма, помеченные DELE, не считаются.";
    // Reached only when the test above failed, so a STAT reply without two numbers is told as a
    // departure from the RFC.
    if (verb == "STAT")
        return "Здесь должны стоять число писем и их общий размер: сервер отступил от RFC 1939.";
    // LIST and UIDL have two forms: with a message number the answer stands in the status line,
    // without one it follows as a list. The multiLine flag of the exchange tells them apart, since
    // a server may put numbers into the first line of a list as well.
    if (verb == "LIST" && !exchange.multiLine && parts.size() >= 2 && isNumber(parts[0]) && isNumber(parts[1]))
        return "Письмо " + std::string(parts[0]) + " есть, его размер: " + octets(parts[1]) + ".";
    if (verb == "LIST" && exchange.multiLine)
        return "Начало списка писем: дальше по строке «номер размер» на письмо, конец — строка «.».";
    // Only the first word must be a number. The identifier is free text from the server and so
    // goes through quote().
    if (verb == "UIDL" && !exchange.multiLine && parts.size() >= 2 && isNumber(parts[0]))
        return "Постоянный идентификатор письма " + std::string(parts[0]) + " — " + quote(parts[1])
            + ": он не меняется между сеансами, в отличие от номера.";
    if (verb == "UIDL" && exchange.multiLine)
        return "Начало списка идентификаторов: дальше по строке «номер идентификатор» на письмо, конец — строка «.».";
    if (verb == "RETR") {
        std::string out = "Письмо " + argument(exchange)
            + " идёт дальше целиком, как оно хранится на сервере: "
              "заголовки, пустая строка, текст, в конце строка «.».";
        // The size after +OK is optional: "+OK 120 octets" adds it, "+OK message follows" leaves
        // the sentence without one.
        if (!parts.empty() && isNumber(parts[0]))
            out += " Размер письма: " + octets(parts[0]) + ".";
        return out;
    }
    if (verb == "TOP")
        return "Дальше идут заголовки письма " + argument(exchange) + ", пустая строка и первые "
            + argument(exchange, 2) + " строк его текста, в конце строка «.».";
    if (verb == "DELE")
        return "Письмо " + argument(exchange)
            + " помечено для удаления. Удалено оно будет только после QUIT; RSET снимает пометку, а обрыв связи "
              "оставляет письмо в ящике.";
    // The multi-line form is AUTH typed without a mechanism, which lists them. A log-in by AUTH is
    // not multi-line and gets its text from the command table.
    if (verb == "AUTH" && exchange.multiLine)
        return "Дальше — механизмы SASL, которые сервер принимает в AUTH, конец — строка «.». По стандарту их список "
               "— строка SASL в ответе на CAPA; этот ответ на AUTH без механизма дают многие серверы, Dovecot тоже.";
    if (verb == "LANG" && exchange.multiLine)
        return "Дальше — языки, которые знает сервер, конец — строка «.».";
    // An empty detail leaves the table's text to stand alone.
    return {};
}

Explanation explainContinuation(const Exchange& exchange, std::string_view line)
{
    Explanation out = fact("Запрос продолжения SASL: сервер ждёт от клиента следующую строку — ответ в base64 (или "
                           "«*», чтобы отменить вход). Следующая набранная строка уйдёт как этот ответ и в окне будет "
                           "скрыта звёздочками.",
                           "RFC 5034, раздел 4", "AUTH");
    // substr throws when it starts past the end, which a bare "+" of one character would cause;
    // hence the test of the size.
    std::string_view data = line.size() > 2 ? line.substr(2) : std::string_view();
    // Trailing blanks have to go first: decodeBase64 takes no blanks and wants a length that is a
    // multiple of 4, so a single one would make good data look broken.
    while (!data.empty() && (data.back() == ' ' || data.back() == '\t'))
        data.remove_suffix(1);
    std::string decoded;
    if (data.empty()) {
        out.text += " Данных в запросе нет";
        // PLAIN starts with the client, so an empty request is the usual one here and the most
        // useful moment to say what the answer looks like.
        if (exchange.mechanism == "PLAIN")
            out.text += ": для PLAIN ответ — base64 от «\\0имя\\0пароль»";
        out.text += ".";
    } else if (decodeBase64(data, decoded)) {
        // For "+ VXNlcm5hbWU6" this shows "Username:". The decoded bytes may be binary, and
        // quote() makes their control bytes readable.
        out.text += " Данные запроса в base64, раскодированные: " + quote(decoded) + ".";
    } else {
        out.text += " Данные запроса — не base64: сервер отступил от RFC 5034.";
    }
    if (!exchange.mechanism.empty())
        out.text += " Механизм: " + mechanismText(exchange.mechanism) + ".";
    return out;
}

Explanation explainStatus(const Exchange& exchange, std::string_view line)
{
    // The order of these first tests matters. A greeting answers no command, so its verb must not
    // be looked up; a continuation is neither success nor failure, yet would count as a failure
    // below because it does not start with +OK.
    if (exchange.kind == ExchangeKind::Greeting)
        return explainGreeting(line);
    if (startsWith(line, "+ ") || line == "+")
        return explainContinuation(exchange, line);

    // Everything that is not +OK takes the negative wording from here on, lines that are not -ERR
    // included; the last step adds a remark for those.
    const bool positive = startsWith(line, "+OK");
    Explanation out;
    // Tested before the command table, as the line sent was SASL data and its words are not a
    // command to look up.
    if (exchange.kind == ExchangeKind::SaslResponse) {
        out = fact(positive ? "Ответ на данные SASL: вход выполнен, ящик открыт, сеанс в состоянии транзакции."
                            : "Ответ на данные SASL: вход не выполнен (данные неверны или вход отменён «*»).",
                   "RFC 5034, раздел 4", "AUTH");
        if (!exchange.mechanism.empty())
            out.text += " Механизм: " + mechanismText(exchange.mechanism) + ".";
    } else if (const CommandFacts* facts = commandFacts(exchange.verb)) {
        std::string text = positive ? std::string(facts->ok) : std::string(facts->err);
        // The detail goes first, so the reader sees the numbers of this reply before the general
        // meaning. "+OK 2 320" to STAT gives only the detail, as the table has no text of its own
        // for it.
        if (positive)
            text = join(positiveDetail(exchange, line), text);
        // Happens for instance when LIST with a number gets a +OK without two numbers: no detail
        // fits, and the table's text for it is empty.
        if (text.empty())
            text = positive ? "Команда выполнена." : "Команда не выполнена.";
        out = fact(text, facts->source, facts->anchor);
        if (exchange.verb == "QUIT" && !positive)
            out.text += " Так RFC 1939 разрешает ответить на QUIT в состоянии обновления.";
    } else if (exchange.verb.empty()) {
        // An empty verb is in no table either, so without this branch an empty line would be
        // called an unknown command with empty quotes.
        out = fact(positive ? "Пустая строка — не команда POP3, но сервер ответил +OK."
                            : "Пустая строка — не команда POP3: сервер так и ответил. Несколько неверных команд "
                              "подряд сервер может счесть поводом закрыть соединение.",
                   "RFC 1939, раздел 3", "contents");
    } else {
        out = fact(positive ? "Команду " + quote(exchange.verb)
                           + " программа не знает, а сервер принял. Если у неё многострочный ответ, его "
                             "строки идут следом."
                            : "Сервер не выполнил команду " + quote(exchange.verb)
                           + ": обычно это значит, что он её не знает или она не к месту в этом состоянии "
                             "сеанса.",
                   "RFC 1939, раздел 3", "contents");
    }
    // The kind of the exchange, not its verb, tells who sent the command: a USER typed by hand
    // gets no such sentence.
    if (exchange.kind == ExchangeKind::LogIn)
        out.text += " Эту команду программа послала сама при нажатии Connect.";
    if (exchange.kind == ExchangeKind::Farewell)
        out.text += " QUIT послала кнопка DisConnect (или закрытие окна).";
    const std::string_view said = statusText(line);
    // The server's own words are repeated only for a failure, where they often hold the reason.
    // After +OK they are either read as numbers already or mere courtesy.
    if (!positive && !said.empty())
        out.text += " Пояснение сервера: " + quote(said) + ".";
    // Asked for positive replies too, since a code may follow either indicator. The anchor stays
    // that of the command.
    const Explanation code = explainResponseCode(line);
    if (!code.empty()) {
        out.text += " " + code.text;
        out.source += "; " + code.source;
    }
    // Done last, so that the remark stands in front of everything gathered above.
    if (!positive && !startsWith(line, "-ERR"))
        out.text = "Здесь ждали +OK или -ERR, а пришло иное: сервер отступил от протокола. " + out.text;
    return out;
}

// A line of a multi-line reply -------------------------------------------------------

Explanation explainMessageLine(const Exchange& exchange, std::string_view line, bool headerEnded)
{
    const char* source = exchange.verb == "TOP" ? "RFC 1939, раздел 7" : "RFC 1939, раздел 5";
    const std::string anchor = exchange.verb;
    const std::string whose = "письма " + argument(exchange);
    // headerEnded must still be false for the blank line itself, or that line is explained as an
    // empty line of the text instead of the end of the headers.
    if (!headerEnded) {
        if (line.empty())
            return fact("Пустая строка: здесь кончаются заголовки " + whose + ", дальше его текст.",
                        "RFC 5322, раздел 2.1", anchor);
        // front() needs a character, which the test for an empty line above guarantees. This test
        // also has to come before the search for a colon, as a folded line may well contain one.
        if (line.front() == ' ' || line.front() == '\t')
            return fact("Продолжение предыдущего поля заголовка " + whose
                            + " (длинное поле перенесено на новую "
                              "строку).",
                        "RFC 5322, раздел 2.2.3", anchor);
        const std::size_t colon = line.find(':');
        // A colon in first place would leave a field without a name. Such a line, like a header
        // line with no colon, falls through to the wording for text.
        if (colon != std::string_view::npos && colon > 0)
            return fact("Поле заголовка " + whose + ": " + quote(line.substr(0, colon))
                            + ". Заголовки кончаются первой пустой строкой.",
                        "RFC 5322, раздел 2.2", anchor);
    }
    // The lone "." that ends the reply never gets here, as explainBody takes it first. A line
    // received as "..sig" is shown as ".sig", the way it stands in the message.
    if (startsWith(line, "."))
        return fact("Строка " + whose
                        + " начинается с точки, поэтому сервер добавил перед ней ещё одну точку, чтобы "
                          "её не приняли за конец ответа. В самом письме эта строка — "
                        + quote(line.substr(1)) + ". «Сохранить письмо...» убирает добавленную точку.",
                    "RFC 1939, раздел 3", anchor);
    std::string text = line.empty() ? "Пустая строка текста " + whose + "." : "Строка текста " + whose + ".";
    if (exchange.verb == "TOP")
        text += " TOP показывает только первые " + argument(exchange, 2) + " строк текста.";
    return fact(text, source, anchor);
}

Explanation explainBody(const Exchange& exchange, std::string_view line, bool headerEnded)
{
    // Comes before every test of the verb, because the end looks the same in all multi-line
    // replies. A message line of one dot arrives as ".." and so is not mistaken for it.
    if (line == ".")
        return fact("Конец многострочного ответа на " + commandQuote(exchange)
                        + ": строка из одной точки. В сам ответ она не входит.",
                    "RFC 1939, раздел 3", exchange.verb);
    const std::vector<std::string_view> parts = words(line);
    const std::string& verb = exchange.verb;
    // A line that does not have the form its command calls for fails its test and drops to the
    // last return, which says so. This goes for LIST and UIDL, and for empty lines in the AUTH and
    // LANG lists.
    if (verb == "LIST" && parts.size() >= 2 && isNumber(parts[0]) && isNumber(parts[1]))
        return fact("Строка списка писем: письмо " + std::string(parts[0]) + ", размер " + octets(parts[1]) + ".",
                    "RFC 1939, раздел 5", "LIST");
    if (verb == "UIDL" && parts.size() >= 2 && isNumber(parts[0]))
        return fact("Письмо " + std::string(parts[0]) + " имеет постоянный идентификатор " + quote(parts[1])
                        + ": он не меняется между сеансами, в отличие от номера.",
                    "RFC 1939, раздел 7", "UIDL");
    if (verb == "CAPA")
        return explainCapability(line);
    if (verb == "AUTH" && !parts.empty())
        return fact("Механизм входа SASL: " + mechanismText(parts[0]) + ".", "RFC 5034, раздел 4", "AUTH");
    if (verb == "RETR" || verb == "TOP")
        return explainMessageLine(exchange, line, headerEnded);
    if (verb == "LANG" && !parts.empty())
        return fact("Язык, который знает сервер: " + quote(parts[0]) + ".", "RFC 6856, раздел 3");
    // Has to stand before the last return: for a command with no known reply format the program
    // cannot say that a line has the wrong form.
    if (!MailExchange::isKnownCommand(verb))
        return fact("Ещё строка ответа на " + commandQuote(exchange)
                        + ": команду программа не знает и берёт строки после её +OK как продолжение ответа, пока не "
                          "придёт строка состояния.",
                    "RFC 1939, раздел 3", "contents");
    return fact("Строка многострочного ответа на " + commandQuote(exchange) + ", но не того вида, что задаёт RFC.",
                "RFC 1939, раздел 3", verb);
}

Explanation explainSent(const Exchange& exchange)
{
    // Returns before any quoting, so the data of a log-in never gets into the explanation, not
    // even masked.
    if (exchange.kind == ExchangeKind::SaslResponse)
        return fact("Ответ клиента на запрос «+ » сервера, данные SASL в base64; в окне скрыт, так как может содержать "
                    "пароль.",
                    "RFC 5034, раздел 4", "AUTH");
    // The sentence is built in order: the opening, who sent it, the quoted command, then its
    // meaning. STAT typed by hand skips the second part and ends with the table's `what`.
    std::string text = "Команда, отправленная серверу";
    if (exchange.kind == ExchangeKind::LogIn)
        text += " программой при нажатии Connect";
    else if (exchange.kind == ExchangeKind::Farewell)
        text += " кнопкой DisConnect (или при закрытии окна)";
    text += ": " + commandQuote(exchange);
    if (const CommandFacts* facts = commandFacts(exchange.verb))
        return fact(text + " — " + facts->what, facts->source, facts->anchor);
    if (exchange.verb.empty())
        return fact(text + " — пустая строка, не команда.", "RFC 1939, раздел 3", "contents");
    return fact(text + ". Такой команды программа не знает.", "RFC 1939, раздел 3", "contents");
}

Explanation explainUnanswered(const ExchangeRecord& record, const Exchange& entry, std::string_view line)
{
    // Either look-up may give null. `awaited` is the exchange whose reply was due when the line
    // came, `ended` the one already answered; an awaited one is preferred, as it tells more about
    // why the line does not fit.
    const Exchange* awaited = record.exchange(entry.awaited);
    const Exchange* ended = record.exchange(entry.ended);
    std::string text = "Эта строка не отвечает ни на одну команду.";
    if (awaited != nullptr && awaited->kind == ExchangeKind::Greeting) {
        text += " Сервер прислал её раньше приветствия, а сеанс POP3 начинается с приветствия +OK (или -ERR): "
                "это не POP3-сервер, или перед ним стоит что-то ещё.";
    } else if (awaited != nullptr) {
        // Two different reasons: an early line was there before the command left, so even a +OK
        // cannot answer it; otherwise the line came in time but does not begin like a reply.
        text += entry.early ? " Она пришла раньше, чем команда " + quote(awaited->shown)
                + " ушла к серверу, поэтому ответом на неё быть не может."
                            : " Её прочли, пока ждали ответа на " + quote(awaited->shown)
                + ", но ответ начинается с +OK или -ERR, а эта строка — нет.";
        text += " Это остаток прошлого ответа или строка, которую сервер прислал сам; ответ на " + quote(awaited->shown)
            + " — следующая строка состояния.";
    } else if (ended != nullptr) {
        text += " Ответ на " + quote(ended->shown)
            + " уже закончился, а новой команды не было. Обычно так бывает, когда сервер дал многострочный ответ "
              "там, где RFC велит однострочный, или прислал лишнюю строку.";
    } else {
        text += " Сервер прислал её, когда ни одна команда не ждала ответа.";
    }
    // Needed because the reader sees a +OK or -ERR and would take it for the answer to the latest
    // command.
    if (isStatusLine(line))
        text += " По виду это строка состояния, но ответом на последнюю команду она быть не может.";
    return fact(text, "RFC 1939, раздел 3", "contents");
}

}  // namespace

Explanation explainResponseCode(std::string_view line)
{
    // RFC 2449, section 8: "[" right after the status indicator and its blank.
    const std::size_t blank = line.find(' ');
    // blank + 1 is at most the line's length, so substr cannot throw, and a blank at the very end
    // gives an empty string. A bracket further along belongs to the server's text and is not taken
    // for a code.
    if (blank == std::string_view::npos || line.substr(blank + 1, 1) != "[")
        return {};
    const std::size_t close = line.find(']', blank);
    if (close == std::string_view::npos)
        return {};
    // In "-ERR [IN-USE] busy" the blank is at 4 and the "]" at 12, so 12 - 4 - 2 = 6 characters
    // from position 6 give IN-USE. The length cannot go below zero: the "[" is at blank + 1, so
    // the "]" is at blank + 2 or later, and "[]" gives an empty code.
    const std::string code = upper(line.substr(blank + 2, close - blank - 2));
    for (const CodeFacts& facts : kCodes)
        if (code == facts.code)
            return fact(facts.text, facts.source);
    // Codes are hierarchical: an unknown one may still have a known top level.
    const std::size_t slash = code.find('/');
    // Runs after the whole code was looked for, so SYS/TEMP keeps its own text, while an unlisted
    // SYS/OTHER is cut at 3 and gets that of SYS.
    if (slash != std::string::npos) {
        for (const CodeFacts& facts : kCodes)
            if (code.substr(0, slash) == facts.code)
                return fact(facts.text, facts.source);
    }
    return fact("В квадратных скобках — расширенный код ответа " + quote(code)
                    + " для программ; этот код программе неизвестен.",
                "RFC 2449, раздел 8");
}

Explanation explainCapability(std::string_view line)
{
    const std::vector<std::string_view> parts = words(line);
    if (parts.empty())
        return fact("Пустая строка в списке возможностей: сервер отступил от RFC 2449.", "RFC 2449, раздел 5", "CAPA");
    // Only the name is put in upper case; the parameters are taken from the line as the server
    // wrote them.
    const std::string name = upper(parts[0]);
    for (const CapabilityFacts& facts : kCapabilities) {
        if (name != facts.name)
            continue;
        Explanation out =
            fact(std::string("Возможность сервера ") + facts.name + ". " + facts.text, facts.source, facts.anchor);
        if (name == "SASL") {
            std::string list;
            // Starts at 1 to skip the word SASL. "SASL PLAIN LOGIN" gives two phrases with a
            // semicolon between them, a lone "SASL" an empty list and the sentence that no
            // mechanism is named.
            for (std::size_t i = 1; i < parts.size(); ++i)
                list += (i > 1 ? "; " : "") + mechanismText(parts[i]);
            out.text += list.empty() ? " Механизмы не названы." : " Механизмы: " + list + ".";
        } else if (name == "LOGIN-DELAY" && parts.size() >= 2) {
            // "LOGIN-DELAY 900" gives the pause alone; a third word, as in "LOGIN-DELAY 900 USER",
            // adds the note that the value is the user's own.
            out.text += " Пауза: " + std::string(parts[1]) + " с"
                + (parts.size() >= 3 ? " (USER: для этого пользователя, названа после входа)" : "") + ".";
        } else if (name == "EXPIRE" && parts.size() >= 2) {
            // The unit is added only to a number: "EXPIRE 60" is in days, while NEVER stands by
            // itself.
            out.text += " Здесь: " + quote(parts[1]) + (isNumber(parts[1]) ? " дн." : "") + ".";
        } else if (name == "IMPLEMENTATION" && parts.size() >= 2) {
            // The name of a server may hold several words, so the rest of the line is taken as it
            // stands instead of the single word. parts[1] is a view into `line`, which makes the
            // difference of the pointers its offset: 15 in "IMPLEMENTATION Foo Server".
            const std::size_t from = static_cast<std::size_t>(parts[1].data() - line.data());
            out.text += " Здесь: " + quote(line.substr(from)) + ".";
        }
        return out;
    }
    // Tested after the table, and on the upper-case name, so "x-foo" counts as a private extension
    // too.
    if (!name.empty() && name[0] == 'X')
        return fact("Возможность " + quote(name)
                        + " — частное расширение этого сервера (имена на X не входят в стандарт).",
                    "RFC 2449, раздел 5", "CAPA");
    return fact("Возможность " + quote(name) + " программе неизвестна.", "RFC 2449, раздел 5", "CAPA");
}

// Gives the same sentence as a line of the AUTH list, for a caller that has just the mechanism's
// name and no exchange.
Explanation explainMechanism(std::string_view name)
{
    return fact("Механизм входа SASL: " + mechanismText(name) + ".", "RFC 5034, раздел 4", "AUTH");
}

// Strict: no blanks, no line breaks, and padding is required. An empty text is valid and gives an
// empty result. After false, `out` may hold the bytes decoded up to the bad character, so use it
// only after true.
bool decodeBase64(std::string_view text, std::string& out)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    out.clear();
    // Lets the loop end on a full group of four, so no bits are left over after it.
    if (text.size() % 4 != 0)
        return false;
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // With "QQ==" the signs at 2 and 3 both pass. "Q===" fails at 1, as 1 + 2 is still inside
        // the text, and "QQ=A" fails at 2, because a letter follows the sign.
        if (text[i] == '=') {
            // Only at the end, at most two.
            if (i + 2 < text.size() || (i + 1 < text.size() && text[i + 1] != '='))
                return false;
            ++padding;
            // Padding counts as six zero bits, so the group still fills up to 24 and the bytes
            // before it land in their right places.
            bits <<= 6;
        } else {
            const int v = value(text[i]);
            if (v < 0)
                return false;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
        }
        // Four values of 6 bits make three bytes: "TWFu" is 19, 22, 5 and 46, together 0x4D616E,
        // which is "Man". Clearing `bits` after each group keeps it within 24 bits.
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // Takes off the bytes that came from padding: "QQ==" gives 0x41, 0, 0 and keeps the "A". The
    // size cannot go below zero, as padding is at most 2 and its group has added three bytes.
    out.resize(out.size() - padding);
    return true;
}

// `line` must come without its line end, as the end of a reply is recognised by comparing with "."
// and the end of the headers by an empty line. headerEnded matters only for body lines of RETR and
// TOP.
Explanation explainLine(const ExchangeRecord& record, ExchangeTag tag, std::string_view line, bool headerEnded)
{
    const Exchange* exchange = record.exchange(tag);
    // A tag the record has no exchange for gives an empty explanation, which the caller can test
    // with empty(). The dereferences below depend on this check.
    if (exchange == nullptr)
        return {};
    switch (record.role(tag)) {
    case LineRole::Sent: return explainSent(*exchange);
    case LineRole::Status: return explainStatus(*exchange, line);
    case LineRole::Body: return explainBody(*exchange, line, headerEnded);
    case LineRole::Unanswered: return explainUnanswered(record, *exchange, line);
    }
    // Reached only if the role is none of the four above; the answer is then the same as for an
    // unknown tag.
    return {};
}

}  // namespace mail
