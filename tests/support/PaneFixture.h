// The reply pane on its own, as the window shows it: for tests of the pane's behaviour
// without a connection.
#pragma once

#include "pane/view/ReplyPane.h"
#include "pane/text/ReplyStore.h"

#include <QByteArray>
#include <QLineEdit>
#include <QList>
#include <QSize>
#include <QWidget>

// The lines as one batch, as the window hands received lines to the pane.
LineBatch batchOf(const QList<QByteArray>& lines);

// A shown pane of a fixed size (the window's by default), with a line edit after it to
// take the focus.
struct Pane {
    explicit Pane(QSize size = QSize(329, 313));
    QWidget host;
    ReplyPane* pane;
    QLineEdit* after;
};
