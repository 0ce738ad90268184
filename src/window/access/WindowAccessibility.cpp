#include "window/access/WindowAccessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStatusBar>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace windowAccessibility {

namespace {

constexpr const char* kFullStatus = "pop3client_fullStatus";

// The object that stands for a status announcement on the accessibility bus: a
// notification inside the status bar, which desktop screen readers speak when it shows.
class StatusAnnouncement : public QObject {
public:
    explicit StatusAnnouncement(QStatusBar* bar) : QObject(bar) { setObjectName(QStringLiteral("statusAnnouncement")); }
    QStatusBar* bar() const { return static_cast<QStatusBar*>(parent()); }
    QString text;  // what it says when it shows
};

QString fullStatus(const QStatusBar* bar)
{
    return bar->property(kFullStatus).toString();
}

StatusAnnouncement* announcementOf(const QStatusBar* bar)
{
    // Not a Q_OBJECT class, so found by its C++ type.
    for (QObject* child : bar->children())
        if (auto* announcement = dynamic_cast<StatusAnnouncement*>(child))
            return announcement;
    return nullptr;
}

class AnnouncementAccessible : public QAccessibleInterface {
public:
    explicit AnnouncementAccessible(StatusAnnouncement* announcement) : announcement_(announcement) {}

    bool isValid() const override { return !announcement_.isNull(); }
    QObject* object() const override { return announcement_; }
    QWindow* window() const override
    {
        QAccessibleInterface* p = parent();
        return p != nullptr ? p->window() : nullptr;
    }
    QAccessibleInterface* parent() const override
    {
        return isValid() ? QAccessible::queryAccessibleInterface(announcement_->bar()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return isValid() && t == QAccessible::Name ? announcement_->text : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QStatusBar* bar = announcement_->bar();
        return QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid() || !announcement_->bar()->isVisible())
            s.invisible = true;
        return s;
    }

private:
    QPointer<StatusAnnouncement> announcement_;
};

// The status line: a status bar whose text is the whole status, with the announcement as
// its last child.
class StatusBarAccessible : public QAccessibleWidget {
public:
    explicit StatusBarAccessible(QStatusBar* bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString full = fullStatus(bar());
            return full.isEmpty() ? bar()->currentMessage() : full;
        }
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return QAccessibleWidget::childCount() + (announcement() ? 1 : 0); }
    QAccessibleInterface* child(int index) const override
    {
        const int own = QAccessibleWidget::childCount();
        if (index == own && announcement() != nullptr)
            return QAccessible::queryAccessibleInterface(announcement());
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (child != nullptr && announcement() != nullptr && child->object() == announcement())
            return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }

private:
    QStatusBar* bar() const { return static_cast<QStatusBar*>(widget()); }
    StatusAnnouncement* announcement() const { return announcementOf(bar()); }
};

// The main window is a plain widget, which Qt reports as a filler: it is the program's
// frame, named with its caption.
class FrameAccessible : public QAccessibleWidget {
public:
    explicit FrameAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

    // While a popup of its own holds the focus (an explanation), the popup is the active
    // window. Qt tells of the frame's state when the popup takes the X input focus, after
    // the focus has moved into the popup: as active, a screen reader would take it for a
    // move back to the frame and speak the frame's name over the popup's text.
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const QWidget* popup = QApplication::activePopupWidget();
        const QWidget* focus = QApplication::focusWidget();
        if (popup != nullptr && focus != nullptr && popup->window() != widget()->window()
            && (popup == focus || popup->isAncestorOf(focus)))
            s.active = false;
        return s;
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (object == nullptr)
        return nullptr;
    if (auto* announcement = dynamic_cast<StatusAnnouncement*>(object))
        return new AnnouncementAccessible(announcement);
    if (className == QLatin1String("QStatusBar") && object->isWidgetType())
        return new StatusBarAccessible(static_cast<QStatusBar*>(object));
    if (className == QLatin1String("TFormMain") && object->isWidgetType())
        return new FrameAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// Qt asks the factory installed last first; the widgets' own one comes with the
// application object, so this one goes in after it.
void installFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

// Qt keeps the first interface it made for an object: one made before the factory was in
// place is dropped, to be made again by it.
template <class Wanted> void remake(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (iface != nullptr && dynamic_cast<Wanted*>(iface) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

template <class T> T* named(QWidget* window, const char* name)
{
    return window->findChild<T*>(QString::fromLatin1(name));
}

void label(QWidget* window, const char* labelName, const char* boxName)
{
    auto* l = named<QLabel>(window, labelName);
    auto* box = named<QWidget>(window, boxName);
    if (l == nullptr || box == nullptr)
        return;
    l->setBuddy(box);
    box->setAccessibleName(l->text().trimmed());
}

constexpr const char* kDesignColour = "pop3client_designColour";

// A label's own colour stays while it reads well on the window (at least 4.5:1); on a
// palette where it does not (a dark desktop), the palette's text colour takes its place,
// and failing that black or white.
class ReadableLabels : public QObject {
public:
    using QObject::QObject;

    static void apply(QLabel* label)
    {
        const QColor design = label->property(kDesignColour).value<QColor>();
        const QColor background = label->parentWidget() != nullptr
            ? label->parentWidget()->palette().color(QPalette::Window)
            : label->palette().color(QPalette::Window);
        QColor chosen = design;
        if (contrastRatio(design, background) < kReadable) {
            chosen = QApplication::palette(label).color(QPalette::WindowText);
            if (contrastRatio(chosen, background) < kReadable)
                chosen = contrastRatio(Qt::black, background) >= contrastRatio(Qt::white, background)
                    ? QColor(Qt::black)
                    : QColor(Qt::white);
        }
        if (label->palette().color(QPalette::WindowText) == chosen)
            return;
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, chosen);
        label->setPalette(palette);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) && !busy_) {
            busy_ = true;
            apply(static_cast<QLabel*>(watched));
            busy_ = false;
        }
        return false;
    }

private:
    bool busy_ = false;
};

void keepReadable(QLabel* label)
{
    static ReadableLabels* keeper = nullptr;
    if (keeper == nullptr)
        keeper = new ReadableLabels(QApplication::instance());
    label->setProperty(kDesignColour, label->palette().color(QPalette::WindowText));
    label->installEventFilter(keeper);
    ReadableLabels::apply(label);
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void describe(QWidget* window)
{
    installFactory();
    remake<FrameAccessible>(window);
    label(window, "Label3", "ComboHost");
    label(window, "Label1", "ComboUser");
    label(window, "Label2", "ComboPass");
    label(window, "Label4", "edtPort");
    label(window, "Label5", "edtCommand");
    label(window, "Label6", "lBoxREsults");
    for (const char* name : {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6"})
        if (auto* l = named<QLabel>(window, name))
            keepReadable(l);
    if (auto* help = named<QWidget>(window, "MemoInput"))
        help->setAccessibleName(QStringLiteral("Справка"));
    // The area that scrolls the controls when the window is smaller than they need takes
    // no focus: it was a Tab stop with nothing to say.
    for (QScrollArea* area : window->findChildren<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly))
        area->setFocusPolicy(Qt::NoFocus);
    if (auto* bar = named<QStatusBar>(window, "StatusBar1")) {
        if (announcementOf(bar) == nullptr)
            new StatusAnnouncement(bar);
        remake<StatusBarAccessible>(bar);
    }
}

void announceStatus(QStatusBar* statusBar, const QString& fullText)
{
    if (statusBar == nullptr)
        return;
    statusBar->setProperty(kFullStatus, fullText);
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent named(statusBar, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    announce(statusBar, fullText);
}

void announce(QStatusBar* statusBar, const QString& text)
{
    StatusAnnouncement* announcement = statusBar != nullptr ? announcementOf(statusBar) : nullptr;
    if (announcement == nullptr)
        return;
    announcement->text = text;
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent shown(announcement, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

QString announcedStatus(const QStatusBar* statusBar)
{
    return fullStatus(statusBar);
}

}  // namespace windowAccessibility
