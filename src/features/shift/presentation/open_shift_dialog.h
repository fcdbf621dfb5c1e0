#pragma once
// "Abrir turno": the opening float and optional notes of a new shift at one store.
#include "features/shift/domain/shift.h"
#include "shared/widgets/bottom_sheet.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class ShiftBloc;
class ShiftRepository;

struct OpenShiftDialogOptions {
    // How long "Turno abierto sin red…" shows before the dialog answers a shift opened offline.
    std::chrono::milliseconds offlineNoticeDuration{4000};
    // Without one, the dialog takes a new state holder from the registry.
    std::shared_ptr<ShiftRepository> repository;
};

// The opening float as typed, read like every money field (amount_input::readAmount): "1.500,00",
// "1500,5" and "1.500" are one thousand five hundred and more; not below 0 nor above the cap, or none.
std::optional<double> parseOpeningCash(const QString &text);

// A centred dialog over a dimmed window. Esc or a press outside it closes it without an answer,
// except while an opening runs; "Abrir turno" or Enter in a field submits. It answers the opened
// shift (a tentative one, id 0, when the opening was queued offline).
class OpenShiftDialog : public BottomSheetOf<Shift> {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 400;
    // What the back office takes in an opening's notes, in characters.
    static constexpr int kMaxOpeningNotes = 500;

    OpenShiftDialog(QWidget *host, qint64 locationId, std::optional<QString> locationName,
                    OpenShiftDialogOptions options);
    ~OpenShiftDialog() override;

    ShiftBloc *bloc() const { return m_bloc.get(); }
    void submit();

protected:
    void placePanel() override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void render();
    // Once an opening ran, closing answers its shift: the shift exists, whatever the user does.
    bool answerOpenedIfAny();

    qint64 m_locationId;
    OpenShiftDialogOptions m_options;
    std::shared_ptr<ShiftBloc> m_bloc;
    std::optional<Shift> m_opened;
    bool m_focusScheduled = false;
    QLineEdit *m_cashField = nullptr;
    QLabel *m_cashError = nullptr;
    QPlainTextEdit *m_notesField = nullptr;
    QLabel *m_notesError = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_submitButton = nullptr;
};

// Opens the dialog over the window of `context` and completes with the opened shift, or none when
// it was dismissed or cancelled (or there is no window).
QCoro::Task<std::optional<Shift>> showOpenShiftDialog(QWidget *context, qint64 locationId,
                                                      std::optional<QString> locationName = std::nullopt,
                                                      OpenShiftDialogOptions options = {});
