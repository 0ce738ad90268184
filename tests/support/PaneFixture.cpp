/*
 * Sets up a host window with the pane above a line edit, and packs test lines into a batch. The
 * constructor returns only after the window is exposed, then asks for focus on the pane.
 */
#include "support/PaneFixture.h"

#include <QTest>
#include <QVBoxLayout>

LineBatch batchOf(const QList<QByteArray>& lines)
{
    LineBatch batch;
    for (const QByteArray& line : lines)
        batch.add(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    return batch;
}

Pane::Pane(QSize size)
{
    // The extra 30 pixels leave room for the line edit.
    host.resize(size.width(), size.height() + 30);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    pane = new ReplyPane;
    pane->setObjectName(QStringLiteral("lBoxREsults"));
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pane->setFixedSize(size);
    after = new QLineEdit;
    after->setObjectName(QStringLiteral("after"));
    // Adding the widgets makes them children of host, which deletes them.
    layout->addWidget(pane);
    layout->addWidget(after);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host))
        qFatal("the pane was never shown");
    pane->setFocus();
}
