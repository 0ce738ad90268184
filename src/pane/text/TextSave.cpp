/*
 * Writes the store's lines to disk one by one, passing over sent and program lines, and reports
 * the first failure as the system's message.
 */
#include "pane/text/TextSave.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool saveText(const ReplyStore& store, const std::string& path, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = true;
    int failure = 0;
    const std::size_t lineCount = store.lineCount();
    for (std::size_t i = 0; i < lineCount && ok; ++i) {
        const LineKind kind = store.lineKind(i);
        if (kind == LineKind::Sent || kind == LineKind::Program)
            continue;
        const std::string_view line = store.lineBytes(i);
        // The store's last line gets no break, so text without a final line break is saved without
        // one.
        if (!line.empty() && std::fwrite(line.data(), 1, line.size(), file) != line.size())
            ok = false;
        else if (i + 1 < lineCount && std::fwrite("\r\n", 1, 2, file) != 2)
            ok = false;
        if (!ok)
            failure = errno;
    }
    // Closing flushes what is still buffered, so a full disk may show only here; an earlier write
    // failure keeps its own error.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    // A failed write may leave errno at zero, which would read as success, so EIO stands in.
    if (!ok)
        error = std::strerror(failure != 0 ? failure : EIO);
    return ok;
}
