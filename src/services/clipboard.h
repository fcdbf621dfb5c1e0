#pragma once
#include <QString>

// Writes text to the system clipboard.
class Clipboard {
public:
    static void setText(const QString &text);
};
