// STAND-IN: see GlobalEnvironment.h.
#include "Exp/GlobalEnvironment.h"

// The header only declares this static member, so the program needs this one definition; the map
// is empty until something is inserted.
std::map<std::string, std::string> GlobalEnvironment::compiled_predefined_function;

bool GlobalEnvironment::eval_symbol(Value&, const std::string&) const {
    return false;
}

bool GlobalEnvironment::exeuid_exist_in_some_object(unsigned long) {
    return false;
}

ProcDefinition* GlobalEnvironment::get_proc(UniqueIdentifier) const {
    return nullptr;
}
