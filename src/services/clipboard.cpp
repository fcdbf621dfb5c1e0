/*
 * Forwards text to Qt's clipboard, doing nothing when there is none.
 */
#include "services/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

void Clipboard::setText(const QString &text) {
    if (auto *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}
