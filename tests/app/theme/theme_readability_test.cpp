// Every button variant and every selected row is drawn so a person can read it: the pixels the
// theme actually paints are measured, so a fill that covers its own text shows up whatever rule
// (application-wide or the widget's own) painted it.
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"

#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

double luminance(QColor c) {
    auto channel = [](int value) {
        const double v = value / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast between the fill of `area` (its most frequent colour) and the drawing on it (the
// pixel that stands out most: the core of a glyph or of an icon's stroke).
struct Measured {
    QColor fill;
    QColor ink;
    double ratio = 1.0;
};

Measured measure(const QImage &image, QRect area) {
    QHash<QRgb, int> counts;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb fill = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), fill = it.key();
    Measured m{QColor::fromRgb(fill), QColor::fromRgb(fill), 1.0};
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double r = contrast(QColor::fromRgb(fill), QColor::fromRgb(it.key()));
        if (r > m.ratio) m.ratio = r, m.ink = QColor::fromRgb(it.key());
    }
    return m;
}

// The same widget painted with and without its drawing (text, icon): only the pixels the drawing
// changed are ink, and the fill is what those pixels showed without it. Page colour showing in
// rounded corners or a border is the same in both paintings and so never counts; a text painted
// in its own fill colour changes nothing and measures 1:1.
Measured measureDrawing(const QImage &with, const QImage &without) {
    QHash<QRgb, int> under;
    QList<QPoint> changed;
    const QRect area = with.rect().intersected(without.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb a = with.pixel(x, y) | 0xFF000000u, b = without.pixel(x, y) | 0xFF000000u;
            if (a == b) continue;
            changed.append(QPoint(x, y));
            ++under[b];
        }
    Measured m;
    if (changed.isEmpty()) return m;
    QRgb fill = 0;
    int most = -1;
    for (auto it = under.cbegin(); it != under.cend(); ++it)
        if (it.value() > most) most = it.value(), fill = it.key();
    m.fill = m.ink = QColor::fromRgb(fill);
    for (const QPoint &p : changed) {
        const QColor ink = QColor::fromRgb(with.pixel(p) | 0xFF000000u);
        const double r = contrast(m.fill, ink);
        if (r > m.ratio) m.ratio = r, m.ink = ink;
    }
    return m;
}

std::string describe(const Measured &m) {
    return (m.ink.name() + QStringLiteral(" on ") + m.fill.name() + QStringLiteral(" = ") + QString::number(m.ratio, 'f', 2))
        .toStdString();
}

class ScreenThemeContrast : public ::testing::Test {
protected:
    void SetUp() override { AppTheme::install(*qApp); }
    void TearDown() override { qApp->setStyleSheet(QString()); }

    // The button's face as the theme paints it, inside its border.
    static QImage face(QWidget &page, QPushButton *button) {
        page.resize(420, 120);
        page.show();
        QApplication::processEvents();
        // Grabbed from the page, so a transparent button shows what lies under it.
        return page.grab(button->geometry()).toImage();
    }
};

TEST_F(ScreenThemeContrast, EveryButtonVariantIsReadable) {
    struct Case {
        const char *name;
        QString text;
        const char *variant;
        bool flat;
        QString ownSheet;  // what a screen sets on the button itself
        AppIcon icon;
        QRgb iconColor;
        double minimum;  // text 4.5:1; a lone icon, a graphic, 3:1
    };
    const QString none;
    const Case cases[] = {
        {"filled", QStringLiteral("Cobrar"), nullptr, false, none, AppIcon::add, 0, 4.5},
        {"filled, compact", QStringLiteral("Nuevo método"), "filled", false, none, AppIcon::add, 0, 4.5},
        {"outlined", QStringLiteral("Cancelar"), "outlined", false, none, AppIcon::add, 0, 4.5},
        {"text", QStringLiteral("Agregar pago"), "text", false, none, AppIcon::add, 0, 4.5},
        // A flat link-like button that sets only its text colour.
        {"flat, own colour", QStringLiteral("Cerrar turno"), nullptr, true,
         QStringLiteral("QPushButton { color: #0F766E; font-weight: 600; border: none; padding: 6px 8px; }"),
         AppIcon::add, 0, 4.5},
        {"flat, plain", QStringLiteral("Reintentar"), nullptr, true, none, AppIcon::add, 0, 4.5},
        // Round icon buttons of the cart and the payment lines.
        {"flat icon, primary", QString(), nullptr, true,
         QStringLiteral("QPushButton { border: none; padding: 4px; border-radius: 17px; }"), AppIcon::add,
         AppTheme::kPrimary, 3.0},
        {"flat icon, error", QString(), nullptr, true, none, AppIcon::removeCircle, AppTheme::kError, 3.0},
    };
    for (const Case &c : cases) {
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        auto *button = new QPushButton(c.text, &page);
        if (c.variant) button->setProperty("variant", c.variant);
        button->setFlat(c.flat);
        if (!c.ownSheet.isEmpty()) button->setStyleSheet(c.ownSheet);
        if (c.iconColor) {
            button->setIcon(AppIcons::icon(c.icon, QColor::fromRgba(c.iconColor), 24));
            button->setIconSize(QSize(24, 24));
        }
        layout->addWidget(button, 0, Qt::AlignLeft);
        const QImage with = face(page, button);
        button->setFixedSize(button->size());
        button->setText(QString());
        button->setIcon(QIcon());
        const QImage without = face(page, button);
        ASSERT_EQ(with.size(), without.size()) << c.name;
        const Measured m = measureDrawing(with, without);
        EXPECT_GE(m.ratio, c.minimum) << c.name << ": " << describe(m);
    }
}

TEST_F(ScreenThemeContrast, ASelectedRowIsReadableWithAndWithoutTheFocus) {
    for (const bool focused : {true, false}) {
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        auto *list = new QListWidget(&page);
        // The pickers' own row style.
        list->setStyleSheet(QStringLiteral("QListWidget::item { padding: 10px 4px; border-bottom: 1px solid #E1E5E2; }"));
        list->addItems({QStringLiteral("Sin cliente"), QStringLiteral("Tienda Centro")});
        layout->addWidget(list);
        page.resize(420, 240);
        page.show();
        QApplication::processEvents();
        list->setCurrentRow(0);
        if (focused) list->setFocus();
        else list->clearFocus();
        QApplication::processEvents();
        const QRect row = list->visualItemRect(list->item(0)).adjusted(2, 2, -2, -2);
        const QImage image = list->viewport()->grab().toImage();
        const Measured m = measure(image, row);
        EXPECT_GE(m.ratio, 4.5) << (focused ? "focused: " : "unfocused: ") << describe(m);
    }
}

TEST_F(ScreenThemeContrast, ADropDownListShowsItsItemsWhole) {
    for (const int count : {3, 6}) {
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        auto *combo = new QComboBox(&page);
        for (int i = 0; i < count; ++i) combo->addItem(QStringLiteral("Opción %1").arg(i + 1));
        layout->addWidget(combo);
        page.resize(420, 600);
        page.show();
        QApplication::setActiveWindow(&page);
        QApplication::processEvents();
        combo->showPopup();
        QApplication::processEvents();
        QAbstractItemView *view = combo->view();
        const QRect visible = view->viewport()->rect();
        for (int i = 0; i < count; ++i) {
            const QRect item = view->visualRect(combo->model()->index(i, 0));
            EXPECT_TRUE(visible.contains(item)) << count << " items, item " << i << ": " << item.y() << "+"
                                                << item.height() << " in " << visible.height();
        }
        combo->hidePopup();
    }
}

}  // namespace
