/*
 * Keeps one entry per type and turns a lookup into an object. A lookup runs the stored builder,
 * which may call back into the registry for its own dependencies, so builds nest and a dependency
 * is finished before the object that needs it. A finished single instance goes into its entry and
 * onto a build-order list, which reset() unwinds from the back.
 */
#include "core/di/service_locator.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

ServiceLocator sl;


namespace {
std::string nameOf(std::type_index type) {
    int status = 0;
    char *name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // Falls back to the raw type name when demangling fails.
    std::string result = (status == 0 && name) ? name : type.name();
    std::free(name);
    return result;
}
}  // namespace

std::string demangledTypeName(const std::type_info &info) { return nameOf(std::type_index(info)); }

void ServiceLocator::add(std::type_index type, Lifetime lifetime,
                         std::function<std::shared_ptr<void>()> builder) {
    if (m_entries.count(type)) {
        throw ServiceLocatorError("El tipo " + nameOf(type) + " ya está registrado");
    }
    m_entries.emplace(type, Entry{lifetime, std::move(builder), nullptr, false});
    m_order.push_back(type);
}

std::shared_ptr<void> ServiceLocator::resolve(std::type_index type) {
    auto it = m_entries.find(type);
    if (it == m_entries.end()) {
        throw ServiceLocatorError("El tipo " + nameOf(type) + " no está registrado");
    }
    if (it->second.lifetime == Lifetime::New) return it->second.builder();
    if (it->second.instance) return it->second.instance;
    if (it->second.building) {
        throw ServiceLocatorError("Dependencia circular al construir " + nameOf(type));
    }
    // If the builder's dependencies lead back to this type, the nested lookup finds the mark but
    // no instance, and throws instead of recursing.
    it->second.building = true;
    std::shared_ptr<void> instance;
    try {
        instance = it->second.builder();
    } catch (...) {
        // Without this, a later lookup would report a circular dependency instead of trying the
        // builder again.
        m_entries.at(type).building = false;
        throw;
    }
    // Builders may have registered nothing new (the map never changes after start-up), but look
    // the entry up again rather than trust an iterator across a call into other code.
    Entry &entry = m_entries.at(type);
    entry.building = false;
    entry.instance = instance;
    m_builtOrder.push_back(instance);
    return instance;
}

bool ServiceLocator::built(std::type_index type) const {
    auto it = m_entries.find(type);
    return it != m_entries.end() && it->second.instance != nullptr;
}

int ServiceLocator::countOf(Lifetime lifetime) const {
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(),
                                          [lifetime](const auto &e) { return e.second.lifetime == lifetime; }));
}

void ServiceLocator::reset() {
    // Drops only the entries' references; m_builtOrder still holds each object until the pops
    // below.
    for (auto &entry : m_entries) entry.second.instance.reset();
    m_entries.clear();
    m_order.clear();
    while (!m_builtOrder.empty()) m_builtOrder.pop_back();
}
