/*
 * Builds a column of product mark, scrolling view entries and rotation controls. The widgets are
 * created once; _render() then sets whatever depends on the inputs, from the column's width to the
 * icons, so switching between wide and narrow reuses them. Clicks go out through the callbacks in
 * _inputs and change nothing here: a new view or rotation state shows after the next setInputs().
 * The entries paint themselves from the values that _render() pushes into them.
 */
#include "ui/widgets/sidebar.h"

#include "ui/app_theme.h"
#include "ui/icon_font.h"
#include "ui/wallpaper_page.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/divider.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velvane {

// One view entry: icon, and in the wide form the label and (favourites only) the count.
class SidebarEntry : public QAbstractButton
{
public:
    SidebarEntry(const LibraryDestination& destination, QWidget* parent)
        : QAbstractButton(parent), _destination(destination)
    {
        // section() with index 1 drops everything up to the first dot, so "a.b" would give
        // "sidebar.b".
        setObjectName(QStringLiteral("sidebar.") + toString(destination.view).section(QLatin1Char('.'), 1));
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the entry but a click does not focus it, so the focus highlight does not
        // linger on an entry that was clicked.
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(destination.label);
        setText(destination.label);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(44);
    }

    // Stores what paintEvent() needs and mirrors it in the "current" and "count" properties.
    // Without a count the invalid QVariant removes that property. The tooltip is set only in the
    // narrow form, where the label is not painted.
    void set(bool current, bool compact, std::optional<int> count)
    {
        _current = current;
        _compact = compact;
        _count = count;
        setToolTip(compact ? _destination.label : QString());
        setProperty("current", current);
        setProperty("count", count ? QVariant(*count) : QVariant());
        update();
    }

    bool isCurrent() const { return _current; }
    std::optional<int> count() const { return _count; }

    QSize sizeHint() const override { return {_compact ? 48 : 180, 44}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppTheme& theme = AppTheme::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Takes 2 off the top and bottom, so the 44-high entry has a 40-high highlight and
        // neighbouring ones do not touch.
        const QRectF box = QRectF(rect()).adjusted(0.5, 2, -0.5, -2);
        // The current entry keeps its own background under the pointer; the fainter hover fill is
        // for the others.
        if (_current) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme.currentEntryBackground());
            painter.drawRoundedRect(box, 8, 8);
        } else if (underMouse() || hasFocus()) {
            QColor hover = theme.onSurface();
            hover.setAlphaF(0.06f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(hover);
            painter.drawRoundedRect(box, 8, 8);
        }
        const QColor iconColor = _current ? theme.primary() : theme.onSurfaceVariant();
        const int iconSide = 20;
        // Centred in the narrow form: an entry 47 wide puts the 20-wide icon at 13.
        const int iconLeft = _compact ? (width() - iconSide) / 2 : 14;
        IconFont::paint(painter, QRect(iconLeft, (height() - iconSide) / 2, iconSide, iconSide),
                        _destination.icon, iconColor);
        if (_compact)
            return;
        // The count is laid out first and the label gets what remains. In an entry 180 wide with a
        // count 10 wide, right goes from 166 to 148. The label starts at 46 and has 102 before it
        // is elided.
        int right = width() - 14;
        if (_count) {
            painter.setFont(AppTheme::font(11));
            painter.setPen(theme.onSurfaceVariant());
            const QString text = QString::number(*_count);
            const int w = painter.fontMetrics().horizontalAdvance(text);
            painter.drawText(QRect(right - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight, text);
            right -= w + 8;
        }
        painter.setFont(AppTheme::font(13, _current ? QFont::Bold : QFont::Normal));
        painter.setPen(_current ? theme.onSurface() : theme.onSurfaceVariant());
        const int left = iconLeft + iconSide + 12;
        // Keeps the width from going negative when the entry is too narrow for icon and count.
        const QRect labelRect(left, 0, qMax(0, right - left), height());
        painter.drawText(
            labelRect, Qt::AlignVCenter | Qt::AlignLeft,
            painter.fontMetrics().elidedText(_destination.label, Qt::ElideRight, labelRect.width()));
    }

    // paintEvent() reads underMouse(), so the entry has to be repainted when the pointer comes in.
    void enterEvent(QEnterEvent* event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    // Likewise on leaving, or the hover fill could stay until something else repaints the entry.
    void leaveEvent(QEvent* event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    LibraryDestination _destination;
    bool _current = false;
    bool _compact = false;
    std::optional<int> _count;
};

namespace {

// The product mark: a 36 x 36 rounded square in the primary colour with the application glyph.
class ProductMark : public QLabel
{
public:
    explicit ProductMark(QWidget* parent) : QLabel(parent) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppTheme& theme = AppTheme::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.primary());
        painter.drawRoundedRect(QRectF(rect()), 9, 9);
        // The 22-wide glyph with 7 on either side fills the 36-wide square.
        IconFont::paint(painter, QRect(7, 7, 22, 22), QStringLiteral("wallpaper"), theme.onPrimary());
    }
};

} // namespace

// Creates the widgets and wires the clicks. _toggle is made without icon or tooltip because
// _render() sets both to suit the rotation state. _footer has no parent until it is added to the
// root layout, which then owns it.
WallpaperSidebar::WallpaperSidebar(QWidget* parent)
    : QWidget(parent), _markRow(new QWidget(this)), _mark(new ProductMark(_markRow)),
      _productName(new QLabel(QStringLiteral("Velvane"), _markRow)), _status(new QLabel(this)),
      _toggle(makeIconButton(QStringLiteral("sidebar.rotationToggle"), {}, {}, true, this)),
      _next(makeIconButton(QStringLiteral("sidebar.next"), {}, {}, true, this)),
      _caption(new QLabel(QStringLiteral("WALLPAPER COLLECTION"), this)), _footer(new QVBoxLayout)
{
    setObjectName(QStringLiteral("sidebar"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 20, 13, 16);
    root->setSpacing(0);

    // Mark and product name.
    auto* markLayout = new QHBoxLayout(_markRow);
    markLayout->setContentsMargins(6, 0, 0, 0);
    markLayout->setSpacing(10);
    markLayout->addWidget(_mark);
    _productName->setObjectName(QStringLiteral("sidebar.productName"));
    _productName->setFont(AppTheme::font(20, QFont::ExtraBold));
    markLayout->addWidget(_productName, 1);
    root->addWidget(_markRow);
    root->addSpacing(22);

    // Entries in three groups, scrolling when the height does not suffice.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sidebar.entries"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    list->setAutoFillBackground(false);
    // Neither the viewport nor the list fills its background, so the surface colour painted by the
    // sidebar shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(2);
    for (const LibraryDestination& destination : libraryDestinations()) {
        // Opens a new group before these two views, so the grouping depends on the order in which
        // libraryDestinations() returns them.
        if (destination.view == LibraryView::favorites || destination.view == LibraryView::settings) {
            listLayout->addSpacing(6);
            listLayout->addWidget(new Divider(Qt::Horizontal, list));
            listLayout->addSpacing(6);
        }
        auto* entry = new SidebarEntry(destination, list);
        // Copied for the handler, since `destination` lasts only for this pass of the loop. The
        // handler reads _inputs at the click, so callbacks replaced by setInputs() work without
        // connecting again.
        const LibraryView view = destination.view;
        connect(entry, &QAbstractButton::clicked, this, [this, view] {
            if (_inputs.onChangeView)
                _inputs.onChangeView(view);
        });
        _entries.insert(view, entry);
        listLayout->addWidget(entry);
    }
    // Takes up the spare height so the entries stay together at the top.
    listLayout->addStretch(1);
    scroll->setWidget(list);
    // Repeated because setWidget() turns the list's background filling on.
    list->setAutoFillBackground(false);
    root->addWidget(scroll, 1);

    // Footer: status, the two buttons, the caption.
    _status->setObjectName(QStringLiteral("sidebar.rotationStatus"));
    _status->setFont(AppTheme::font(12));
    _status->setProperty("tone", QStringLiteral("variant"));
    _footer->setSpacing(10);
    _footer->setContentsMargins(6, 12, 0, 0);
    _footer->addWidget(_status);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(_toggle);
    buttons->addWidget(_next);
    buttons->addStretch(1);
    // Must stay the second item of the footer: _render() fetches this row by index 1 and casts it.
    _footer->addLayout(buttons);
    _caption->setObjectName(QStringLiteral("sidebar.caption"));
    _caption->setFont(AppTheme::font(9));
    _caption->setProperty("tone", QStringLiteral("variant"));
    _footer->addWidget(_caption);
    root->addLayout(_footer);

    _next->setIcon(materialIcon(QStringLiteral("skip_next")));
    _next->setToolTip(QStringLiteral("下一张本地壁纸"));
    _next->setAccessibleName(QStringLiteral("下一张本地壁纸"));
    connect(_toggle, &QToolButton::clicked, this, [this] {
        if (_inputs.onToggleRotation)
            _inputs.onToggleRotation();
    });
    connect(_next, &QToolButton::clicked, this, [this] {
        if (_inputs.onNext)
            _inputs.onNext();
    });
    // Gives the sidebar its width, texts and icons from the default inputs, before setInputs() is
    // first called.
    _render();
}

WallpaperSidebar::~WallpaperSidebar() = default;

// Replaces the inputs as a whole, so a callback left empty in the new set is switched off and not
// carried over from the old one.
void WallpaperSidebar::setInputs(Inputs inputs)
{
    _inputs = std::move(inputs);
    _render();
}

void WallpaperSidebar::_render()
{
    const bool compact = _inputs.compact;
    const WallpaperState& state = _inputs.state;
    setFixedWidth(compact ? narrowWidth : wideWidth);
    _productName->setVisible(!compact);
    // The narrow column is 72 wide with 12 + 13 of margin: 5 more centres the 36-wide mark.
    _markRow->layout()->setContentsMargins(compact ? 5 : 6, 0, 0, 0);

    // Counted anew from the library at each render, so there is no stored total to keep in step.
    int favorites = 0;
    for (const Wallpaper& w : state.library())
        favorites += w.favorite() ? 1 : 0;
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        // Only the favourites entry in the wide form gets a count. Zero is still a count and is
        // painted as 0, while nullopt paints nothing.
        const bool showCount = it.key() == LibraryView::favorites && !compact;
        it.value()->set(it.key() == state.view(), compact,
                        showCount ? std::optional<int>(favorites) : std::nullopt);
    }

    const bool rotating = state.settings().rotationEnabled();
    QString status = rotating ? QStringLiteral("自动轮换中") : QStringLiteral("自动轮换已暂停");
    // The time is added only while rotating and when a next change is known, in local time, as in
    // "自动轮换中 · 下次更换 14:30".
    if (rotating && state.nextChange().isValid())
        status += QStringLiteral(" · 下次更换 ") +
                  state.nextChange().toLocalTime().toString(QStringLiteral("HH:mm"));
    _status->setText(status);
    _status->setVisible(!compact);
    _caption->setVisible(!compact);
    const QString toggleText = rotating ? QStringLiteral("暂停轮换") : QStringLiteral("开启轮换");
    _toggle->setIcon(materialIcon(rotating ? QStringLiteral("pause") : QStringLiteral("play_arrow")));
    _toggle->setToolTip(toggleText);
    _toggle->setAccessibleName(toggleText);
    // Without a handler the next button is greyed out. The toggle stays enabled, and its click
    // does nothing when it has no handler.
    _next->setEnabled(static_cast<bool>(_inputs.onNext));
    _footer->setContentsMargins(compact ? 0 : 6, 12, 0, 0);
    _footer->setSpacing(compact ? 8 : 10);
    // The narrow form stacks the two buttons.
    auto* buttons = static_cast<QHBoxLayout*>(_footer->itemAt(1)->layout());
    buttons->setDirection(compact ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // The empty alignment in the wide form undoes the centring that an earlier narrow render may
    // have set.
    buttons->setAlignment(_toggle, compact ? Qt::AlignHCenter : Qt::Alignment());
    buttons->setAlignment(_next, compact ? Qt::AlignHCenter : Qt::Alignment());
}

void WallpaperSidebar::paintEvent(QPaintEvent*)
{
    const AppTheme& theme = AppTheme::current();
    QPainter painter(this);
    painter.fillRect(rect(), theme.surface());
    // The dividing line takes the last pixel column, inside the right margin, which is one wider
    // than the left.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), theme.divider());
}

} // namespace velvane
