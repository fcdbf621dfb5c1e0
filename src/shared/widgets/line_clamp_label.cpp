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
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineClampLabel::setFullText(const QString &text) {
    if (text == fullText_ && !text.isEmpty()) return;
    fullText_ = text;
    setToolTip(text);
    refresh();
    updateGeometry();
}

int LineClampLabel::linesAt(int width) const {
    if (fullText_.isEmpty()) return 0;
    const QString shown = elideToLines(fullText_, font(), qMax(1, width), maxLines_);
    return int(shown.count(QLatin1Char('\n'))) + 1;
}

int LineClampLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return QFontMetrics(font()).lineSpacing() * qMax(1, linesAt(width - m.left() - m.right())) + m.top() + m.bottom();
}

QSize LineClampLabel::sizeHint() const {
    const QFontMetrics fm(font());
    const int width = qMin(fm.horizontalAdvance(fullText_) + 2, 480);
    return {width, heightForWidth(width)};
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
    if (QLabel::text() != shown) QLabel::setText(shown);
}
