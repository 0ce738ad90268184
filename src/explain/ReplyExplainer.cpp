#include "explain/ReplyExplainer.h"

#include "mail/CommandWords.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace mail {

namespace {

// How the quoted fragments of the explanation under way are decoded: the pane's encoding.
thread_local TextEncoding tEncoding = TextEncoding::Windows1251;

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

char upperChar(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

std::string upper(std::string_view s, std::size_t most = 64)
{
    std::string out(s.substr(0, most));
    std::transform(out.begin(), out.end(), out.begin(), upperChar);
    return out;
}

// Case-insensitive search for an ASCII phrase in (a bounded prefix of) a line.
bool mentions(std::string_view line, std::string_view phrase)
{
    line = line.substr(0, 1024);
    if (phrase.size() > line.size())
        return false;
    for (std::size_t i = 0; i + phrase.size() <= line.size(); ++i) {
        std::size_t k = 0;
        while (k < phrase.size() && upperChar(line[i + k]) == upperChar(phrase[k]))
            ++k;
        if (k == phrase.size())
            return true;
    }
    return false;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The words of a line, split at blanks: the first `keep` of them, and how many there are
// in the looked-at prefix (the caller passes the line cut to it).
struct Words {
    std::vector<std::string_view> first;
    std::size_t count = 0;
    std::string_view operator[](std::size_t i) const { return i < first.size() ? first[i] : std::string_view(); }
    std::size_t size() const { return count; }
};

Words words(std::string_view line, std::size_t keep = 4)
{
    Words out;
    out.first.reserve(keep);
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i >= n)
            break;
        const std::size_t begin = i;
        while (i < n && !isBlank(line[i]))
            ++i;
        if (out.first.size() < keep)
            out.first.push_back(line.substr(begin, i - begin));
        ++out.count;
    }
    return out;
}

// RFC 1939 status indicators and the RFC 5034 continuation.
bool isStatusLine(std::string_view line)
{
    return startsWith(line, "+OK") || startsWith(line, "-ERR") || startsWith(line, "+ ") || line == "+";
}

bool isNumber(std::string_view s)
{
    return !s.empty() && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t numberOf(std::string_view s)
{
    std::uint64_t n = 0;
    for (char c : s.substr(0, 18))
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return n;
}

// Every fragment of received or typed text goes through here.
std::string quote(std::string_view bytes, std::size_t most = 60)
{
    return quoteText(bytes, tEncoding, most);
}

// A number as received, digits only (it passed isNumber).
std::string digits(std::string_view number)
{
    return std::string(number.substr(0, 20));
}

// "не больше 1 строки", "не больше 5 строк": the genitive after a number.
std::string genitive(std::string_view number, const char* one, const char* many)
{
    const std::uint64_t n = numberOf(number);
    return digits(number) + " " + ((n % 10 == 1 && n % 100 != 11) ? one : many);
}

std::string join(std::string a, const std::string& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + " " + b;
}

Explanation fact(std::string text, std::string source, std::string anchor = {})
{
    return {std::move(text), std::move(source), std::move(anchor)};
}

// The sections of the program's POP3 reference.
std::string anchorOf(std::string_view verb)
{
    static const char* const kAnchors[] = {"APOP", "AUTH", "CAPA", "DELE", "LIST", "NOOP", "PASS", "QUIT",
                                           "RETR", "RSET", "STAT", "STLS", "TOP",  "UIDL", "USER", "UTF8"};
    for (const char* anchor : kAnchors)
        if (verb == anchor)
            return anchor;
    return "contents";
}

// The text after the status indicator and the response code.
std::string_view statusText(std::string_view line)
{
    std::size_t at = line.find_first_of(" \t");
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = line.substr(at);
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    if (startsWith(rest, "[")) {
        const std::size_t close = rest.substr(0, 256).find(']');
        if (close != std::string_view::npos) {
            rest.remove_prefix(close + 1);
            rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
        }
    }
    return rest;
}

// The response code of a status line (RFC 2449, section 8: "[" right after the status
// indicator and its blank), upper case; empty when none.
std::string responseCode(std::string_view line)
{
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank > 4 || line.substr(blank + 1, 1) != "[")
        return {};
    const std::size_t close = line.substr(0, 256).find(']', blank);
    if (close == std::string_view::npos)
        return {};
    return upper(line.substr(blank + 2, close - blank - 2), 250);
}

// Command facts ---------------------------------------------------------------------

struct CommandFacts {
    const char* verb;
    const char* what;  // what the command does, for its echo
    const char* ok;    // what +OK means
    const char* err;   // what -ERR means
    const char* source;
};

// RFC 1939 sections: 4 the AUTHORIZATION state (QUIT there too), 5 the TRANSACTION state,
// 6 the UPDATE state, 7 optional commands.
const CommandFacts kCommands[] = {
    {"USER", "имя ящика для входа; за ним нужен PASS.",
     "Имя принято; теперь нужен пароль (PASS). Многие серверы принимают любое имя, чтобы не выдавать, какие ящики "
     "есть.",
     "Имя не принято: такого ящика нет, или вход командой USER здесь запрещён (например, до STLS на незашифрованном "
     "соединении).",
     "RFC 1939, раздел 7"},
    {"PASS", "пароль к имени из USER.",
     "Пароль принят: вход выполнен, ящик открыт и закрыт для других сеансов. Сеанс в состоянии транзакции: работают "
     "STAT, LIST, RETR, DELE и другие.",
     "Вход не выполнен: неверное имя или пароль, или ящик сейчас недоступен. Можно снова набрать USER и PASS.",
     "RFC 1939, раздел 7"},
    {"APOP", "вход без передачи пароля: имя и MD5 от метки приветствия вместе с паролем.",
     "Вход выполнен: дайджест совпал, ящик открыт. Сеанс в состоянии транзакции.",
     "Вход не выполнен: неверное имя или дайджест, или сервер не поддерживает APOP.", "RFC 1939, раздел 7"},
    {"AUTH", "вход по SASL выбранным механизмом.", "Вход по SASL выполнен: ящик открыт, сеанс в состоянии транзакции.",
     "Вход по SASL не выполнен: механизм не поддерживается, данные неверны, или клиент отменил вход строкой «*».",
     "RFC 5034, раздел 4"},
    {"STLS", "включить TLS на этом соединении.",
     "Сервер готов к TLS: программа сразу начинает согласование TLS и проверяет сертификат; дальше всё идёт "
     "зашифрованным. Возможности сервера (CAPA) после этого стоит запросить снова.",
     "TLS не будет: сервер не поддерживает STLS, TLS уже включён, или команда дана не в состоянии авторизации.",
     "RFC 2595, раздел 4"},
    {"CAPA", "список возможностей сервера.",
     "Начало списка возможностей: дальше по строке на возможность, конец — строка «.».",
     "Сервер не выполнил CAPA. Это ещё не значит, что он знает только RFC 1939: TOP, UIDL, APOP, AUTH могут работать "
     "и так, их остаётся пробовать.",
     "RFC 2449, раздел 5"},
    {"STAT", "число писем и их общий размер.", "", "Ящик не открыт: STAT работает только после входа.",
     "RFC 1939, раздел 5"},
    {"LIST", "список писем с размерами (или размер одного письма).", "",
     "Нет письма с таким номером (или оно помечено для удаления), или вход ещё не выполнен.", "RFC 1939, раздел 5"},
    {"RETR", "получить письмо целиком.", "",
     "Нет письма с таким номером (или оно помечено для удаления), или вход ещё не выполнен.", "RFC 1939, раздел 5"},
    {"TOP", "заголовки письма и первые строки его текста.", "",
     "Нет письма с таким номером, неверное число строк, или сервер не поддерживает TOP.", "RFC 1939, раздел 7"},
    {"UIDL", "постоянные идентификаторы писем (или одного письма).", "",
     "Нет письма с таким номером, или сервер не поддерживает UIDL.", "RFC 1939, раздел 7"},
    {"DELE", "пометить письмо для удаления.", "",
     "Письмо не помечено: нет письма с таким номером или оно уже помечено.", "RFC 1939, раздел 5"},
    {"RSET", "снять все пометки удаления.",
     "Все пометки DELE этого сеанса сняты: после QUIT ни одно письмо не будет удалено.",
     "Сервер не выполнил RSET (вход ещё не выполнен?).", "RFC 1939, раздел 5"},
    {"NOOP", "ничего не делать (проверка связи).", "Связь жива: сервер ответил и ничего не сделал.",
     "Сервер не выполнил NOOP (вход ещё не выполнен?).", "RFC 1939, раздел 5"},
    {"QUIT", "конец сеанса.", "", "", "RFC 1939, раздел 6"},
    {"UTF8", "перейти на UTF-8 в письмах и ответах (до входа).",
     "Сервер перешёл на UTF-8: письма и его тексты могут быть в UTF-8 (в окне их лучше смотреть в кодировке UTF-8).",
     "UTF-8 не включён: сервер его не поддерживает, или команда дана после входа (UTF8 действует только в "
     "состоянии авторизации).",
     "RFC 6856, раздел 2"},
    {"LANG", "язык текстов сервера (или список языков).", "Язык текстов сервера выбран.",
     "Язык не выбран: сервер его не знает.", "RFC 6856, раздел 3"},
};

const CommandFacts* commandFacts(std::string_view verb)
{
    for (const CommandFacts& facts : kCommands)
        if (verb == facts.verb)
            return &facts;
    return nullptr;
}

// Response codes (RFC 2449, section 8) ------------------------------------------------

struct CodeFacts {
    const char* code;
    const char* text;
    const char* source;
};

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
        if (code == name || (startsWith(code, name) && code.size() > name.size() && code[name.size()] == '/'))
            if (best == nullptr || name.size() > std::string_view(best->code).size())
                best = &facts;
    }
    return best;
}

// Capabilities (RFC 2449, section 6, and the RFCs that add their own) -------------------

struct CapabilityFacts {
    const char* name;
    const char* text;
    const char* source;
    const char* anchor;
};

const CapabilityFacts kCapabilities[] = {
    {"CAPA", "Сервер понимает CAPA (Dovecot называет в списке и её саму).", "RFC 2449, раздел 5", "CAPA"},
    {"TOP", "Сервер поддерживает TOP: заголовки и начало письма.", "RFC 2449, раздел 6.1", "TOP"},
    {"USER", "Вход командами USER и PASS разрешён.", "RFC 2449, раздел 6.2", "USER"},
    {"SASL", "Вход командой AUTH; после слова SASL названы механизмы.", "RFC 2449, раздел 6.3; RFC 5034, раздел 3",
     "AUTH"},
    {"RESP-CODES", "Сервер ставит после +OK и -ERR расширенные коды ответа в квадратных скобках, например [IN-USE].",
     "RFC 2449, раздел 6.4", ""},
    {"LOGIN-DELAY", "Между входами в ящик должно пройти не меньше указанного числа секунд.", "RFC 2449, раздел 6.5",
     ""},
    {"PIPELINING", "Можно посылать несколько команд, не дожидаясь ответов: ответы придут по порядку.",
     "RFC 2449, раздел 6.6", ""},
    {"EXPIRE", "Сколько дней сервер хранит письмо после того, как его забрали.", "RFC 2449, раздел 6.7", ""},
    {"UIDL", "Сервер поддерживает UIDL: постоянные идентификаторы писем.", "RFC 2449, раздел 6.8", "UIDL"},
    {"IMPLEMENTATION", "Название и версия программы сервера, для людей; на работу не влияет.", "RFC 2449, раздел 6.9",
     ""},
    {"STLS", "На этом соединении можно включить шифрование командой STLS.", "RFC 2595, раздел 4", "STLS"},
    {"AUTH-RESP-CODE", "При неудачном входе сервер даёт код [AUTH] (или [SYS/...] при причине на своей стороне).",
     "RFC 3206, раздел 6", ""},
    {"UTF8", "Сервер поддерживает команду UTF8: письма и его тексты в UTF-8.", "RFC 6856, раздел 2", "UTF8"},
    {"LANG", "Сервер поддерживает команду LANG: тексты ответов на других языках.", "RFC 6856, раздел 3", ""},
    // Not in any RFC, but sent by real servers.
    {"APOP",
     "Такой возможности RFC 2449 не знает (раздел 6): поддержку APOP показывает метка <...> в приветствии. "
     "Сервер назвал её сам.",
     "RFC 2449, раздел 6; RFC 1939, раздел 7", "APOP"},
    {"STARTTLS", "Так команда называется в IMAP и SMTP; в POP3 шифрование включает STLS — её и надо пробовать.",
     "RFC 2595, раздел 4", "STLS"},
    {"AUTH",
     "Не стандартная строка: механизмы SASL по стандарту называет строка SASL; эту дают старые серверы для "
     "старых клиентов.",
     "RFC 5034, раздел 3", "AUTH"},
};

struct MechanismFacts {
    const char* name;
    const char* text;
};

// SASL mechanisms (the IANA registry; each with the RFC that defines it).
const MechanismFacts kMechanisms[] = {
    {"PLAIN", "PLAIN — имя и пароль одной строкой в base64 (RFC 4616); без TLS пароль виден в сети"},
    {"LOGIN",
     "LOGIN — имя и пароль по отдельным запросам, в base64; не стандарт (только черновик), но распространён; без "
     "TLS пароль виден в сети"},
    {"CRAM-MD5", "CRAM-MD5 — MD5-дайджест с паролем в ответ на запрос (RFC 2195); пароль не передаётся"},
    {"CRAM-SHA1", "CRAM-SHA1 — как CRAM-MD5, с SHA-1; не стандарт"},
    {"CRAM-SHA256", "CRAM-SHA256 — как CRAM-MD5, с SHA-256; не стандарт"},
    {"DIGEST-MD5", "DIGEST-MD5 — дайджест с паролем; устарел (RFC 6331)"},
    {"XOAUTH2", "XOAUTH2 — маркер OAuth 2.0 вместо пароля (Google, Microsoft); не стандарт"},
    {"OAUTHBEARER", "OAUTHBEARER — маркер OAuth 2.0 вместо пароля (RFC 7628)"},
    {"EXTERNAL", "EXTERNAL — вход по тому, что уже известно о соединении, например сертификату клиента (RFC 4422)"},
    {"GSSAPI", "GSSAPI — вход по Kerberos (RFC 4752)"},
    {"GS2-KRB5", "GS2-KRB5 — вход по Kerberos через GS2 (RFC 5801)"},
    {"KERBEROS_V4", "KERBEROS_V4 — Kerberos 4; устарел, из SASL убран (RFC 4422); его называет пример в RFC 2449"},
    {"NTLM", "NTLM — вход Windows (Microsoft); не стандарт, слабый"},
    {"OTP", "OTP — одноразовые пароли (RFC 2444)"},
    {"SKEY", "SKEY — одноразовые пароли S/KEY; устарел, заменён OTP"},
    {"ANONYMOUS", "ANONYMOUS — анонимный вход (RFC 4505)"},
};

std::string mechanismText(std::string_view name)
{
    const std::string key = upper(name);
    for (const MechanismFacts& facts : kMechanisms)
        if (key == facts.name)
            return facts.text;
    // RFC 5802, RFC 7677: SCRAM-<hash>, and -PLUS binds it to the TLS channel.
    if (startsWith(key, "SCRAM-") && name.size() <= 40) {
        const bool plus = key.size() > 5 && key.substr(key.size() - 5) == "-PLUS";
        return key + " — вход по дайджесту без передачи пароля, с проверкой сервера (RFC 5802)"
            + (plus ? "; -PLUS ещё и привязан к этому соединению TLS" : "");
    }
    return quote(name, 40) + " — механизм, программе неизвестный";
}

std::string commandQuote(const Exchange& exchange)
{
    return quote(exchange.shown);
}

// What an exchange was, for a sentence: its command as typed, or the greeting.
std::string named(const Exchange& exchange)
{
    return exchange.kind == ExchangeKind::Greeting ? std::string("приветствие") : commandQuote(exchange);
}

// The argument of a command as typed ("RETR 3" -> "3"), quoted only when it is no number.
std::string argument(const Exchange& exchange, std::size_t index = 1)
{
    const Words parts = words(std::string_view(exchange.shown).substr(0, 256), index + 1);
    const std::string_view word = parts[index];
    return isNumber(word) ? digits(word) : quote(word, 20);
}

std::string octets(std::string_view number)
{
    return digits(number) + " байт (октетов)";
}

// What the server's own words say beyond the status, for refusals people often meet.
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

// A status line ----------------------------------------------------------------------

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
    if (std::string_view(facts->code) != code)
        out.text = "[" + safeText(code, TextEncoding::Windows1251, 40) + "] — разновидность " + out.text;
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

Explanation explainGreeting(const Exchange& exchange, std::string_view line)
{
    Explanation out;
    if (startsWith(line, "-ERR")) {
        out = fact("Сервер отказал сразу при подключении: сеанса не будет, соединение закроется. RFC 1939 знает "
                   "только приветствие +OK, так что -ERR здесь — вне RFC 1939.",
                   "вне RFC 1939 (раздел 4: приветствие +OK)", "states");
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
    const std::string_view head = line.substr(0, 1024);
    const std::size_t open = head.find('<');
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
    const Words parts = words(statusText(line), 2);
    const std::string& verb = exchange.verb;
    if (verb == "STAT" && parts.size() >= 2 && isNumber(parts[0]) && isNumber(parts[1]))
        return "Писем в ящике: " + digits(parts[0]) + ", их общий размер: " + octets(parts[1])
            + ". Письма, помеченные DELE, не считаются.";
    if (verb == "STAT")
        return "Здесь должны стоять число писем и их общий размер: сервер отступил от RFC 1939.";
    if (verb == "LIST" && !exchange.multiLine && parts.size() >= 2 && isNumber(parts[0]) && isNumber(parts[1]))
        return "Письмо " + digits(parts[0]) + " есть, его размер: " + octets(parts[1]) + ".";
    if (verb == "LIST" && exchange.multiLine)
        return "Начало списка писем: дальше по строке «номер размер» на письмо, конец — строка «.».";
    if (verb == "UIDL" && !exchange.multiLine && parts.size() >= 2 && isNumber(parts[0]))
        return "Постоянный идентификатор письма " + digits(parts[0]) + " — " + quote(parts[1])
            + ": он не меняется между сеансами, в отличие от номера.";
    if (verb == "UIDL" && exchange.multiLine)
        return "Начало списка идентификаторов: дальше по строке «номер идентификатор» на письмо, конец — строка «.».";
    if (verb == "RETR") {
        std::string out = "Письмо " + argument(exchange)
            + " идёт дальше целиком, как оно хранится на сервере: заголовки, пустая строка, текст, в конце строка "
              "«.».";
        if (parts.size() >= 1 && isNumber(parts[0]))
            out += " Размер письма: " + octets(parts[0]) + ".";
        return out;
    }
    if (verb == "TOP") {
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

Explanation explainContinuation(const Exchange& exchange, std::string_view line, std::size_t fullSize)
{
    Explanation out = fact("Запрос продолжения SASL: сервер ждёт от клиента следующую строку — ответ в base64 (или "
                           "«*», чтобы отменить вход). Следующая набранная строка уйдёт как этот ответ и в окне будет "
                           "скрыта звёздочками.",
                           "RFC 5034, раздел 4", "AUTH");
    std::string_view data = line.size() > 2 ? line.substr(2) : std::string_view();
    while (!data.empty() && isBlank(data.back()))
        data.remove_suffix(1);
    std::string decoded;
    if (data.empty()) {
        out.text += " Данных в запросе нет";
        if (exchange.mechanism == "PLAIN")
            out.text += ": для PLAIN ответ — base64 от «\\0имя\\0пароль»";
        out.text += ".";
    } else if (fullSize > line.size()) {
        // Only a prefix is looked at: decode its first whole groups.
        const std::string_view head = data.substr(0, 256);
        out.text += " Данные запроса длиной " + std::to_string(fullSize - 2) + " байт";
        if (decodeBase64(head.substr(0, head.size() / 4 * 4), decoded))
            out.text += "; начало похоже на base64, раскодированное: " + quote(decoded) + ".";
        else
            out.text += "; начало — не base64: сервер отступил от RFC 5034.";
    } else if (decodeBase64(data, decoded)) {
        out.text += " Данные запроса в base64, раскодированные: " + quote(decoded) + ".";
    } else {
        out.text += " Данные запроса — не base64: сервер отступил от RFC 5034.";
    }
    if (!exchange.mechanism.empty())
        out.text += " Механизм: " + mechanismText(exchange.mechanism) + ".";
    return out;
}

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

Explanation explainStatus(const Exchange& exchange, std::string_view line, std::size_t fullSize)
{
    if (exchange.kind == ExchangeKind::Greeting)
        return explainGreeting(exchange, line);
    if (startsWith(line, "+ ") || line == "+")
        return explainContinuation(exchange, line, fullSize);

    const bool positive = startsWith(line, "+OK");
    const Explanation code = codeExplanation(line, &exchange);
    // A known code says more than the command's usual reasons: it leads, and they go.
    const bool codeLeads = !positive && !code.empty() && codeFacts(responseCode(line)) != nullptr;
    Explanation out;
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
        if (positive)
            text = join(positiveDetail(exchange, line), text);
        if (text.empty())
            text = positive ? "Команда выполнена." : "Команда не выполнена.";
        const char* source = facts->source;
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
        const std::string hint = advice(line);
        if (!hint.empty())
            out.text = hint + " " + out.text;
        const std::string_view said = statusText(line);
        if (!said.empty())
            out.text += " Пояснение сервера: " + quote(said) + ".";
    }
    if (!positive && !startsWith(line, "-ERR"))
        out.text = "Здесь ждали +OK или -ERR, а пришло иное: сервер отступил от протокола. " + out.text;
    return out;
}

// A line of a CAPA reply -------------------------------------------------------------

// The mechanisms named from word `from` on: the first few with what they are, then their
// number. `cut`: the line goes on past what was looked at.
std::string mechanismList(const Words& parts, std::size_t from, bool cut)
{
    constexpr std::size_t kNamed = 4;
    std::string list;
    const std::size_t shown = std::min(parts.first.size(), from + kNamed);
    for (std::size_t i = from; i < shown; ++i)
        list += (i > from ? "; " : "") + mechanismText(parts[i]);
    if (parts.size() > shown || cut)
        list += (cut ? "; и ещё не меньше " : "; и ещё ") + std::to_string(parts.size() - shown);
    return list;
}

Explanation capabilityExplanation(std::string_view line, bool cut, const Exchange* exchange)
{
    const Words parts = words(line, 8);
    if (parts.size() == 0)
        return fact("Пустая строка в списке возможностей: сервер отступил от RFC 2449.", "RFC 2449, раздел 5", "CAPA");
    const std::string name = upper(parts[0]);
    const bool afterLogIn = exchange != nullptr && exchange->afterLogIn;
    for (const CapabilityFacts& facts : kCapabilities) {
        if (name != facts.name)
            continue;
        Explanation out =
            fact(std::string("Возможность сервера ") + facts.name + ". " + facts.text, facts.source, facts.anchor);
        const bool user = parts.size() >= 3 && upper(parts[2]) == "USER";
        if (name == "SASL" || name == "AUTH") {
            out.text +=
                parts.size() < 2 ? " Механизмы не названы." : " Механизмы: " + mechanismList(parts, 1, cut) + ".";
        } else if (name == "LOGIN-DELAY" && parts.size() >= 2) {
            out.text += isNumber(parts[1]) ? " Пауза: не меньше " + digits(parts[1]) + " с."
                                           : " Пауза: " + quote(parts[1], 30) + " — не число секунд.";
            if (!user)
                out.text += " Для всех пользователей.";
            else if (afterLogIn)
                out.text += " USER: это пауза для этого пользователя.";
            else
                out.text += " USER: до входа это наибольшая пауза среди всех пользователей; свою сервер назовёт в "
                            "CAPA после входа.";
        } else if (name == "EXPIRE" && parts.size() >= 2) {
            const std::string value = upper(parts[1]);
            if (value == "NEVER")
                out.text += " NEVER: сам сервер писем не удаляет.";
            else if (isNumber(parts[1]) && numberOf(parts[1]) == 0)
                out.text += " 0: забранное письмо сервер может удалить, даже если клиент не дал DELE.";
            else if (isNumber(parts[1]))
                out.text += " Забранное письмо хранится не меньше " + genitive(parts[1], "дня", "дней")
                    + "; с какого момента считать, RFC оставляет серверу.";
            else
                out.text += " Здесь " + quote(parts[1], 30) + " — ни число дней, ни NEVER.";
            if (user)
                out.text += afterLogIn ? " USER: это срок для этого пользователя."
                                       : " USER: до входа это наименьший срок среди всех пользователей.";
        } else if (name == "UTF8") {
            out.text += parts.size() >= 2 && upper(parts[1]) == "USER"
                ? " USER: имена и пароли тоже могут быть в UTF-8."
                : " Без аргумента USER имена и пароли в UTF-8 сервер не обещает.";
        } else if (name == "IMPLEMENTATION" && parts.size() >= 2) {
            const std::size_t from = static_cast<std::size_t>(parts[1].data() - line.data());
            out.text += " Здесь: " + quote(line.substr(from)) + ".";
        }
        return out;
    }
    if (!name.empty() && name[0] == 'X')
        return fact("Возможность " + quote(parts[0], 40)
                        + " — частное расширение этого сервера: имена на X в стандарт не входят.",
                    "RFC 2449, раздел 9", "CAPA");
    return fact("Возможность " + quote(parts[0], 40) + " программе неизвестна.", "RFC 2449, раздел 5", "CAPA");
}

// A line of a multi-line reply -------------------------------------------------------

Explanation explainMessageLine(const Exchange& exchange, std::string_view line, bool headerEnded)
{
    const char* source = exchange.verb == "TOP" ? "RFC 1939, раздел 7" : "RFC 1939, раздел 5";
    const std::string anchor = exchange.verb;
    const std::string whose = "письма " + argument(exchange);
    if (!headerEnded) {
        if (line.empty())
            return fact("Пустая строка: здесь кончаются заголовки " + whose + ", дальше его текст.",
                        "RFC 5322, раздел 2.1");
        if (isBlank(line.front()))
            return fact("Продолжение предыдущего поля заголовка " + whose
                            + " (длинное поле перенесено на новую строку).",
                        "RFC 5322, раздел 2.2.3");
        const std::size_t colon = line.substr(0, 1000).find(':');
        if (colon != std::string_view::npos && colon > 0)
            return fact("Поле заголовка " + whose + ": " + quote(line.substr(0, colon), 40)
                            + ". Заголовки кончаются первой пустой строкой.",
                        "RFC 5322, раздел 2.2");
    }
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

Explanation explainBody(const Exchange& exchange, std::string_view line, bool cut, bool headerEnded)
{
    const std::string& verb = exchange.verb;
    if (line == "." && !cut)
        return fact("Конец многострочного ответа на " + commandQuote(exchange)
                        + ": строка из одной точки. В сам ответ она не входит.",
                    "RFC 1939, раздел 3", anchorOf(verb));
    // Only what the command needs is split into words.
    if (verb == "RETR" || verb == "TOP")
        return explainMessageLine(exchange, line, headerEnded);
    if (verb == "CAPA")
        return capabilityExplanation(line, cut, &exchange);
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
    return fact("Строка многострочного ответа на " + commandQuote(exchange) + ", но не того вида, что задаёт RFC.",
                "RFC 1939, раздел 3", anchorOf(verb));
}

Explanation explainSent(const Exchange& exchange)
{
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
    if (const CommandFacts* facts = commandFacts(exchange.verb))
        return fact(text + " — " + facts->what, exchange.verb == "QUIT" ? "RFC 1939, разделы 4 и 6" : facts->source,
                    anchorOf(exchange.verb));
    if (exchange.verb.empty())
        return fact(text + " — пустая строка, не команда.", "RFC 1939, раздел 3", "contents");
    return fact(text + ". Такой команды программа не знает.", "RFC 1939, раздел 3", "contents");
}

Explanation explainUnanswered(const ExchangeRecord& record, const Exchange& entry, std::string_view line)
{
    const Exchange* awaited = record.exchange(entry.awaited);
    const Exchange* ended = record.exchange(entry.ended);
    std::string text = "Эта строка не отвечает ни на одну команду.";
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
    while (end > 0 && (static_cast<unsigned char>(out.text[end]) & 0xC0) == 0x80)
        --end;
    out.text.resize(end);
    out.text += "…";
}

}  // namespace

Explanation explainResponseCode(std::string_view line)
{
    return codeExplanation(line.substr(0, kLookedAt), nullptr);
}

Explanation explainCapability(std::string_view line)
{
    return capabilityExplanation(line.substr(0, kLookedAt), line.size() > kLookedAt, nullptr);
}

Explanation explainMechanism(std::string_view name)
{
    return fact("Механизм входа SASL: " + mechanismText(name.substr(0, kLookedAt)) + ".", "RFC 5034, раздел 3", "AUTH");
}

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
    if (text.size() % 4 != 0)
        return false;
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            // Only at the end, at most two.
            if (i + 2 < text.size() || (i + 1 < text.size() && text[i + 1] != '='))
                return false;
            ++padding;
            bits <<= 6;
        } else {
            const int v = value(text[i]);
            if (v < 0)
                return false;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
        }
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    out.resize(out.size() - padding);
    return true;
}

Explanation explainLine(const ExchangeRecord& record, ExchangeTag tag, std::string_view line, bool headerEnded,
                        TextEncoding encoding, std::size_t wholeSize)
{
    const Exchange* exchange = record.exchange(tag);
    if (exchange == nullptr)
        return {};
    struct Encoding {
        TextEncoding outer = tEncoding;
        ~Encoding() { tEncoding = outer; }
    } restore;
    tEncoding = encoding;
    const std::size_t fullSize = std::max(line.size(), wholeSize);
    const bool cut = fullSize > kLookedAt || fullSize > line.size();
    line = line.substr(0, kLookedAt);
    Explanation out;
    switch (record.role(tag)) {
    case LineRole::Sent: out = explainSent(*exchange); break;
    case LineRole::Status: out = explainStatus(*exchange, line, fullSize); break;
    case LineRole::Body: out = explainBody(*exchange, line, cut, headerEnded); break;
    case LineRole::Unanswered: out = explainUnanswered(record, *exchange, line); break;
    }
    if (cut)
        out.text += " Строка длиной " + std::to_string(fullSize) + " байт: разобрано только её начало.";
    bound(out);
    return out;
}

}  // namespace mail
