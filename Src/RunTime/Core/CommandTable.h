// The command table of one core: the control vocabulary shared by the score's internal
// commands and the editor's remote commands. Each entry names its argument kind, whether
// a remote sender may run it, and the operation of the core it reaches. Filled once when
// the core is built, read-only afterwards, so entries keep their addresses.
#pragma once

#include "Exp/Values/Values.h"
#include "Tree/Actions/Commands.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class corvala_core;
class NewInterpolatedMap;

enum cmd {
    cmd_void = 0,
    cmd_int = 1,
    cmd_float = 2,
    cmd_string = 3,
    cmd_string_string = 4,
    cmd_float_int = 5,
    cmd_int_int_int = 6,
    cmd_float_list = 7,
    cmd_int_int = 8,
    cmd_string_value = 9,
    cmd_string_list = 10,
    cmd_nim = 11,
};

// The argument count a kind needs, -1 for any number (zero included). A value outside the
// kinds is an internal fault, reported, and answers -1.
int required_nb_args(cmd kind);

// The arguments of one call, converted for the entry's kind.
struct command_args {
    std::vector<long long> ints;
    std::vector<double> floats;
    std::vector<std::string> strings;
    Value value;
    std::shared_ptr<NewInterpolatedMap> nim;
};

// Who asks for the command: the score and the host are trusted; a remote sender (the
// editor link, the network) may only run the entries marked for it.
enum class command_origin { local, remote };

struct internal_function : CommandEntry {
    cmd kind = cmd_void;
    bool remote_allowed = true;
    std::function<void(corvala_core&, command_args&)> method;
};

class corvala_command_table : public CommandTable {
public:
    const CommandEntry* find(const std::string& name) const override;
    const internal_function* find_function(const std::string& name) const;
    size_t size() const { return table_.size(); }
    // Fills the entries; running it again leaves the table as it is.
    void build();

    // Converts `args` by the entry's kind and runs it on `core`. False, with a report, for
    // an unknown name, a command a remote sender may not run, a wrong count or a value of
    // the wrong kind; the operation is then not called.
    bool invoke(corvala_core& core, const std::string& name, const std::vector<Value>& args,
                command_origin origin = command_origin::local) const;

private:
    void add(const std::string& name, cmd kind, bool remote_allowed,
             std::function<void(corvala_core&, command_args&)> method);
    std::map<std::string, internal_function> table_;
};
