#pragma once
#include <QFrame>

class QLabel;

// The dismissible notice of a newer build. It follows the version gate; dismissing it hides only
// this notice, so a notice built anew shows again.
class AppVersionUpdateBanner : public QFrame {
    Q_OBJECT
public:
    explicit AppVersionUpdateBanner(QWidget *parent = nullptr);
    bool isDismissed() const { return m_dismissed; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QLabel *m_title = nullptr;
    bool m_dismissed = false;
};
