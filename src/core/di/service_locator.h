#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

// Readable name of a C++ type, for registry errors ("TokenStorage", not "12TokenStorage").
std::string demangledTypeName(const std::type_info &info);

class ServiceLocatorError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The process-wide, type-keyed registry. Single instances are built lazily at their first lookup;
// factories build a new object at every lookup. Builders look their dependencies up themselves.
// Registering a type twice or looking up an unknown type is a programming error and throws,
// naming the type. A builder that throws leaves the registry as it was.
class ServiceLocator {
public:
    enum class Lifetime { Single, New };

    template <typename T>
    void registerSingleton(std::function<std::shared_ptr<T>()> builder) {
        add(typeid(T), Lifetime::Single, [b = std::move(builder)]() -> std::shared_ptr<void> { return b(); });
    }

    template <typename T>
    void registerFactory(std::function<std::shared_ptr<T>()> builder) {
        add(typeid(T), Lifetime::New, [b = std::move(builder)]() -> std::shared_ptr<void> { return b(); });
    }

    template <typename T>
    std::shared_ptr<T> get() {
        return std::static_pointer_cast<T>(resolve(typeid(T)));
    }

    template <typename T>
    bool isRegistered() const { return m_entries.count(typeid(T)) > 0; }

    // True when T is a single instance that has been built already.
    template <typename T>
    bool isBuilt() const { return built(typeid(T)); }

    int registrationCount() const { return static_cast<int>(m_order.size()); }
    int countOf(Lifetime lifetime) const;
    const std::vector<std::type_index> &registrationOrder() const { return m_order; }

    // Drops every registration and instance (instances are destroyed in reverse build order).
    void reset();

private:
    struct Entry {
        Lifetime lifetime;
        std::function<std::shared_ptr<void>()> builder;
        std::shared_ptr<void> instance;
        bool building = false;
    };

    void add(std::type_index type, Lifetime lifetime, std::function<std::shared_ptr<void>()> builder);
    std::shared_ptr<void> resolve(std::type_index type);
    bool built(std::type_index type) const;

    std::unordered_map<std::type_index, Entry> m_entries;
    std::vector<std::type_index> m_order;
    std::vector<std::shared_ptr<void>> m_builtOrder;
};

// The registry every part of the program looks its collaborators up in.
extern ServiceLocator sl;
