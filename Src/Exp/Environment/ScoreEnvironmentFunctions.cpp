// The function registry of the global environment: the default table, the CPU-domain
// tables with their indices, and the domains' interrupt flags.
//
// Registration and lookup happen while scores are read and libraries installed, but a
// forward reference may also resolve on a CPU-domain thread: the tables have their own
// lock, never held while a function's own code runs, so a lookup never waits for the
// environment lock.
#include "Base/Error.h"
#include "Exp/Environment/ScoreEnvironment.h"

#include "Exp/Functions/Function.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

const char* domain_text(UniqueIdentifier domain) {
    return domain.is_none() ? "default" : uid2string(domain).c_str();
}

} // namespace

// A null `f` is stored like any other, which is why readers of the tables test the entry before
// using it.
void ScoreEnvironment::enter_function(function_table_t& table, UniqueIdentifier name,
                                      const FunctionDefinition* f) {
    // A definition back in a table is the table's again, not a kept one; the one it
    // displaces (a redefinition) is kept, since code already built may still call it.
    auto kept = std::find(detached_functions_.begin(), detached_functions_.end(), f);
    if (f && kept != detached_functions_.end()) detached_functions_.erase(kept);
    const FunctionDefinition*& entry = table[name];
    // The same function entered again must not join the kept list: it would then be both there and
    // in the table, and `drain_function_tables` would delete it twice.
    if (entry && entry != f) detached_functions_.push_back(entry);
    entry = f;
    registration_sequence_.push_back(name);
}

// The function's own domain chooses the table; a null `f` goes to the default one. Answers 0 for
// the default domain, 1 to 64 for a named one, and -1 when a new domain finds no index left, in
// which case `f` enters no table and is not kept either.
short ScoreEnvironment::register_function_domain(UniqueIdentifier name,
                                                 const FunctionDefinition* f) {
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    const UniqueIdentifier d = f ? f->domain() : UniqueIdentifier();
    if (d.is_none()) {
        enter_function(functions_, name, f);
        return 0;
    }
    // Looked up before the limit is tested, so a known domain still accepts functions once all 64
    // indices are taken.
    auto known = cpu_indices_.find(d);
    if (known != cpu_indices_.end()) {
        enter_function(cpu_tables_[d], name, f);
        return known->second;
    }
    if (cpu_count_ < max_cpu_domains) {
        // Incremented first, so the first named domain gets 1 and 0 stays the default domain's.
        short index = ++cpu_count_;
        cpu_indices_[d] = index;
        enter_function(cpu_tables_[d], name, f);
        return index;
    }
    CORVALA_ERROR("Too much CPU domains when defined %s. CPU domains are limited to %d",
                  uid2string(d).c_str(), static_cast<int>(max_cpu_domains));
    if (f) error_location(f->name().c_str(), f->location());
    return -1;
}

short ScoreEnvironment::register_function_domain(const std::string& name,
                                                 const FunctionDefinition* f) {
    return register_function_domain(unique_id(name), f);
}

// The table is found through `f->domain()`, so `f` must still be intact and have the domain it was
// registered with.
void ScoreEnvironment::unset_function(UniqueIdentifier name, const FunctionDefinition* f) {
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    // A kept function may still be deleted by an owner (a function owning another):
    // the environment must not delete it again.
    auto kept = std::find(detached_functions_.begin(), detached_functions_.end(), f);
    if (kept != detached_functions_.end()) detached_functions_.erase(kept);
    const UniqueIdentifier d = f ? f->domain() : UniqueIdentifier();
    function_table_t* table = &functions_;
    if (!d.is_none()) {
        auto it = cpu_tables_.find(d);
        if (it == cpu_tables_.end()) return;
        table = &it->second;
    }
    auto entry = table->find(name);
    // The entry goes only if it is still `f`: a displaced function that is deleted later must not
    // unlist the definition that replaced it.
    if (entry != table->end() && entry->second == f) table->erase(entry);
}

const FunctionDefinition* ScoreEnvironment::get_function(UniqueIdentifier name) const {
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    auto it = functions_.find(name);
    return it == functions_.end() ? nullptr : it->second;
}

const FunctionDefinition* ScoreEnvironment::get_function(const std::string& name) const {
    // A number of 0 names nothing and answers null without a search in the tables.
    UniqueIdentifier::number_t n = string2uid(name);
    return n == 0 ? nullptr : get_function(UniqueIdentifier::from_number(n));
}

const FunctionDefinition* ScoreEnvironment::get_function(UniqueIdentifier name,
                                                         UniqueIdentifier domain) const {
    // Held across both the choice of the table and the search in it; `cpu2dico` takes the same
    // lock again, which the recursive mutex allows.
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    const function_table_t* table = cpu2dico(domain);
    if (!table) return nullptr;
    auto it = table->find(name);
    return it == table->end() ? nullptr : it->second;
}

// The default table wins over the domains. Among the domains the first match in the order of their
// identifiers is taken, which need not be the order of registration.
const FunctionDefinition* ScoreEnvironment::get_function_all_domain(UniqueIdentifier name) const {
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    if (const FunctionDefinition* f = get_function(name)) return f;
    for (const auto& [domain, table] : cpu_tables_) {
        auto it = table.find(name);
        if (it != table.end()) return it->second;
    }
    return nullptr;
}

const FunctionDefinition* ScoreEnvironment::get_function_all_domain(const std::string& name) const {
    UniqueIdentifier::number_t n = string2uid(name);
    return n == 0 ? nullptr : get_function_all_domain(UniqueIdentifier::from_number(n));
}

bool ScoreEnvironment::is_defined_function(UniqueIdentifier name) const {
    return get_function_all_domain(name) != nullptr;
}

bool ScoreEnvironment::is_defined_function(const std::string& name) const {
    return get_function_all_domain(name) != nullptr;
}

// Shares its counter and index table with `register_function_domain`, so a domain gets the same
// index whichever of the two sees it first. Registering it again changes nothing.
short ScoreEnvironment::register_cpu(UniqueIdentifier domain) {
    if (domain.is_none()) return 0;
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    auto known = cpu_indices_.find(domain);
    if (known != cpu_indices_.end()) return known->second;
    if (cpu_count_ < max_cpu_domains) {
        short index = ++cpu_count_;
        cpu_indices_[domain] = index;
        // Creates the empty table at once, so that `cpu2dico` knows the domain before any function
        // is registered in it.
        cpu_tables_[domain];
        return index;
    }
    CORVALA_ERROR("Too much CPU domains when defining %s. CPU domains are limited to %d",
                  uid2string(domain).c_str(), static_cast<int>(max_cpu_domains));
    return -1;
}

short ScoreEnvironment::register_cpu(const std::string& domain) {
    return register_cpu(unique_id(domain));
}

short ScoreEnvironment::cpu_domain_index(UniqueIdentifier domain) const {
    if (domain.is_none()) return 0;
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    auto it = cpu_indices_.find(domain);
    return it == cpu_indices_.end() ? -1 : it->second;
}

// The lock is released on return. The pointer stays good when other domains are added, since map
// nodes do not move, but a caller that reads the table holds `functions_lock_` itself for as long
// as it does, as the callers here do.
const ScoreEnvironment::function_table_t*
ScoreEnvironment::cpu2dico(UniqueIdentifier domain) const {
    if (domain.is_none()) return &functions_;
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    auto it = cpu_tables_.find(domain);
    if (it != cpu_tables_.end()) return &it->second;
    CORVALA_ERROR("Unknow cpu domain '%s'", domain_text(domain));
    return nullptr;
}

// Stops at the first function that refuses the domain. A registered domain with an empty table
// answers true; an unknown one answers false after the report from `cpu2dico`.
bool ScoreEnvironment::check_cpu_domain(UniqueIdentifier domain) const {
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    const function_table_t* table = cpu2dico(domain);
    if (!table) return false;
    for (const auto& [name, f] : *table)
        if (f && !f->check_cpu(domain)) return false;
    return true;
}

// Only the default table is filtered, whereas every entry of a domain table counts. With 3
// user-defined functions in the default table and domain tables of 2 and 4 entries, the answer is
// 9.
int ScoreEnvironment::count_user_defined_functions() const {
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    int n = 0;
    for (const auto& [name, f] : functions_)
        if (f && f->is_user_defined()) ++n;
    for (const auto& [domain, table] : cpu_tables_)
        n += static_cast<int>(table.size());
    return n;
}

std::vector<std::pair<UniqueIdentifier, ScoreEnvironment::function_table_t>>
ScoreEnvironment::cpu_tables_snapshot() const {
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    // The index comes first in the pair so that the sort follows registration; `cpu_indices_`
    // itself is ordered by identifier.
    std::vector<std::pair<short, UniqueIdentifier>> by_index;
    for (const auto& [domain, index] : cpu_indices_)
        by_index.emplace_back(index, domain);
    std::sort(by_index.begin(), by_index.end());
    std::vector<std::pair<UniqueIdentifier, function_table_t>> out;
    for (const auto& [index, domain] : by_index) {
        auto table = cpu_tables_.find(domain);
        out.emplace_back(domain, table == cpu_tables_.end() ? function_table_t{} : table->second);
    }
    return out;
}

ScoreEnvironment::function_table_t ScoreEnvironment::function_table_snapshot() const {
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    return functions_;
}

void ScoreEnvironment::compute_and_propage_in_functions(Score* score) const {
    // Walks a copy, so the functions' lock is free while each function does its work, and a change
    // to the table meanwhile cannot disturb the loop. Functions registered during the walk are not
    // visited.
    for (const auto& [name, f] : function_table_snapshot())
        if (f) f->compute_and_propage(score);
}

// The domain tables and the registration sequence are left as they are.
void ScoreEnvironment::remove_user_defined_functions() {
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    for (auto it = functions_.begin(); it != functions_.end();) {
        if (it->second && it->second->is_user_defined()) {
            // Values of the cleared score may still name it: it stays alive, unlisted,
            // until the environment goes.
            detached_functions_.push_back(it->second);
            // `erase` gives the next entry, the removed one's iterator being dead; the function
            // was put in the kept list just before, while it could still be read.
            it = functions_.erase(it);
        } else
            ++it;
    }
}

// `cpu_indices_` holds only named domains, so flag 0, the default domain's, is not raised.
void ScoreEnvironment::kill_all_cpu() {
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    for (const auto& [domain, index] : cpu_indices_)
        set_cpu_flag(index, true);
}

void ScoreEnvironment::force_cpu_reset() {
    FunctionDefinition::force_cpu_reset(this);
    // Taken by reference to the pointer, so that the array itself is cleared, slot 0 included.
    for (const Action*& running : cpu_computations_)
        running = nullptr;
    // Advanced last and with release order: a thread that reads the new number with
    // `cpu_reset_epoch` also sees the computations forgotten.
    cpu_reset_epoch_.fetch_add(1, std::memory_order_acq_rel);
}

// Polls every millisecond with no time limit, so a caller holding a lock that one of those threads
// still needs would wait forever. The acquire load pairs with the decrement in `cpu_thread_ended`,
// making what the threads wrote visible here.
void ScoreEnvironment::wait_cpu_threads() const {
    while (cpu_threads_.load(std::memory_order_acquire) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The environment deletes `f` at the end, so it must not already be in a table or in the kept
// list. A null is ignored.
void ScoreEnvironment::adopt_function(const FunctionDefinition* f) {
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    if (f) detached_functions_.push_back(f);
}

void ScoreEnvironment::drain_function_tables() {
    // Each entry leaves its table before its function is deleted, so the function's own
    // unregistering finds nothing left to remove.
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    // Starts again from `begin()` each time, because deleting one function may unlist others and
    // would invalidate a saved iterator. The lock stays held, and being recursive it lets
    // `unset_function` take it again on this thread.
    while (!functions_.empty()) {
        const FunctionDefinition* f = functions_.begin()->second;
        functions_.erase(functions_.begin());
        delete f;
    }
    // A range loop is enough at this level: `unset_function` erases entries but never a domain's
    // table.
    for (auto& [domain, table] : cpu_tables_) {
        while (!table.empty()) {
            const FunctionDefinition* f = table.begin()->second;
            table.erase(table.begin());
            delete f;
        }
    }
    // In the order they were kept (the table's order for a cleared score's functions):
    // deleting one may delete, and unlist, others it shares.
    while (!detached_functions_.empty()) {
        // The entry is read and removed before the delete, for the same reason as in the tables: a
        // nested `unset_function` may shorten this vector.
        const FunctionDefinition* f = detached_functions_.front();
        detached_functions_.erase(detached_functions_.begin());
        delete f;
    }
}
