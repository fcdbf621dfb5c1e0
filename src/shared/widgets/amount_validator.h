#pragma once
// A line edit's validator for a money or quantity field: only digits, points and commas can be
// typed, never a minus sign, a letter or a figure above what the back office accepts. What it lets
// through is read with amount_input.
#include <QValidator>

class AmountValidator : public QValidator {
    Q_OBJECT
public:
    enum class Kind { amount, quantity };
    explicit AmountValidator(Kind kind, QObject *parent = nullptr);

    State validate(QString &input, int &pos) const override;

private:
    Kind m_kind;
};
