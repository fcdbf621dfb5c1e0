#pragma once
#include "app/theme/app_typography.h"

#include <QString>

class QLabel;
class QWidget;

// A wrapping label of the shift screens showing `text` as written (never as markup) in `style`,
// in `color` when one is given.
QLabel *shiftTextLabel(const QString &text, const TextStyle &style, QWidget *parent, const QString &color = QString());
