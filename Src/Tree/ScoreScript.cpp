// What the score's script does with its actions: release, print and fire them. Beside the
// actions, so that the environment holding the script needs none of the action tree.
#include "Base/Log.h"
#include "Exp/Environment/Script.h"
#include "Exp/Expressions/Assignment.h"
#include "Tree/Action.h"

#include <cctype>
#include <sstream>
#include <string>

void ScoreEnvironment::Script::clear() {
    std::vector<Action*> gone;
    gone.swap(actions_);
    for (Action* a : gone)
        ARoot::release(nullptr, a);
}

std::ostream& ScoreEnvironment::Script::show(std::ostream& os) const {
    for (const Action* a : actions_)
        if (a) a->show(os);
    return os;
}

void ScoreEnvironment::Script::run(Environment* globals,
                                   const std::function<void()>& after_each) const {
    CORVALA_LOG(LogLevel::INFO) << "run script";
    // A copy: an action may load text that adds to the script.
    const std::vector<Action*> actions = actions_;
    for (Action* a : actions) {
        if (!a) continue;
        if (log_admits(LogLevel::INFO)) {
            // One log line: the printed action ends its own lines.
            std::ostringstream printed;
            printed << *a;
            std::string text = printed.str();
            while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
                text.pop_back();
            CORVALA_LOG(LogLevel::INFO) << "fire action: " << text;
        }
        const Expression* e = a->is_simple_var_assignment();
        if (e && e->kind() == ExprKind::SimpleAssignment)
            static_cast<const SimpleAssignment*>(e)->init_as_global_value(globals);
        else
            (void)a->Fire(0.0, 0.0, RELATIVE);
        if (after_each) after_each();
    }
}
