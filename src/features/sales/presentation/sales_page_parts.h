#pragma once
// Pieces the sales record screens share.
#include <QString>

struct TextStyle;
class QLabel;
class QVBoxLayout;
class QWidget;

// A page-coloured body holding one column, at most 720 px wide, at the top; `layout` is the
// column's (12 px between its parts).
struct ReadingColumn {
    QWidget *body = nullptr;
    QWidget *column = nullptr;
    QVBoxLayout *layout = nullptr;
};
ReadingColumn makeReadingColumn(const QString &objectName);

// A label showing `text` as written (server and customer text is never markup).
QLabel *plainTextLabel(const QString &text, const TextStyle &style, const QString &color, QWidget *parent);
