#pragma once
#include <QString>

#include <exception>

// The text of a caught failure for a log line (for the ApiException family its
// "ApiException(<status>): <message>" form); never a body or a header.
QString describeError(std::exception_ptr error);
