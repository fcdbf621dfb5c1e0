#pragma once
#include <QLabel>
#include <QTextDocument>

namespace testsupport {

// True when the label shows its text as typed: markup in it is shown, not rendered.
inline bool showsAsTyped(const QLabel *label) {
    return label && (label->textFormat() == Qt::PlainText ||
                     (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text())));
}

}  // namespace testsupport
