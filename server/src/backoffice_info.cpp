/*
 * Supplies the fixed version text the server reports about itself.
 */
#include "backoffice_info.h"

namespace backoffice {
std::string serverVersion() { return "1.0.0"; }
}
