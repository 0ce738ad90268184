// Characters decoded from a stretch of one line's bytes, with the way between the two: for
// each UTF-16 unit the byte column of the line it starts at, plus one entry for the
// stretch's end. The store's decoded lines, the layout's decoded pieces and the windows
// cut around the caret are all of this one family; only the string differs (Qt's for
// what is laid out, the standard one elsewhere) and the width of a column.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

template <class Text, class Column> struct DecodedText {
    Text text;
    // Empty: one byte per unit from `begin`.
    std::vector<Column> unitColumn;
    std::size_t begin = 0;
    std::size_t end = 0;

    std::size_t units() const { return static_cast<std::size_t>(text.size()); }
    // The column a unit starts at (the end's for a unit past the text).
    std::size_t columnOfUnit(std::size_t unit) const
    {
        unit = std::min(unit, units());
        return unitColumn.empty() ? begin + unit : static_cast<std::size_t>(unitColumn[unit]);
    }
    // The first unit at or after `column` (the end's unit past the text).
    std::size_t unitOfColumn(std::size_t column) const
    {
        if (unitColumn.empty())
            return std::min(column - std::min(column, begin), units());
        const auto it = std::lower_bound(unitColumn.begin(), unitColumn.end(), column, [](Column c, std::size_t value) {
            return static_cast<std::size_t>(c) < value;
        });
        return std::min(static_cast<std::size_t>(it - unitColumn.begin()), units());
    }
};
