// Server or user text quoted inside an explanation: decoded as the pane shows it, control
// characters written out, invalid sequences replaced, cut short. The one way any received
// or typed fragment reaches an explanation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mail {

enum class TextEncoding : std::uint8_t { Windows1251, Utf8, Koi8R };

// «text» in UTF-8. C0, DEL and C1 controls become \xNN, bidirectional controls \uNNNN, an
// invalid UTF-8 sequence U+FFFD; at most `mostCharacters` characters, then "…". Looks at no
// more than a few bytes per character shown, whatever the length of `bytes`.
std::string quoteText(std::string_view bytes, TextEncoding encoding, std::size_t mostCharacters = 60);

// The same without the guillemets.
std::string safeText(std::string_view bytes, TextEncoding encoding, std::size_t mostCharacters = 60);

}  // namespace mail
