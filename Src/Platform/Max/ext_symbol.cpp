#include "Platform/Max/ext_symbol.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

struct SymbolTable {
    std::shared_mutex mutex;
    // Keys view the names owned by the symbols themselves.
    std::unordered_map<std::string_view, t_symbol*> symbols;
};

SymbolTable& table() {
    static SymbolTable* t = new SymbolTable; // symbols outlive every static destructor
    return *t;
}

t_symbol* make_symbol(std::string_view name) {
    char* text = new char[name.size() + 1];
    // A null name is the empty symbol: its view has no data to copy.
    if (!name.empty()) std::memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    t_symbol* s = new t_symbol;
    s->s_name = text;
    s->s_thing.store(nullptr);
    return s;
}

} // namespace

t_symbol* gensym(const char* s) {
    std::string_view name = s ? std::string_view(s) : std::string_view();
    SymbolTable& t = table();
    {
        std::shared_lock<std::shared_mutex> lock(t.mutex);
        auto it = t.symbols.find(name);
        if (it != t.symbols.end()) return it->second;
    }
    std::unique_lock<std::shared_mutex> lock(t.mutex);
    auto it = t.symbols.find(name);
    if (it != t.symbols.end()) return it->second;
    t_symbol* sym = make_symbol(name);
    t.symbols.emplace(std::string_view(sym->s_name, name.size()), sym);
    return sym;
}

t_symbol* gensym_tr(const char* s) {
    return gensym(s);
}

const char* str_tr(const char* s) {
    return s;
}

namespace host_symbol {

std::size_t count() {
    SymbolTable& t = table();
    std::shared_lock<std::shared_mutex> lock(t.mutex);
    return t.symbols.size();
}

} // namespace host_symbol
