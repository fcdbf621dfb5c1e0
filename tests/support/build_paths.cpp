/*
 * Turns path macros set at compile time into strings; an app or server path whose macro is
 * undefined comes back empty.
 */
#include "support/build_paths.h"

namespace testpaths {

QString sourceDir() { return QStringLiteral(LIRVANE_SOURCE_DIR); }

QString testDataDir() { return QStringLiteral(LIRVANE_TEST_DATA_DIR); }

QString appBinary() {
#ifdef LIRVANE_APP_BINARY
    return QStringLiteral(LIRVANE_APP_BINARY);
#else
    return {};
#endif
}

QString serverBinary() {
#ifdef LIRVANE_SERVER_BINARY
    return QStringLiteral(LIRVANE_SERVER_BINARY);
#else
    return {};
#endif
}

}  // namespace testpaths
