// What a line means: the text a person reads, the RFC section that says so, and the
// section of the program's POP3 reference to open.
#pragma once

#include "explain/QuotedText.h"
#include "mail/ExchangeRecord.h"

#include <string>

namespace mail {

struct Explanation {
    std::string text;    // UTF-8, one or more sentences
    std::string source;  // "RFC 1939, раздел 5"
    std::string anchor;  // the section of the program's POP3 reference, empty when none fits
    bool empty() const { return text.empty(); }
};

}  // namespace mail
