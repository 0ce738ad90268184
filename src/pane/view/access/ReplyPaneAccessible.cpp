/*
 * Answers Qt's accessibility calls for a text pane, both questions and edits. Incoming offsets are
 * raised to at least 0 and turned into line and column by the announcer's AccessibleOffsets;
 * outgoing ones are held to the range of int. Questions about a character, word, sentence, row or
 * line meet in boundaryRange(), and textOf() fetches the text, up to a fixed length. Edits first
 * select their range and then delete it or type over it, inside the pane's runGuarded(). install()
 * registers the factory through which Qt makes the interface.
 */
#include "pane/view/access/ReplyPaneAccessible.h"

#include "pane/layout/TextStops.h"
#include "pane/text/TextOffsets.h"

#include <QAbstractScrollArea>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>

namespace {

// How far either side of an offset a character, word or sentence is looked for.
constexpr std::size_t kCharRadius = 64;
// A word or sentence that reaches past its window ends at the window's edge, which bounds the work
// on a very long line.
constexpr std::size_t kWordRadius = 1024;
constexpr std::size_t kSentenceRadius = 4096;

// Qt's interface counts in int, so places beyond INT_MAX are reported as INT_MAX instead of
// wrapping to a negative number.
int toInt(std::uint64_t offset)
{
    return static_cast<int>(std::min<std::uint64_t>(offset, INT_MAX));
}

// Cast directly, -1 would become the largest 64-bit number and mean the end of the text; here it
// means the start.
std::uint64_t fromInt(int offset)
{
    return static_cast<std::uint64_t>(std::max(0, offset));
}

// Qt offers the factory an object's class name and then those of its base classes; nullptr leaves
// the object to other factories. PaneTextAccess is no QObject, hence the dynamic_cast across from
// the widget. Qt owns the interface returned.
QAccessibleInterface* createFor(const QString& className, QObject* object)
{
    if (className == QLatin1String("ReplyPane"))
        if (auto* widget = qobject_cast<QAbstractScrollArea*>(object))
            if (auto* pane = dynamic_cast<PaneTextAccess*>(widget))
                return new ReplyPaneAccessible(widget, pane);
    return nullptr;
}

}  // namespace

ReplyPaneAccessible::ReplyPaneAccessible(QAbstractScrollArea* widget, PaneTextAccess* pane)
    : QAccessibleWidget(widget, QAccessible::EditableText), pane_(pane)
{
    // When caretMoved() is what causes the interface to be made, this records the current caret as
    // announced, so that call then finds nothing new and sends no event.
    pane->announcer().interfaceMade(pane->caret(), pane->anchor());
}

void ReplyPaneAccessible::install()
{
    // The initialiser of a static runs once, so later calls register nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(createFor);
        return true;
    }();
    Q_UNUSED(installed);
}

// The cast holds because the constructor accepts only a QAbstractScrollArea. Rectangles and points
// of PaneTextAccess are in the viewport's coordinates, so mapping to the screen has to start here,
// not at the widget.
QWidget* ReplyPaneAccessible::viewport() const
{
    return static_cast<QAbstractScrollArea*>(widget())->viewport();
}

QAccessible::Role ReplyPaneAccessible::role() const
{
    return QAccessible::EditableText;
}

QAccessible::State ReplyPaneAccessible::state() const
{
    // Starts from the widget's own state, so that flags such as focused or disabled are kept.
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.multiLine = true;
    s.selectableText = true;
    s.focusable = true;
    return s;
}

QString ReplyPaneAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return currentValue().toString();
    return QAccessibleWidget::text(t);
}

// Each base sits at its own address within the object, and Qt casts the void pointer straight to
// the interface it asked for. The static_cast must therefore pick that base; a plain "this" would
// point at the wrong one.
void* ReplyPaneAccessible::interface_cast(QAccessible::InterfaceType t)
{
    switch (t) {
    case QAccessible::TextInterface: return static_cast<QAccessibleTextInterface*>(this);
    case QAccessible::EditableTextInterface: return static_cast<QAccessibleEditableTextInterface*>(this);
    case QAccessible::ValueInterface: return static_cast<QAccessibleValueInterface*>(this);
    default: return QAccessibleWidget::interface_cast(t);
    }
}

// Text ----------------------------------------------------------------------------------

void ReplyPaneAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    // There is one selection, index 0. For another index, or with nothing selected, both offsets
    // stay 0.
    if (selectionIndex != 0 || selectionCount() == 0)
        return;
    AccessibleOffsets& offsets = this->offsets();
    // The caret is before the anchor after selecting backwards, while the start reported must not
    // be after the end.
    const TextPos begin = std::min(pane()->anchor(), pane()->caret());
    const TextPos end = std::max(pane()->anchor(), pane()->caret());
    *startOffset = toInt(offsets.offsetOf(begin));
    *endOffset = toInt(offsets.offsetOf(end));
}

int ReplyPaneAccessible::selectionCount() const
{
    // A selection of nothing but a blank line's blank is none, as counted here.
    if (pane()->caret() == pane()->anchor())
        return 0;
    AccessibleOffsets& offsets = this->offsets();
    return offsets.offsetOf(pane()->caret()) != offsets.offsetOf(pane()->anchor()) ? 1 : 0;
}

// The pane holds a single selection, so adding one replaces what was selected.
void ReplyPaneAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

// The selection collapses onto the caret, which stays where it is.
void ReplyPaneAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        pane()->setSelection(pane()->caret(), pane()->caret());
}

void ReplyPaneAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    AccessibleOffsets& offsets = this->offsets();
    // The start becomes the anchor and the end the caret, so offsets given in reverse select
    // backwards.
    pane()->setSelection(offsets.positionOf(fromInt(startOffset)), offsets.positionOf(fromInt(endOffset)));
}

int ReplyPaneAccessible::cursorPosition() const
{
    return toInt(offsets().offsetOf(pane()->caret()));
}

void ReplyPaneAccessible::setCursorPosition(int position)
{
    const TextPos at = offsets().positionOf(fromInt(position));
    pane()->setSelection(at, at);
}

// May return less than was asked for: at most kServedUnits (1048576) units from the start. The
// offsets that callers report are still those of the full range.
QString ReplyPaneAccessible::textOf(std::uint64_t start, std::uint64_t end) const
{
    if (end <= start)
        return {};
    return offsets().text(start, std::min(end, start + kServedUnits));
}

QString ReplyPaneAccessible::text(int startOffset, int endOffset) const
{
    const std::uint64_t total = offsets().total();
    // A negative end means the end of the text. The start is then held to the end, so text(5, 3)
    // becomes the empty range at 3.
    const std::uint64_t end = endOffset < 0 ? total : std::min(fromInt(endOffset), total);
    return textOf(std::min(fromInt(startOffset), end), end);
}

int ReplyPaneAccessible::characterCount() const
{
    return toInt(offsets().total());
}

std::pair<std::uint64_t, std::uint64_t> ReplyPaneAccessible::boundaryRange(std::uint64_t offset,
                                                                           QAccessible::TextBoundaryType boundary) const
{
    AccessibleOffsets& offsets = this->offsets();
    const std::uint64_t total = offsets.total();
    offset = std::min(offset, total);
    const TextPos at = offsets.positionOf(offset);
    const std::uint64_t lineStart = offsets.lineStart(at.line);
    // The offset of the line's break, or of the text's end on the last line; the break is not part
    // of the line.
    const std::uint64_t lineEnd = lineStart + offsets.lineUnits(at.line);
    // A line that reads empty has no word or sentence in it, only its break.
    const bool readsEmpty = offsets.readsEmpty(at.line);
    // Runs find on the text around the place only, and shifts its answer from window to text
    // offsets. With the line at 100 and the window starting 20 units into it, a find of 4 to 9
    // becomes 124 to 129.
    auto inWindow = [&](std::size_t radius, auto find) -> std::pair<std::uint64_t, std::uint64_t> {
        if (readsEmpty)
            return {lineStart, lineStart};
        TextOffsets& own = offsets.paneOffsets();
        const LineWindow w = own.window(at.line, at.column, radius);
        // The pane's own units can be added to lineStart here because a line that reads empty has
        // already returned.
        const std::uint64_t first = lineStart + own.unitsBefore(at.line, w.begin);
        const auto [from, to] = find(QStringView(w.text), static_cast<qsizetype>(w.unitOfColumn(at.column)));
        return {first + static_cast<std::uint64_t>(from), first + static_cast<std::uint64_t>(to)};
    };
    switch (boundary) {
    case QAccessible::CharBoundary:
        // The line break is a character of its own.
        if (offset == lineEnd)
            return {offset, std::min(offset + 1, total)};
        // The end is looked for from the start found, not from the offset, so an offset inside a
        // cluster still gives the whole cluster.
        return inWindow(kCharRadius, [](QStringView text, qsizetype unit) {
            const qsizetype start = textstops::clusterStart(text, unit);
            return std::pair{start, textstops::nextCluster(text, start)};
        });
    case QAccessible::WordBoundary:
        return inWindow(kWordRadius, [](QStringView text, qsizetype unit) { return textstops::wordAt(text, unit); });
    case QAccessible::SentenceBoundary:
        return inWindow(kSentenceRadius, [](QStringView text, qsizetype unit) {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, text);
            finder.setPosition(unit);
            // On a boundary the sentence starts right here; stepping back from it would give the
            // sentence before.
            qsizetype start = finder.isAtBoundary() ? unit : finder.toPreviousBoundary();
            // The search backwards moved the finder, so it is set back before looking forwards.
            finder.setPosition(unit);
            qsizetype end = finder.toNextBoundary();
            // The finder returns -1 when it has no further boundary; the window's start or end is
            // used then.
            return std::pair{std::max<qsizetype>(0, start), end < 0 ? text.size() : end};
        });
    case QAccessible::LineBoundary: {
        // A row as shown: what a screen reader reads when the user moves up or down.
        const TextPos rowStart = pane()->rowStart(at);
        const TextPos rowEnd = pane()->rowEnd(at);
        // Going back through offsetOf() makes the row of a blank line an empty range, as its two
        // ends have the same offset.
        return {offsets.offsetOf(rowStart), offsets.offsetOf(rowEnd)};
    }
    case QAccessible::ParagraphBoundary: return {lineStart, lineEnd};
    case QAccessible::NoBoundary: return {0, total};
    }
    return {offset, offset};
}

QString ReplyPaneAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                          int* endOffset) const
{
    const auto [start, end] = boundaryRange(fromInt(offset), boundaryType);
    *startOffset = toInt(start);
    *endOffset = toInt(end);
    return textOf(start, end);
}

QString ReplyPaneAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                              int* endOffset) const
{
    const auto here = boundaryRange(fromInt(offset), boundaryType);
    // Nothing comes before the first stretch, and subtracting 1 from an unsigned 0 would wrap.
    if (here.first == 0) {
        *startOffset = *endOffset = 0;
        return {};
    }
    // Takes the stretch that holds the unit just before this one. By paragraph in "ab\ncd", offset
    // 4 has the range 3 to 5; offset 2 is the break and belongs to the first line, which gives 0
    // to 2. The end is cut at here.first, so that the two stretches never overlap.
    const auto [start, end] = boundaryRange(here.first - 1, boundaryType);
    *startOffset = toInt(start);
    *endOffset = toInt(std::min(end, here.first));
    return textOf(start, std::min(end, here.first));
}

QString ReplyPaneAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                             int* endOffset) const
{
    const std::uint64_t total = offsets().total();
    const auto here = boundaryRange(fromInt(offset), boundaryType);
    // A stretch that ends before a line break (a row, a word at the line's end, an empty
    // line) is followed by the next line, not by the break.
    std::uint64_t next = here.second;
    // By paragraph in "ab\ncd", offset 0 gives 0 to 2, and so does offset 2, so the step to 3
    // reaches "cd". By character the break has a range of its own and is not skipped.
    if (next < total && boundaryRange(next, boundaryType) == here)
        ++next;
    if (next >= total) {
        *startOffset = *endOffset = toInt(total);
        return {};
    }
    const auto [start, end] = boundaryRange(next, boundaryType);
    *startOffset = toInt(start);
    *endOffset = toInt(end);
    return textOf(start, end);
}

QRect ReplyPaneAccessible::characterRect(int offset) const
{
    AccessibleOffsets& offsets = this->offsets();
    const auto [start, end] = boundaryRange(fromInt(offset), QAccessible::CharBoundary);
    QRectF rect = pane()->cursorRect(offsets.positionOf(start));
    const QRectF after = pane()->cursorRect(offsets.positionOf(end));
    // The width runs to the next place if that is further right on the same row. At a line's end,
    // or where the next place is on another row or to the left, there is no such width and an
    // average character's is used.
    if (qFuzzyCompare(after.top(), rect.top()) && after.left() > rect.left())
        rect.setRight(after.left());
    else
        rect.setWidth(widget()->fontMetrics().averageCharWidth());
    return QRect(viewport()->mapToGlobal(rect.topLeft().toPoint()), rect.size().toSize());
}

int ReplyPaneAccessible::offsetAtPoint(const QPoint& point) const
{
    // The point comes in screen coordinates. Outside the viewport, on a scroll bar for instance,
    // there is no text and the answer is -1.
    const QPoint local = viewport()->mapFromGlobal(point);
    if (!viewport()->rect().contains(local))
        return -1;
    return toInt(offsets().offsetOf(pane()->positionAt(local)));
}

// This replaces the user's selection, and the caret ends up at endIndex.
void ReplyPaneAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // Shown by selecting it, which scrolls it into view: the pane has no way to show a
    // place other than the caret's.
    setSelection(0, startIndex, endIndex);
}

QString ReplyPaneAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // One run per line: our own lines have their colour, the server's the text colour.
    AccessibleOffsets& offsets = this->offsets();
    const TextPos at = offsets.positionOf(fromInt(offset));
    // The run leaves out the line's break, and for a line that reads empty it has no length.
    const std::uint64_t start = offsets.lineStart(at.line);
    *startOffset = toInt(start);
    *endOffset = toInt(start + offsets.lineUnits(at.line));
    const QColor colour = pane()->lineColour(at.line);
    return QStringLiteral("fg-color:%1,%2,%3;").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

// Editable text -------------------------------------------------------------------------

void ReplyPaneAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, QString());
}

// An empty range puts the caret at the offset without selecting anything, so the text replaces
// nothing.
void ReplyPaneAccessible::insertText(int offset, const QString& text)
{
    replaceText(offset, offset, text);
}

void ReplyPaneAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    PaneTextAccess* p = pane();
    p->runGuarded([&] {
        AccessibleOffsets& offsets = this->offsets();
        // Both offsets are turned into places before the text changes, since the edit shifts the
        // offsets after it. The selection then tells the pane what to delete or type over.
        p->setSelection(offsets.positionOf(fromInt(startOffset)), offsets.positionOf(fromInt(endOffset)));
        if (text.isEmpty())
            p->deleteSelection();
        else
            p->insertTyped(text);
    });
}

// Value ---------------------------------------------------------------------------------

QVariant ReplyPaneAccessible::currentValue() const
{
    // Holds only the first kServedUnits units of a longer text.
    return textOf(0, offsets().total());
}

void ReplyPaneAccessible::setCurrentValue(const QVariant& value)
{
    PaneTextAccess* p = pane();
    p->runGuarded([&] {
        // Selects the whole text, including what lies beyond the part currentValue() returns, so
        // the new value replaces everything.
        p->selectAll();
        const QString text = value.toString();
        if (text.isEmpty())
            p->deleteSelection();
        else
            p->insertTyped(text);
    });
}

// Text has no range or step, so this and the two below return an invalid QVariant.
QVariant ReplyPaneAccessible::maximumValue() const
{
    return {};
}

QVariant ReplyPaneAccessible::minimumValue() const
{
    return {};
}

QVariant ReplyPaneAccessible::minimumStepSize() const
{
    return {};
}
