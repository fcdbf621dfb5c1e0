#pragma once
// The till's own id: made once per installation and kept in the application's settings, so the
// back office can tell which device a sign-in and a record came from. Sent as an optional header;
// a back office that ignores it loses nothing the till needs.
#include <QByteArray>

class QSettings;

// The id this run goes by: read (or made and stored) once, at the first call, then kept for the
// whole run, so every request of one run names the same till.
QByteArray tillIdentity();

// The id kept in `settings`, made and stored there when none is, or when what is stored could not
// travel as a header. Where the settings cannot be written, the id made stands for this call only.
QByteArray storedTillIdentity(QSettings &settings);

// The header that carries it.
inline constexpr const char *kTillIdHeader = "X-Till-Id";
