#pragma once
#include "features/shift/domain/shift.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class AuthBloc;

// The shift controls of the point of sale's desktop header. Without an open shift: one filled
// button, "Abrir turno" (running `onOpen`), or "Consultando…" with a spinner and disabled while
// `loading`. With an open shift: the green pill "Turno abierto" and, for holders of "shift.close",
// the text button "Cerrar turno" (running `onClose`). The caller owns the returned widgets.
QList<QWidget *> shiftHeaderActions(const std::optional<Shift> &shift, bool loading, std::function<void()> onClose,
                                    std::function<void()> onOpen, AuthBloc *auth);
