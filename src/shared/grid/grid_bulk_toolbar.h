#pragma once
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QToolButton;

// The bar that comes up over the bottom edge of a grid while rows are selected: clear the
// selection, "<count> <noun>", and an export menu (CSV or Excel). With no rows selected it takes
// no space.
class GridBulkToolbar : public QWidget {
    Q_OBJECT
public:
    explicit GridBulkToolbar(QWidget *parent = nullptr);

    void setCount(int count);
    int count() const { return m_count; }
    // The rows in the plural; the text never takes a singular form ("1 registros").
    void setNoun(const QString &noun);
    QString noun() const { return m_noun; }

    void setOnClear(std::function<void()> action) { m_onClear = std::move(action); }
    void setOnExportCsv(std::function<void()> action) { m_onExportCsv = std::move(action); }
    void setOnExportXlsx(std::function<void()> action) { m_onExportXlsx = std::move(action); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void openExportMenu();

    int m_count = 0;
    QString m_noun;
    std::function<void()> m_onClear;
    std::function<void()> m_onExportCsv;
    std::function<void()> m_onExportXlsx;
    QToolButton *m_clear = nullptr;
    QLabel *m_label = nullptr;
    QToolButton *m_export = nullptr;
};
