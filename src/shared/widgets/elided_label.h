#pragma once
#include <QLabel>

// A one-line label that cuts its text with an ellipsis when it does not fit; text() gives the
// whole text, displayedText() what is drawn.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return fullText_; }
    QString displayedText() const { return QLabel::text(); }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    QString fullText_;
};
