#pragma once
// Sign-in sessions and access tokens (HS256 JWT).
#include "api.h"

namespace backoffice {

// The caller named by a bearer token, or 401 "Token inválido o expirado.".
Caller verifyAccessToken(Env &env, const std::string &token);
// Loads the user's identity, role and permissions; nothing when the user does not exist.
std::optional<Caller> loadCaller(Db &db, int64_t userId);
std::string issueAccessToken(const Env &env, const Caller &caller, const std::string &sid);

// A till's own id as a request header carries it: trimmed, 1 to 64 letters, digits, '-', '_' or
// '.'; anything else is no till id at all (the header is optional, never a reason to refuse).
std::string tillIdFromHeader(const std::optional<std::string> &header);

// Stores a new PBKDF2 hash for the user's password.
void setUserPassword(Db &db, int64_t userId, const std::string &password, int iterations);

}  // namespace backoffice
