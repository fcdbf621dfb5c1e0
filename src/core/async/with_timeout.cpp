#include "core/async/with_timeout.h"
