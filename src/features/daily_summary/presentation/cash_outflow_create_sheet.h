#pragma once
#include "core/utils/clock.h"
#include "features/catalog/domain/location.h"
#include "services/date_picker.h"
#include "shared/widgets/bottom_sheet.h"

#include <QDateTime>
#include <QList>

#include <memory>
#include <optional>

class BrenmoButton;
class CashOutflowRepository;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The amount as typed, read like every money field (amount_input::readAmount): "1.234,5" is
// 1234.5, "1.500" is 1500, "12,5" is 12.5. None when it does not read.
std::optional<double> parseCashOutflowAmount(const QString &text);

// The calendar of a withdrawal's day: from 1 January three years back to today, opening on
// `selected` (on today when `selected` lies after now).
DatePicker::Request cashOutflowDayRequest(const QDateTime &now, const QDateTime &selected);

// "Nuevo retiro": the day, the store (only with two or more known stores), the amount and an
// optional note. "Registrar" records the withdrawal through the repository and answers true;
// refusals and failures keep the sheet open with a message.
class CashOutflowCreateSheet : public BottomSheetOf<bool> {
    Q_OBJECT
public:
    static constexpr int kNotesMaxLength = 500;

    struct Setup {
        std::shared_ptr<CashOutflowRepository> repository;
        std::shared_ptr<const Clock> clock;
        QList<Location> stores;
        QDateTime day;
        // The shell's store; with exactly one known store that store is recorded instead.
        std::optional<QString> storeId;
        // The base currency's grid: an amount finer than it is refused, never rounded away.
        int moneyDecimals = 2;
    };

    CashOutflowCreateSheet(QWidget *host, Setup setup);

    QDateTime day() const { return m_day; }
    std::optional<QString> storeId() const { return m_storeId; }
    bool isSaving() const { return m_saving; }

    QCoro::Task<> pickDay();
    QCoro::Task<> submit();

protected:
    // While the withdrawal is being recorded the sheet stays: closing it then would hide the
    // outcome, and the list would not show the new withdrawal.
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void updateAmountRead();
    int grid() const;
    bool offGrid(double value) const;
    QString offGridMessage() const;
    void setSaving(bool saving);
    void showError(const QString &message);
    void updateDayButton();

    Setup m_setup;
    QDateTime m_day;
    std::optional<QString> m_storeId;
    bool m_saving = false;
    QPushButton *m_dayButton = nullptr;
    QComboBox *m_storeField = nullptr;
    QLineEdit *m_amountField = nullptr;
    QPlainTextEdit *m_notesField = nullptr;
    QLabel *m_amountRead = nullptr;
    QLabel *m_notesCounter = nullptr;
    BrenmoButton *m_registerButton = nullptr;
};
