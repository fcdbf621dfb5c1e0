#pragma once
// Keeps a multi-line text field within a number of characters: typing or pasting past it keeps
// the first characters, so a note the back office would refuse at every attempt is never queued.
class QPlainTextEdit;

// The longest free text (sale notes, a return's reason or notes) the back office keeps.
inline constexpr int kFreeTextMaxLength = 2000;

void limitPlainTextLength(QPlainTextEdit *field, int maxLength = kFreeTextMaxLength);
