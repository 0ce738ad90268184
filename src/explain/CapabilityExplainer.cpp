/*
 * Turns a CAPA line, a SASL mechanism name or a "+ " continuation request into a Russian
 * explanation. Two constant tables hold the fixed texts; capabilityExplanation finds the row for
 * the first word and then adds sentences built from the line's arguments. Mechanism names, whether
 * they come from a SASL or AUTH line or from the exchange itself, are all described through
 * mechanismText. explainContinuation decodes the server's data with decodeBase64 to show it in
 * readable form. Beyond the tables there is no shared state.
 */
#include "explain/CapabilityExplainer.h"

#include "explain/ExplainText.h"

#include <algorithm>
#include <cstdint>

namespace mail::explain {

namespace {

// Capabilities (RFC 2449, section 6, and the RFCs that add their own) -------------------

struct CapabilityFacts {
    // Must be in upper case: it is compared exactly with the upper-cased first word of the line,
    // so a lower-case entry would not match.
    const char* name;
    const char* text;
    const char* source;
    // An empty string, not null, where the row names no section of the reference.
    const char* anchor;
};

// Names are compared whole and none repeats, so the order of rows does not affect the result.
// SASL, AUTH, LOGIN-DELAY, EXPIRE, UTF8 and IMPLEMENTATION are also spelled out in
// capabilityExplanation, which adds their arguments; a name changed here has to change there too.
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

// The text starts with the mechanism's own name because mechanismText returns it alone, without
// putting the name in front. Names are in upper case for the same exact comparison as above.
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

// The mechanisms named from word `from` on: the first few with what they are, then their
// number. `cut`: the line goes on past what was looked at.
std::string mechanismList(const Words& parts, std::size_t from, bool cut)
{
    // The caller must keep at least `from` + 4 words when it splits the line, since those are read
    // by index below. capabilityExplanation keeps 8 and starts at 1, so the highest index read is
    // 4.
    constexpr std::size_t kNamed = 4;
    std::string list;
    const std::size_t shown = std::min(parts.first.size(), from + kNamed);
    for (std::size_t i = from; i < shown; ++i)
        list += (i > from ? "; " : "") + mechanismText(parts[i]);
    // With "SASL" and six mechanisms there are 7 words and `shown` is 5: four mechanisms are
    // described and the remaining 2 are counted. For a cut line the count covers just the part
    // that was looked at, hence the wording "at least".
    if (parts.size() > shown || cut)
        list += (cut ? "; и ещё не меньше " : "; и ещё ") + std::to_string(parts.size() - shown);
    return list;
}

}  // namespace

// Known names are looked up without regard to case, then the SCRAM family is recognised by its
// prefix, so a new hash needs no row of its own. Anything else is quoted, shortened to 40, and
// called unknown.
std::string mechanismText(std::string_view name)
{
    const std::string key = upper(name);
    for (const MechanismFacts& facts : kMechanisms)
        if (key == facts.name)
            return facts.text;
    // RFC 5802, RFC 7677: SCRAM-<hash>, and -PLUS binds it to the TLS channel.
    if (startsWith(key, "SCRAM-") && name.size() <= 40) {
        // The subtraction cannot wrap: the prefix "SCRAM-" alone is already 6 characters.
        // "SCRAM-SHA-256-PLUS" passes this test, "SCRAM-SHA-256" does not.
        const bool plus = key.size() > 5 && key.substr(key.size() - 5) == "-PLUS";
        return key + " — вход по дайджесту без передачи пароля, с проверкой сервера (RFC 5802)"
            + (plus ? "; -PLUS ещё и привязан к этому соединению TLS" : "");
    }
    return quote(name, 40) + " — механизм, программе неизвестный";
}

// `exchange` may be null; the line is then explained as if it came before log-in. The first
// matching row returns, so the X test and the unknown case at the end see just the names that the
// table lacks.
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
        // In LOGIN-DELAY and EXPIRE the word USER follows the value, as in "LOGIN-DELAY 900 USER",
        // so it is the third word. UTF8 has it as the second and tests it separately below.
        const bool user = parts.size() >= 3 && upper(parts[2]) == "USER";
        if (name == "SASL" || name == "AUTH") {
            out.text +=
                parts.size() < 2 ? " Механизмы не названы." : " Механизмы: " + mechanismList(parts, 1, cut) + ".";
        } else if (name == "LOGIN-DELAY" && parts.size() >= 2) {
            // A value that is not a number is quoted as it came, so that a server's odd reply
            // still shows in the explanation.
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
            // NEVER and zero are settled before the general number, because "0" is a number too
            // and would otherwise be described as a storage time of 0 days. isNumber has to come
            // before numberOf, which subtracts '0' from each character it reads without checking
            // it.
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
            // The words are views into `line`, so the pointer difference is the offset of the
            // second word. In "IMPLEMENTATION My Server 2" it is 15, and the quote keeps all of
            // "My Server 2" with its inner spaces, not just one word.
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

// `line` may be just the beginning of what arrived; a `fullSize` above its length marks that case,
// and then the data is described from its prefix. A short or complete line is decoded as a whole.
Explanation explainContinuation(const Exchange& exchange, std::string_view line, std::size_t fullSize)
{
    Explanation out = fact("Запрос продолжения SASL: сервер ждёт от клиента следующую строку — ответ в base64 (или "
                           "«*», чтобы отменить вход). Следующая набранная строка уйдёт как этот ответ и в окне будет "
                           "скрыта звёздочками.",
                           "RFC 5034, раздел 4", "AUTH");
    // Skips the "+ " in front. A bare "+" has nothing after it and gives empty data, as does "+ "
    // alone.
    std::string_view data = line.size() > 2 ? line.substr(2) : std::string_view();
    // Blanks at the end would spoil the length check in decodeBase64, which wants a multiple of
    // four.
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
        // The size comes from the whole line less the two bytes of "+ ", not from the prefix at
        // hand.
        out.text += " Данные запроса длиной " + std::to_string(fullSize - 2) + " байт";
        // Integer division drops an unfinished group: 255 characters become 252. Without it a good
        // prefix would fail the length check and be reported as not base64. At most 256 characters
        // are decoded, which gives 192 bytes.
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

// Strict decoding: no line breaks or blanks, and padding is required. Empty text succeeds with an
// empty result. After a false return `out` may hold the groups decoded before the bad character,
// so callers should use it just on success.
bool decodeBase64(std::string_view text, std::string& out)
{
    // Gives the six-bit value of a character, or -1 outside the alphabet. "=" is also -1 here,
    // which is why the loop handles it first.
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
            // Padding adds six zero bits, so the group still fills 24 bits and the real bytes stay
            // in their places.
            bits <<= 6;
        } else {
            const int v = value(text[i]);
            if (v < 0)
                return false;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
        }
        // Four characters make 24 bits and so three bytes. "TWE=" gives the values 19, 22, 4 and a
        // zero for the padding, that is "M", "a" and a zero byte, which the resize after the loop
        // removes.
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // One byte goes for each "=". There are at most two, and a padded text has yielded at least
    // three bytes, so the size cannot go below zero.
    out.resize(out.size() - padding);
    return true;
}

}  // namespace mail::explain
