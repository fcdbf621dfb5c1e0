#pragma once
#include <QJsonValue>

// The payload inside the server's envelope: follows "result", "Result", "data" or "Data" (first
// present, a null value included) at most 16 levels deep.
QJsonValue unwrapFully(const QJsonValue &value);
