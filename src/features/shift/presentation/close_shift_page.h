#pragma once
#include "app/router/stand_in_page.h"

#include <memory>

struct Shift;

// TODO: the close wizard comes with the shift feature; this page shows its title.
// Opened with the shift to close; its result tells the caller whether the shift was closed.
class CloseShiftPage : public StandInPage {
    Q_OBJECT
public:
    explicit CloseShiftPage(std::shared_ptr<const Shift> shift, QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("close_shift_page"), QStringLiteral("Cerrar turno"), {}, parent),
          m_shift(std::move(shift)) {}

    const Shift *shift() const { return m_shift.get(); }

private:
    std::shared_ptr<const Shift> m_shift;
};
