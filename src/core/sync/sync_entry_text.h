#pragma once
// How a queue entry and its failure read for a person: what the entry is ("venta PROVISIONAL-1A2B3C",
// "retiro de caja") and why it did not reach the back office, without class names or status codes.
#include <QString>

#include <exception>

// The entry as a person knows it: a sale recorded here by its provisional folio, any other kind by
// its Spanish name.
QString syncEntryName(const QString &entityType, const QString &entityLocalId);

// The sentence kept as an entry's last error and shown wherever its failure is: the server's own
// sentence when it answered, ours in Spanish when it did not ("Verifica tu conexión" only then).
QString syncFailureText(std::exception_ptr error);

// A refusal that asking again cannot change: the server turned the request down for what it holds
// (a 4xx answer: a closed day or shift, a sale already returned), not for missing rights (401,
// 403), a time-out (408) or throttling (429). A conflict (409) with a request still being handled
// under the same key is not final either: it passes once that request ends.
bool isFinalSyncRefusal(std::exception_ptr error);

// A stored last error as a person reads it: texts stored before in their log form
// ("ApiException(422): …", "Exception: …") lose the technical prefix.
QString readableSyncError(const QString &stored);

// The text of an entry left unsent by a server that did not answer.
inline const char *const kSyncNoAnswerText = "El servidor no respondió. Verifica tu conexión.";
