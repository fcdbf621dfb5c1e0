#pragma once
#include <QWidget>

class QLabel;

// Centred spinner with the screen's own sentence under it ("Cargando ventas...").
class BrenmoLoading : public QWidget {
    Q_OBJECT
public:
    explicit BrenmoLoading(const QString &message, QWidget *parent = nullptr);
    void setMessage(const QString &message);
    QString message() const;

private:
    QLabel *message_;
};
