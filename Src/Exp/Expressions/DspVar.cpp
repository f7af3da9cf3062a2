/*
 * Lets score expressions read and assign a dsp variable whose block the audio thread also reads.
 * The constructor finds the definition by name, and the reads, assignments and curve calls go
 * through that pointer, doing nothing or answering a default Value when it is null. A plain
 * assignment fills the block through `fill_buffer_from_cte`, then signals the change with
 * `curve_moved`.
 */
#include "Exp/Expressions/DspVar.h"

#include "Base/ConsoleSink.h"
#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Values/Values.h"

#include <cmath>
#include <cstdio>
#include <ostream>

DspVar::DspVar(corvala_core* core, const std::string& name, const yy::location& loc)
    : Reference(core, name, loc) {
    ScoreEnvironment* genv = core ? env_from(core) : nullptr;
    DspDefinition* known = genv ? genv->get_dsp(name) : nullptr;
    definition = known ? known->dspvar() : nullptr;
    // The node is built even when the name is unknown, so the methods below must each test
    // `definition`.
    if (!definition) {
        CORVALA_ERROR("Undeclared dsp variable '%s'", name.c_str());
        error_location(loc);
    }
}

Value DspVar::eval() const {
    if (!definition) return Value();
    const double sample = definition->get_current_value();
    // A NaN sample reads as no value, the same answer as for an undeclared variable.
    return std::isnan(sample) ? Value() : Value(FloatValue(sample));
}

void DspVar::set_reference(const TaggedValue& v) const {
    if (!definition) return;
    fill_buffer_from_cte(*definition, v);
    // Called after the fill has returned and released the chain's lock, whether or not the fill
    // wrote anything.
    definition->curve_moved();
}

void DspVar::start_curve_assignment(exec_curve* curve, SeqContFunction* function, int index) const {
    if (definition) definition->start_curve_assignment(curve, function, index);
}

void DspVar::stop_curve_assignment(exec_curve* curve, SeqContFunction* function, int index) const {
    if (definition) definition->stop_curve_assignment(curve, function, index);
}

std::ostream& DspVar::show(std::ostream& os, int) const {
    return os << name;
}

const Expression::_etag_t* DspVar::etag() const {
    static const _etag_t* t = register_etag(ETAG_DspVar, "DspVar");
    return t;
}

long DspVar::compare_with(const Expression* other) const {
    const int c = name.compare(static_cast<const DspVar*>(other)->name);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void fill_buffer_from_cte(DspVarDef& variable, const TaggedValue& v) {
    // A definition that is not a DspCurve is left unchanged, without a report.
    auto* cvar = dynamic_cast<DspCurve*>(&variable);
    if (!cvar) return;
    // A running curve's step: the window the curve hands over carries the value, and every
    // block copies that window over this one; taking the chain's lock would only make the
    // audio thread skip a block.
    if (cvar->curve) return;
    // The audio thread reads the block: it is written whole, under the chain's lock.
    std::lock_guard<std::recursive_mutex> hold(variable.chain->lock());
    int length = 0;
    double* block = variable.constant_block(length);
    // A null block or a length of zero or less gives n = 0, so the loops below write nothing.
    const std::size_t n = block && length > 0 ? static_cast<std::size_t>(length) : 0;
    if (v.is_numeric()) {
        for (std::size_t i = 0; i < n; ++i)
            block[i] = v.get_double();
        return;
    }
    if (const TabValue* tab = v.as<TabValue>()) {
        const std::size_t size = tab->val ? tab->val->size() : 0;
        if (size == 0) {
            char text[1024];
            std::snprintf(text, sizeof text, "Warning: empty tab to fill dsp cvar %s",
                          variable.name.c_str());
            console_line(ConsoleLineKind::post, nullptr, text);
        }
        // The block's length rules, not the tab's: with n = 4, the tab [1, 2] gives 1, 2, 0, 0,
        // and a longer tab is cut at n. An empty tab fills the block with zeros after its warning.
        for (std::size_t i = 0; i < n; ++i) {
            if (i >= size) {
                block[i] = 0.0;
                continue;
            }
            const Value& element = (*tab->val)[i];
            if (element.is_numeric()) {
                block[i] = element->get_double();
            } else {
                // A bad element becomes 0 and is reported once for each occurrence; the filling
                // goes on, so no old sample stays in the block.
                block[i] = 0.0;
                CORVALA_ERROR("Non numeric value in dsp cvar %s non scalar assignment",
                              variable.name.c_str());
            }
        }
        return;
    }
    CORVALA_ERROR("Bad value in dsp cvar %s assignment", variable.name.c_str());
}
