#pragma once
#include <string>

namespace backoffice {
// Version text reported by the stand-in server.
std::string serverVersion();
}
