#pragma once
#include <memory>

class ApiClient;

// The account calls of the back office: sign-in, sign-out, token refresh, role and organisation.
// TODO: only the wiring exists; the calls come with the sign-in work.
class AuthRemoteSource {
public:
    explicit AuthRemoteSource(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}
    virtual ~AuthRemoteSource() = default;

private:
    std::shared_ptr<ApiClient> m_api;
};
