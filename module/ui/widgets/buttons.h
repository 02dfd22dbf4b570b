#pragma once

#include "ui/icon_font.h"

#include <QString>

class QPushButton;
class QToolButton;
class QWidget;

namespace velvane {

// The looks of a push button in the theme's style sheet.
enum class ButtonLook {
    outlined,
    filled,
    text,
};

// A push button in one of the theme's looks, with the pointing-hand cursor; `icon` (a glyph name,
// optional) is drawn in the look's icon tone.
QPushButton* makeButton(ButtonLook look, const QString& objectName, const QString& text = {},
                        const QString& icon = {}, QWidget* parent = nullptr);
// Gives a button made elsewhere (a subclass) the same look, cursor and icon as makeButton.
void setUpButton(QPushButton* button, ButtonLook look, const QString& objectName, const QString& icon = {});
// Puts the glyph before the button's label, with the same gap to the label on every button.
void setButtonIcon(QPushButton* button, const QString& glyph, IconTone tone);

// A round icon button (outlined or plain) whose tooltip is also its accessible name.
QToolButton* makeIconButton(const QString& objectName, const QString& icon, const QString& tip,
                            bool outlined = false, QWidget* parent = nullptr);

} // namespace velvane
