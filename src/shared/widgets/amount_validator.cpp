/*
 * Sorts each typed text by what amount_input says of it: refused, acceptable, or intermediate when
 * it may be typed but cannot yet be read as a figure.
 */
#include "shared/widgets/amount_validator.h"

#include "core/utils/amount_input.h"

AmountValidator::AmountValidator(Kind kind, QObject *parent) : QValidator(parent), m_kind(kind) {}

QValidator::State AmountValidator::validate(QString &input, int &) const {
    const bool amount = m_kind == Kind::amount;
    if (!(amount ? amount_input::amountMayBeTyped(input) : amount_input::quantityMayBeTyped(input))) return Invalid;
    const amount_input::Reading reading = amount ? amount_input::readAmount(input) : amount_input::readQuantity(input);
    // An empty field is acceptable, so it can be cleared.
    if (reading.value || reading.refusal == amount_input::Refusal::empty) return Acceptable;
    return Intermediate;
}
