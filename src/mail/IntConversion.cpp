/*
 * Turns text into a signed 32-bit integer in one pass: blanks, sign, base prefix, digits. Both
 * number branches check the range digit by digit, and each rejection goes through one throwing
 * helper.
 */
#include "mail/IntConversion.h"

#include "net/Errors.h"

namespace mail {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

[[noreturn]] void fail(const std::string& text)
{
    throw EConvertError("'" + text + "' is not a valid integer value");
}

}  // namespace

std::int32_t strToInt(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Catches empty text, a lone sign and a prefix without digits, such as "0x".
    if (i == text.size())
        fail(text);

    if (hex) {
        std::uint32_t value = 0;
        for (; i < text.size(); ++i) {
            const int digit = hexDigit(text[i]);
            // Tested before the shift, which would push out the top four bits: "$FFFFFFFF" passes
            // with its eighth digit, and a ninth fails.
            if (digit < 0 || value > 0x0FFFFFFFu)
                fail(text);
            value = (value << 4) | static_cast<std::uint32_t>(digit);
        }
        // Unsigned negation wraps, so "-$1" becomes 0xFFFFFFFF, which is -1.
        if (negative)
            value = 0u - value;
        return static_cast<std::int32_t>(value);
    }

    std::uint64_t value = 0;
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            fail(text);
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the next multiplication by ten cannot overflow 64 bits.
        if (value > limit)
            fail(text);
    }
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value)) : static_cast<std::int32_t>(value);
}

}  // namespace mail
