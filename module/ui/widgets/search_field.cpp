/*
 * Combines an icon, a label, a line edit and a button into one framed field. Label, placeholder
 * and the frame's "focused" property are all worked out in _floatLabel() from the input's focus
 * and text, so text changes and focus events both lead there. Submitting passes on the text as it
 * stands, even when it is empty.
 */
#include "ui/widgets/search_field.h"

#include "ui/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/icon_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace velvane {

namespace {
const QString labelText = QStringLiteral("搜索壁纸");
const QString hintText = QStringLiteral("风景、海岸、城市…");

// Style sheet rules that select on a dynamic property are not evaluated again when the property
// changes. Taking the style off and putting it on again makes the new value count.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}
} // namespace

SearchField::SearchField(QWidget* parent)
    : QFrame(parent), _label(new QLabel(labelText, this)), _input(new QLineEdit(this)),
      _button(makeIconButton(QStringLiteral("page.searchButton"), QStringLiteral("arrow_forward"),
                             QStringLiteral("搜索"), false, this))
{
    setObjectName(QStringLiteral("page.searchBox"));
    setProperty("surface", QStringLiteral("field"));
    setFixedHeight(toolbarHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(AppTheme::textFieldPadding, 0, 3, 0);
    layout->setSpacing(10);
    layout->addWidget(new IconLabel(QStringLiteral("search"), IconTone::standard, AppTheme::iconSize, this));

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    _label->setObjectName(QStringLiteral("page.searchLabel"));
    _label->setTextFormat(Qt::PlainText);
    _label->setFont(AppTheme::font(11));
    _label->setProperty("tone", QStringLiteral("variant"));
    // Matches the idle and empty state the field starts in, so _floatLabel() need not run here.
    _label->hide();
    column->addWidget(_label);
    _input->setObjectName(QStringLiteral("page.search"));
    _input->setProperty("embedded", true);
    _input->setMaxLength(100);
    _input->setPlaceholderText(labelText);
    _input->setAccessibleName(labelText);
    _input->installEventFilter(this);
    column->addWidget(_input, 1);
    layout->addLayout(column, 1);
    layout->addWidget(_button);

    connect(_input, &QLineEdit::textChanged, this, [this] { _floatLabel(); });
    connect(_input, &QLineEdit::returnPressed, this, [this] { emit submitted(_input->text()); });
    connect(_button, &QToolButton::clicked, this, [this] { emit submitted(_input->text()); });
}

QString SearchField::text() const
{
    return _input->text();
}

void SearchField::clear()
{
    _input->clear();
}

void SearchField::setButtonEnabled(bool enabled)
{
    _button->setEnabled(enabled);
}

// Watches the input's focus without subclassing it. Qt moves the focus before sending these
// events, so hasFocus() already gives the new state. The event is then passed on and not consumed.
bool SearchField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _input && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        _floatLabel();
    return QFrame::eventFilter(watched, event);
}

void SearchField::_floatLabel()
{
    // Idle and empty: the label is the placeholder. Focused or filled: the label floats above the
    // text and the placeholder gives the hint.
    const bool focused = _input->hasFocus();
    // Clearing the text while focused keeps the label up. Leaving a filled field keeps it up too,
    // but returns it to the "variant" tone.
    const bool floating = focused || !_input->text().isEmpty();
    _label->setVisible(floating);
    _label->setProperty("tone", focused ? QStringLiteral("primary") : QStringLiteral("variant"));
    repolish(_label);
    _input->setPlaceholderText(floating ? hintText : labelText);
    // Restyles the whole frame only when the focus changes, not at each keystroke. Before the
    // first focus the property is unset and reads as false.
    if (property("focused").toBool() != focused) {
        setProperty("focused", focused);
        repolish(this);
    }
}

} // namespace velvane
