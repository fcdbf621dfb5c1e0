#pragma once
class QWidget;

// Lays `column` out in the middle of `page`, vertically centred, inside a frameless scroll area
// so a short window still reaches every field. `page` must not have a layout yet.
void installCenteredColumn(QWidget *page, QWidget *column);
