#pragma once
// The till's own id: made once per installation and kept in the application's settings, so the
// back office can tell which device a sign-in and a record came from. Sent as an optional header;
// a back office that ignores it loses nothing the till needs.
#include <QByteArray>

// The stored id, made and stored at the first call. Where the settings cannot be written, an id
// made for this run stands in (the back office then books records to whoever sends them).
QByteArray tillIdentity();

// The header that carries it.
inline constexpr const char *kTillIdHeader = "X-Till-Id";
