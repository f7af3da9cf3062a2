// The "@dsp_def" declaration: a node of a built-in kind, made after its arguments are
// evaluated. No kind carries a processing engine: every one makes a portless node.
#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Expression.h"
#include "Exp/Values/Values.h"

#include <cstdio>
#include <iostream>
#include <sstream>

namespace {

// The fields are positional, so a zero overlap is still written when a length must follow it. Size
// 64, overlap 0, length 128 gives "64 0 128"; with length 64 it gives just "64".
void show_port_type(std::ostream& os, const buffer_type& t) {
    os << t.size;
    if (t.overlap != 0 || t.length != t.size) os << " " << t.overlap;
    if (t.length != t.size) os << " " << t.length;
}

// The declaration as written, for the score's listing to read back.
std::string declaration_text(const std::string& name, const std::vector<std::string>& inputs,
                             const std::vector<buffer_type>& input_types,
                             const std::vector<buffer_type>& output_types, const std::string& kind,
                             const std::vector<Expression*>& arguments) {
    std::ostringstream os;
    os << "@dsp_def " << name << "(";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (i) os << ", ";
        os << inputs[i];
        // Ports beyond the end of input_types, and ports of the untyped kind, are listed by name
        // alone.
        if (i < input_types.size() && !(input_types[i] == untyped_buffer)) {
            os << ":";
            show_port_type(os, input_types[i]);
        }
    }
    os << ")";
    // Without outputs the whole " : (...)" part is left out, not written as empty parentheses.
    if (!output_types.empty()) {
        os << " : (";
        for (std::size_t j = 0; j < output_types.size(); ++j) {
            if (j) os << ", ";
            show_port_type(os, output_types[j]);
        }
        os << ")";
    }
    os << " := " << kind << "(";
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        if (k) os << ", ";
        // A null argument still keeps its place between the commas.
        if (arguments[k]) arguments[k]->show(os);
    }
    os << ")";
    return os.str();
}

} // namespace

// Null is returned without a core or its environment, for a name already in the table, and for a
// kind that dspBuiltin lacks. The name is tested before the kind, so a redefinition with an
// unknown kind reports only the redefinition.
DspNode* DspFactory::create(corvala_core* core, const std::string& name,
                            std::vector<std::string>& inputs,
                            const std::vector<triplet>& input_types,
                            const std::vector<triplet>& output_types, const std::string& kind,
                            const std::vector<Expression*>& arguments,
                            const yy::location& location) {
    // Takes over the argument expressions: the destructor releases them on every way out, early
    // returns included, so the caller must not use them afterwards.
    struct Release {
        const std::vector<Expression*>& arguments;
        ~Release() {
            for (Expression* e : arguments)
                ARoot::release(nullptr, e);
        }
    } release{arguments};
    ScoreEnvironment* genv = core ? env_from(core) : nullptr;
    if (!genv) return nullptr;
    if (const DspDefinition* known = genv->get_dsp(name)) {
        post_on_reporting_objectf("Warning: %s DSP %s already defined. Ignore the redefinition.",
                                  known->dsp_kind(), known->name.c_str());
        error_location("first definition", known->location);
        error_location("redefinition", location);
        return nullptr;
    }
    const std::vector<buffer_type> in_types(input_types.begin(), input_types.end());
    const std::vector<buffer_type> out_types(output_types.begin(), output_types.end());
    // The lookup key is the kind without its first five characters; a kind of five characters or
    // fewer gives an empty key. The messages and the declaration text keep the full kind.
    const std::string key = kind.size() > 5 ? kind.substr(5) : std::string();
    std::cerr << "Creating effect from " << key << std::endl;
    if (!dspBuiltin.count(key)) {
        char text[1024];
        std::snprintf(text, sizeof text, "%s effect is not a builtin effect.", kind.c_str());
        CORVALA_ERROR("%s", text);
        return nullptr;
    }
    std::vector<Value> values;
    values.reserve(arguments.size());
    for (Expression* e : arguments)
        values.push_back(e ? e->eval() : Value());
    // The declaration text is built while the arguments are still held, as they are released only
    // when the function returns.
    auto* node =
        new DummyDspNode(&genv->dsp_chain(), core, name, location,
                         declaration_text(name, inputs, in_types, out_types, kind, arguments));
    genv->set_dsp(node);
    return node;
}
