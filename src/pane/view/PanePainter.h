// Painting a text pane: the rows in view from the top one down, each laid-out stretch of a
// line drawn at once, with the selection, the selected line breaks and the caret.
#pragma once

#include "pane/layout/RowLayout.h"

#include <QPalette>
#include <QRect>

class QPainter;

struct PaintState {
    TextPos top;
    TextPos anchor;
    TextPos caret;
    bool caretAtRowEnd = false;  // see CaretMoves::Caret
    bool drawCaret = false;
    QRect dirty;
    qreal width = 0;
    qreal height = 0;
    qreal marginX = 0;
    qreal marginY = 0;
    qreal spaceWidth = 0;  // what a selected line break shows as
    QPalette palette;
};

void paintRows(QPainter& painter, const ReplyStore& store, RowLayout& rows, const PaintState& state);
