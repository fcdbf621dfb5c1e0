#pragma once
#include <QLabel>

// `text` laid out at `width` in `font` on at most `maxLines` lines, joined by line breaks; the
// last line kept ends with an ellipsis when the text goes on.
QString elideToLines(const QString &text, const QFont &font, int width, int maxLines);

// A wrapping plain-text label of at most `maxLines` lines; a longer text is cut with an ellipsis
// on its last line and whole in the tooltip. fullText() gives the whole text, displayedText() what
// is drawn.
class LineClampLabel : public QLabel {
    Q_OBJECT
public:
    explicit LineClampLabel(int maxLines, QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return fullText_; }
    QString displayedText() const { return QLabel::text(); }
    int maxLines() const { return maxLines_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QString fullText_;
    int maxLines_;
};
