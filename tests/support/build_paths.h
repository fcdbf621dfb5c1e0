#pragma once
// Where this checkout and the programs of this build are. Only build_paths.cpp is compiled with
// these folders, so every other test file compiles the same in any checkout or build folder and
// the compiler cache serves a fresh clone.
#include <QString>

namespace testpaths {
// The checkout's root folder.
QString sourceDir();
// tests/data of the checkout.
QString testDataDir();
// The app and stand-in server executables of this build; empty when the build has no app.
QString appBinary();
QString serverBinary();
}  // namespace testpaths
