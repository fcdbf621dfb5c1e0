/*
 * Cuts an overlong text back from inside the field's own change signal.
 */
#include "shared/widgets/plain_text_limit.h"

#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextCursor>

void limitPlainTextLength(QPlainTextEdit *field, int maxLength) {
    // Connected first, so every later listener sees the text already cut.
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, maxLength] {
        QString text = field->toPlainText();
        if (text.size() <= maxLength) return;
        text.truncate(maxLength);
        {
            const QSignalBlocker block(field);
            field->setPlainText(text);
            field->moveCursor(QTextCursor::End);
        }
        // The blocker is gone by now, so listeners hear of the cut text; this handler runs again
        // and stops at the size check.
        emit field->textChanged();
    });
}
