#pragma once
// The entry form of a physical product count: one card per product with its expected quantity and
// a field for the counted one, a search, "counted = expected" for one or all lines, the progress,
// and the save that hands every counted quantity, keyed by ConteoFisicoLine::rowKey, to its owner.
// It knows nothing of servers or storage.
#include "features/daily_summary/domain/conteo_fisico.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class BrenmoButton;
class QCheckBox;
class QLabel;
class QLineEdit;

// A quantity as the form shows it: a whole value as its integer text (12.0 is "12"), any other
// value as the shortest decimal text that reads back as the same double.
QString conteoQuantityText(double value);

// A counted quantity as typed (amount_input::readQuantity: "," or "." as the decimal separator);
// none when empty, unreadable, negative or above what the back office accepts.
std::optional<double> parseConteoQuantity(const QString &text);

// The cards' data: the visible lines (all of them without a search) and one text per row key, so
// lines that share a row key share one field.
class ConteoFisicoLinesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ExpectedTextRole = Qt::UserRole,  // "Esperada: 12"
        FieldTextRole,                    // the counted quantity as typed (also Qt::EditRole)
        DiffTextRole,
        DiffToneRole,  // a DiffTone
        RowKeyRole,
    };
    enum class DiffTone { hint, ok, surplus, shortage, invalid };

    using QAbstractListModel::QAbstractListModel;

    // Every field empty again; the search stays.
    void bind(const QList<ConteoFisicoLine> &lines);
    void setSearch(const QString &search);

    const QList<ConteoFisicoLine> &lines() const { return m_lines; }
    const ConteoFisicoLine &lineAt(int row) const { return m_lines.at(m_visible.at(row)); }
    QString fieldText(const QString &rowKey) const { return m_fields.value(rowKey); }
    // Sets the field of a row key; a user's edit also reports `edited`.
    void setFieldText(const QString &rowKey, const QString &text);
    void fillExpected(const QString &rowKey, double expected) { setFieldText(rowKey, conteoQuantityText(expected)); }
    // Lines of all `lines` (whatever the search) whose field gives a value.
    int countedLines() const { return m_countedLines; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The difference text of a line: the hint, "Valor no válido", "✓ OK", "Sobrante +…" or "Faltante …".
    static QString diffText(const ConteoFisicoLine &line, const QString &field, DiffTone *tone = nullptr);

Q_SIGNALS:
    void edited(const QString &rowKey);
    void countedLinesChanged();

private:
    // The lines whose name holds the trimmed search, whatever the case; all of them without one.
    void filterVisible();

    QList<ConteoFisicoLine> m_lines;
    QList<int> m_visible;  // indices into m_lines
    QHash<QString, QString> m_fields;
    QHash<QString, QList<int>> m_linesOfKey;  // row key → indices into m_lines
    QHash<int, int> m_rowOfLine;              // index into m_lines → visible row
    QString m_search;
    int m_countedLines = 0;
};

// Paints one card per line: name, expected quantity with the fill button, the field and the
// difference. The field's editor is a QLineEdit that only accepts digits, one point and six
// decimals; it commits at every keystroke.
class ConteoFisicoCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kCardHeight = 178;
    static constexpr int kRowGap = 8;
    static constexpr int kPadding = 12;

    using QStyledItemDelegate::QStyledItemDelegate;

    void setSaving(bool saving) { m_saving = saving; }
    // Where the fill button and the field of a row whose item rectangle is `row` are.
    static QRect fillButtonRect(const QRect &row);
    static QRect fieldRect(const QRect &row);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

Q_SIGNALS:
    void fillRequested(const QModelIndex &index);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    bool m_saving = false;
};

// The card list: as tall as all its cards (the page around it scrolls), one field editor open at
// a time. Tab, Shift+Tab and Enter move between the fields and leave the list at either end.
class ConteoFisicoLinesView : public QListView {
    Q_OBJECT
public:
    explicit ConteoFisicoLinesView(QWidget *parent = nullptr);

    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    // Fits the height to the cards.
    void fitHeight();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
};

class ConteoFisicoForm : public QWidget {
    Q_OBJECT
public:
    using SubmitCallback = std::function<void(const QHash<QString, double> &countedByRowKey)>;

    ConteoFisicoForm(QList<ConteoFisicoLine> lines, bool isSaving, SubmitCallback onSubmit, QWidget *parent = nullptr);

    // The owner's rebuild. Another list (another list object, even with equal contents) empties
    // every field and the all-as-expected flag; the same list keeps them. The search stays.
    void rebuild(const QList<ConteoFisicoLine> &lines, bool isSaving);
    void setOnSubmit(SubmitCallback onSubmit) { m_onSubmit = std::move(onSubmit); }

    bool isSaving() const { return m_saving; }
    bool allAsExpected() const { return m_allAsExpected; }
    QString searchText() const { return m_search; }
    QString fieldText(const QString &rowKey) const { return m_model->fieldText(rowKey); }
    ConteoFisicoLinesModel *linesModel() const { return m_model; }

    // "Guardar Conteo": every line needs a value; the first without one is named in a message.
    void submit();

private:
    void bindLines(const QList<ConteoFisicoLine> &lines);
    void setSearch(const QString &text);
    void setAllAsExpected(bool checked);
    void fillOne(const QModelIndex &index);
    void refreshProgress();
    void refreshSaving();
    void refreshVisibility();

    QList<ConteoFisicoLine> m_lines;
    bool m_saving = false;
    SubmitCallback m_onSubmit;
    bool m_allAsExpected = false;
    QString m_search;

    ConteoFisicoLinesModel *m_model = nullptr;
    ConteoFisicoCardDelegate *m_delegate = nullptr;
    QLabel *m_emptyText = nullptr;
    QWidget *m_body = nullptr;
    QLineEdit *m_searchField = nullptr;
    QLabel *m_progressIcon = nullptr;
    QLabel *m_progressText = nullptr;
    QCheckBox *m_allExpected = nullptr;
    QLabel *m_noResults = nullptr;
    ConteoFisicoLinesView *m_list = nullptr;
    BrenmoButton *m_saveButton = nullptr;
};
