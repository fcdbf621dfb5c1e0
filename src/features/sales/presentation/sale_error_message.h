#pragma once
#include <QString>

#include <exception>

// The text a sales screen shows for a failure: the user message of a server or transport failure,
// the Spanish message of a repository's own error, or any other error's text form.
QString saleErrorMessage(std::exception_ptr error);
