#include "Exp/Environment/DspNodes.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Expressions/Expression.h"

#include <ostream>

DspNode* DummyDspNode::create(corvala_core*, const std::string&, const std::vector<std::string>&,
                              const std::vector<DspPortType>&, const std::vector<DspPortType>&,
                              const std::string&, const yy::location&) {
    return nullptr;
}

DspNode* DummyDspNode::create(corvala_core*, const std::string&, const std::string&, long,
                              const yy::location&) {
    return nullptr;
}

DspNode* DummyDspNode::create(corvala_core*, const std::string&, const std::string&,
                              const yy::location&) {
    return nullptr;
}

FactoryDspNode::FactoryDspNode(std::string name, std::vector<std::string> input_names_,
                               std::vector<DspPortType> input_types_,
                               std::vector<DspPortType> output_types_, std::string maker_,
                               std::vector<Expression*> arguments_)
    : DspNode(std::move(name)), input_names(std::move(input_names_)),
      input_types(std::move(input_types_)), output_types(std::move(output_types_)),
      maker(std::move(maker_)), arguments(std::move(arguments_)) {}

FactoryDspNode::~FactoryDspNode() {
    for (Expression* e : arguments)
        ARoot::release(nullptr, e);
}

bool FactoryDspNode::is_audio_input(size_t i) const {
    return i < input_names.size() && input_names[i].compare(0, 2, "$$") == 0;
}

namespace {

void show_type(std::ostream& os, const DspPortType& t) {
    if (t[0] == -1 && t[1] == 0 && t[2] == -1) return;
    os << ":" << t[0];
    if (t[1] != 0 || t[2] != t[0]) os << " " << t[1];
    if (t[2] != t[0]) os << " " << t[2];
}

} // namespace

std::ostream& FactoryDspNode::show(std::ostream& os) const {
    os << "@dsp_def " << name() << "(";
    for (size_t i = 0; i < input_names.size(); ++i) {
        if (i) os << ", ";
        os << input_names[i];
        if (i < input_types.size()) show_type(os, input_types[i]);
    }
    os << ")";
    if (!output_types.empty()) {
        os << " : (";
        for (size_t j = 0; j < output_types.size(); ++j) {
            const DspPortType& t = output_types[j];
            if (j) os << ", ";
            os << t[0];
            if (t[1] != 0 || t[2] != t[0]) os << " " << t[1];
            if (t[2] != t[0]) os << " " << t[2];
        }
        os << ")";
    }
    os << " := " << maker << "(";
    for (size_t k = 0; k < arguments.size(); ++k) {
        if (k) os << ", ";
        if (arguments[k]) arguments[k]->show(os);
    }
    return os << ")\n";
}

DspNode* DspFactory::create(corvala_core* core, const std::string& name,
                            const std::vector<std::string>& argument_names,
                            const std::vector<DspPortType>& argument_types,
                            const std::vector<DspPortType>& output_types, const std::string& maker,
                            std::vector<Expression*> arguments, const yy::location& loc) {
    GlobalEnvironment* genv = core ? env_from(core) : nullptr;
    if (!genv || genv->get_dsp(name)) {
        for (Expression* e : arguments)
            ARoot::release(nullptr, e);
        if (genv) {
            CORVALA_ERROR("DSP definition: '%s' is already defined", name.c_str());
            error_location("dsp definition", loc);
        }
        return nullptr;
    }
    auto* node = new FactoryDspNode(name, argument_names, argument_types, output_types, maker,
                                    std::move(arguments));
    genv->set_dsp(node);
    return node;
}
