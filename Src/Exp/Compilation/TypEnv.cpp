#include "Exp/Compilation/TypEnv.h"

bool TypEnv::exist(const std::string& name) const {
    for (const scope_t& s : scopes_)
        if (s.types.count(name)) return true;
    return false;
}

ctype_t TypEnv::operator[](const std::string& name) const {
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
        auto it = s->types.find(name);
        if (it != s->types.end()) return it->second;
    }
    return cType::error();
}

void TypEnv::define(const std::string& name, ctype_t type) {
    scopes_.back().types[name] = type ? std::move(type) : cType::error();
}

ProcDefinition* TypEnv::scope() const {
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s)
        if (s->def) return s->def;
    return nullptr;
}

void TypEnv::specify_method(ProcDefinition* def, UniqueIdentifier method) {
    methods_.emplace_back(def, method);
}

void TypEnv::iter_specified_method(
    const std::function<void(ProcDefinition*, UniqueIdentifier)>& f) const {
    for (const auto& [def, m] : methods_)
        f(def, m);
}
