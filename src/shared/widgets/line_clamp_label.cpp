/*
 * Breaks a text into lines with QTextLayout, cuts the last allowed one with an ellipsis and shows
 * the result in a label. The label repeats this when its text, width or font changes, and sets its
 * minimum height to the lines it then draws.
 */
#include "shared/widgets/line_clamp_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

QString elideToLines(const QString &text, const QFont &font, int width, int maxLines) {
    if (width <= 0 || maxLines <= 0) return text;
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // The last allowed line takes all the text that is left, so the ellipsis appears only if
        // that does not fit. With maxLines 2, the second line is the whole rest, elided.
        if (lines.size() + 1 == maxLines) {
            const QString rest = text.mid(line.textStart());
            lines << metrics.elidedText(rest.simplified(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

LineClampLabel::LineClampLabel(int maxLines, QWidget *parent) : QLabel(parent), maxLines_(qMax(1, maxLines)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void LineClampLabel::setFullText(const QString &text) {
    // An empty text goes on even when unchanged, so a label that starts empty still gets the
    // height of one line.
    if (text == fullText_ && !text.isEmpty()) return;
    fullText_ = text;
    setToolTip(text);
    refresh();
    updateGeometry();
}

// The height is that of the lines drawn at the width the label has (set in refresh()).
QSize LineClampLabel::sizeHint() const {
    const QFontMetrics fm(font());
    // A long text asks for at most 480 px of width, as it can wrap.
    return {qMin(fm.horizontalAdvance(fullText_) + 2, 480), qMax(minimumHeight(), fm.lineSpacing())};
}

QSize LineClampLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("…")) + 2, fm.lineSpacing()};
}

void LineClampLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    refresh();
}

void LineClampLabel::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) refresh();
}

void LineClampLabel::refresh() {
    const int width = contentsRect().width();
    const QString shown = width > 0 ? elideToLines(fullText_, font(), width, maxLines_) : fullText_;
    // Text and height are set only when they differ: both can bring a new layout and a resize,
    // which lands here again.
    if (QLabel::text() != shown) QLabel::setText(shown);
    // The lines drawn at this width set the height the layout gives the label.
    const int lines = width > 0 && !shown.isEmpty() ? int(shown.count(QLatin1Char('\n'))) + 1 : 1;
    const QMargins m = contentsMargins();
    const int height = QFontMetrics(font()).lineSpacing() * lines + m.top() + m.bottom();
    if (minimumHeight() != height) setMinimumHeight(height);
}
