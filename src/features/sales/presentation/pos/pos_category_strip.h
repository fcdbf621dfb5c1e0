#pragma once
#include "app/theme/app_icons.h"
#include "features/catalog/domain/product_category.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QPushButton;
class QScrollArea;

// The row of category filters above the product grid: "Todo" (id "all") and then one entry per
// category, each with its icon, label and product count. The entry whose id is the selected one
// is highlighted; a tap (or Enter / Space) reports the entry's id, and the highlight moves only
// when the page hands the new id back.
class PosCategoryStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;
    static inline const QString kAllId = QStringLiteral("all");

    struct Entry {
        AppIcon icon;
        QString id;
        QString label;
        bool operator==(const Entry &) const = default;
    };

    explicit PosCategoryStrip(std::function<void(const QString &)> onSelected, QWidget *parent = nullptr);

    void setData(const QString &selectedId, const QList<ProductCategory> &categories, const QHash<QString, int> &counts);

    // The icon of a category, by words its lower-cased name contains (first rule wins).
    static AppIcon iconForCategory(const QString &name);
    static QList<Entry> entriesFor(const QList<ProductCategory> &categories);

    const QList<Entry> &entries() const { return m_entries; }
    // The chip of an entry, or none.
    QPushButton *chip(const QString &id) const;

protected:
    // A chip that takes the focus (Tab from outside the row too) scrolls into view.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scrollToChip(QPushButton *chip);

    std::function<void(const QString &)> m_onSelected;
    QScrollArea *m_scroll = nullptr;
    QHBoxLayout *m_row = nullptr;
    QList<Entry> m_entries;
    QList<QPushButton *> m_chips;
};
