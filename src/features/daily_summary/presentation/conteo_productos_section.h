#pragma once
// The product count of the selected daily reconciliation inside its screen: the collapsible
// "Conteo de productos" section (start, the count form, or the valued result) and the view of a
// valued count next to the cash result.
#include "features/daily_summary/domain/conteo_fisico.h"
#include "features/daily_summary/presentation/conteo_fisico_form.h"
#include "features/daily_summary/presentation/daily_summary_bloc.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

class BrenmoButton;
class QLabel;
class QVBoxLayout;
class SummaryTapFrame;

// A quantity of the valued count: a whole value as its integer text, else two decimals without
// trailing zeros (2.50 → "2.5", 2.004 → "2").
QString conteoResumenQuantityText(double value);

// The valued count to show: the state's, else one built from the count totals the selected
// reconciliation carries (no lines), else none.
std::optional<ConteoFisicoResumen> conteoEffectiveResumen(const DailySummaryState &state);

// Whether the cash balances: the count's own verdict when it gives one, else |difference| < 0.01.
bool conteoCashOk(double difference, const ConteoFisicoResumen &resumen);

// The sentence that relates the cash difference to the product shortages.
QString conteoContextMessage(double difference, const ConteoFisicoResumen &resumen, int moneyDecimals = 2);

// The lines of a valued count; each row's difference text and colour are roles.
class ConteoResumenLinesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { QuantitiesRole = Qt::UserRole, DiffTextRole, DiffColorRole };
    using QAbstractListModel::QAbstractListModel;

    void setLines(const QList<ConteoFisicoResumenLine> &lines);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<ConteoFisicoResumenLine> m_lines;
};

// Paints one white card per line: name, expected and counted, and the difference.
class ConteoResumenLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 76;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// A list as tall as all its rows, for lists that scroll with the page around them.
class SummaryFittedListView : public QListView {
    Q_OBJECT
public:
    explicit SummaryFittedListView(int rowHeight, QWidget *parent = nullptr);
    void fitHeight();

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    int m_rowHeight;
};

// The valued count: surplus, shortage and net totals, the context sentence and one card per line.
class ConteoFisicoResumenView : public QWidget {
    Q_OBJECT
public:
    ConteoFisicoResumenView(double cashDifference, const ConteoFisicoResumen &resumen, QWidget *parent = nullptr);
    // The totals and the sentence follow every call; the line cards are laid out again only for
    // another count.
    // Valued figures are on the base currency's grid of `moneyDecimals`.
    void setData(double cashDifference, const ConteoFisicoResumen &resumen, int moneyDecimals = 2);

    QString message() const;
    ConteoResumenLinesModel *linesModel() const { return m_model; }

private:
    ConteoFisicoResumen m_resumen;
    bool m_bound = false;
    QLabel *m_surplus = nullptr;
    QLabel *m_shortage = nullptr;
    QLabel *m_net = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_noLines = nullptr;
    ConteoResumenLinesModel *m_model = nullptr;
    SummaryFittedListView *m_list = nullptr;
};

// The collapsible section. It keeps no state of its own beyond the widgets: the mode and the
// open flag come from the state holder at each render, and the user's actions go back as events.
class ConteoProductosSection : public QFrame {
    Q_OBJECT
public:
    enum class Mode { notStarted, inProgress, done };
    using Send = std::function<void(DailySummaryEvent)>;

    explicit ConteoProductosSection(Send send, QWidget *parent = nullptr);

    // Starting and saving a count are offered only to users who may record reconciliations.
    void setMayCount(bool mayCount);
    void render(const DailySummaryState &state);

    Mode mode() const { return m_mode; }
    ConteoFisicoForm *form() const { return m_form; }
    ConteoFisicoResumenView *resumenView() const { return m_resumenView; }

private:
    Send m_send;
    bool m_mayCount = false;
    bool m_expanded = false;
    Mode m_mode = Mode::notStarted;
    SummaryTapFrame *m_header = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_arrow = nullptr;
    QWidget *m_body = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_errorBox = nullptr;
    QWidget *m_notStarted = nullptr;
    QLabel *m_startText = nullptr;
    BrenmoButton *m_startButton = nullptr;
    QPointer<ConteoFisicoForm> m_form;
    QPointer<ConteoFisicoResumenView> m_resumenView;
    QVBoxLayout *m_bodyLayout = nullptr;
};
