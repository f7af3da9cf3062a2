// The firing of a message: to an OSC sender, an output file, a message callback or the
// instant's batch for a host receiver; and the firing of an assertion, which lists the
// running instances it failed in. Both fill what the core owns (its batch, its senders),
// so they sit with the run time, and the message's model need not see it.
#include "Base/Error.h"
#include "Base/Log.h"
#include "Exp/Environment/OutputFiles.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/MessageShells.h"
#include "RunTime/Execution/exec.h"
#include "RunTime/Osc/OscManager.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Proc.h"

#include <cstdio>
#include <sstream>

namespace {

const ProcValue* receiver_proc(const Expression* r) {
    const TaggedValue* v = r ? r->is_value() : nullptr;
    return v ? v->as<ProcValue>() : nullptr;
}

} // namespace

unsigned long CorvAssert::Fire(double position, double late, duration_type unit) {
    if (!guard_holds()) return 0;
    trace("assert");
    if (!expression || expression->eval()->get_bool())
        return Fire_continuation(position, late, unit);
    // What the score sent before the failure reaches the host before the report.
    corvala_message::purge_messages_when_assertion_fails(core);
    CORVALA_ERROR("ASSERTION FAILED on expression: %s", expression->ARoot::show().c_str());
    for (SharedPtr<CorvTimer> exe = core ? core->current_exe() : nullptr; exe;
         exe = exe->parent_instance()) {
        const std::string name = exe->if_label();
        if (name.empty()) {
            if (exe->action) ::error_location("", exe->action->location);
            continue;
        }
        char text[1024];
        std::snprintf(text, sizeof text, "    in %s", name.c_str());
        CORVALA_LOG(LogLevel::ERROR) << text;
        CORVALA_ERROR("%s", text);
    }
    ::error_location("assertion failed", location);
    return Fire_continuation(position, late, unit);
}

namespace {

// Numbers also travel as doubles, which the host's sending reads; a Bool goes as the 1
// or 0 its outlets write, since it has no double of its own.
void append_argument(message_t& m, const Value& v) {
    // One read of the kind and the payloads read in place: this runs for every argument of
    // every firing.
    if (const IntValue* i = v->as<IntValue>())
        m.args.push_back(static_cast<double>(i->val));
    else if (const FloatValue* f = v->as<FloatValue>())
        m.args.push_back(f->val);
    else if (v->is<BoolValue>())
        m.args.push_back(v->get_bool() ? 1.0 : 0.0);
    m.values.push_back(v);
}

// A value of any kind: a tab goes element by element, a NIM as its printed form, and what
// a host cannot receive as the name of its kind, after a report.
void append_value(message_t& m, const Value& v, const yy::location& location) {
    if (v->atomic() || v->is<StringValue>()) {
        append_argument(m, v);
    } else if (const TabValue* t = v->as<TabValue>()) {
        if (!t->val) return;
        for (const Value& x : *t->val) {
            if (x->atomic() || x->is<StringValue>()) {
                append_argument(m, x);
            } else {
                m.values.push_back(string_value("<compound>"));
                CORVALA_ERROR("Cannot handle argument type %s (within a tab) in message (as)",
                              x->kindname());
                post_location(location);
            }
        }
    } else if (v->is<NimValue>()) {
        m.values.push_back(string_value("NIM"));
        const std::string printed = v->get_string();
        m.values.push_back(string_value(printed.size() > 3 ? printed.substr(3) : ""));
    } else {
        m.values.push_back(string_value(std::string("<") + v->kindname() + ">"));
        CORVALA_ERROR("Cannot handle argument type %s in message", v->kindname());
        post_location(location);
    }
}

} // namespace

void Message::Fire_osc(const OscOutput* sender) const {
    corvala_core* c = core;
    OscManager* manager = c ? c->osc_manager() : nullptr;
    const CorvTimer* exe = manager ? manager->current_exe() : nullptr;
    Expression* const* items = this->items();
    for (std::size_t l = 0; l < lines(); ++l) {
        const std::size_t first = begin_of_line(l), last = end_of_line(l);
        local_pack<4> pack(last - first);
        // A short line is evaluated from its last argument to its first, a longer one in
        // order: the order in which their side effects are seen.
        if (last - first <= 3)
            for (std::size_t i = last - first; i > 0; --i)
                (*pack)[i - 1] = items[first + i - 1]->eval();
        else
            for (std::size_t i = 0; i < last - first; ++i)
                (*pack)[i] = items[first + i]->eval();
        (void)sender->Send(exe, *pack, location);
    }
}

void Message::fire_outfile(OFile& file) const {
    if (!file.is_open()) {
        CORVALA_ERROR("Cannot write into output %s (file: %s)", file.name().c_str(),
                      file.path().c_str());
        error_location("message: ");
        return;
    }
    std::ostringstream os;
    for (const Expression* e : arguments()) {
        const Value v = e->eval();
        if (const StringValue* text = v->as<StringValue>())
            os << text->text();
        else
            v->show(os, 0);
    }
    file.write(os.str());
}

void Message::send_async(const std::string& receiver_text) {
    if (!core) return;
    GlobalEnvironment* genv = core->global_environment();
    const double now = genv ? genv->now : 0.0;
    // Only traces read the text, so its record is made only for them.
    std::string* const kept_text = core->tracing() ? &trace_text_to_fill() : nullptr;
    const bool keep_text = kept_text != nullptr;
    if (fixed_line_ && !keep_text) {
        // Nearly every message: nothing to evaluate, so the batch cannot grow meanwhile,
        // and nothing to trace.
        message_t& m = core->out_batch.add(receiver_text, now, location);
        // A shell keeps its room: asking for it again would be a call.
        if (m.values.capacity() < arg_count_) m.values.reserve(arg_count_);
        for (std::size_t i = 0; i < arg_count_; ++i)
            append_argument(m, fixed_value(i));
        return;
    }
    const std::size_t line_total = lines();
    const lowering::HotExpression* hot = hot_argument();
    for (std::size_t l = 0; l < line_total; ++l) {
        const std::size_t begin = begin_of_line(l), end = end_of_line(l);
        if (keep_text) kept_text->clear();
        MessageBatch& batch = core->out_batch;
        batch.add(receiver_text, now, location).values.reserve(end - begin);
        // The batch may grow while the arguments are evaluated (a function that sends).
        const std::size_t at = batch.size() - 1;
        for (std::size_t i = begin; i < end; ++i) {
            const Value& fixed = fixed_value(i);
            if (is_fixed(fixed)) {
                if (keep_text) kept_text->append(" ").append(fixed->get_string());
                append_argument(batch[at], fixed);
                continue;
            }
            const Value v = hot ? hot->eval(*items()[i]) : items()[i]->eval();
            hot = nullptr;
            if (keep_text) kept_text->append(" ").append(v->get_string());
            append_value(batch[at], v, location);
        }
        trace("message");
    }
}

bool Message::silenced() const {
    if (mute || !core) return mute;
    if (core->muted(tracks)) return true;
    return core->ff_message_mode == scrub_mute ||
           (core->ff_message_mode == scrub_skip_local && locality == LOCAL);
}

namespace {

// One argument line into a pack of n slots: extra arguments gather into a tab in the last
// slot, missing ones stay undefined. False, after the report, when there is no slot.
bool fill_callback_parameter(_param_t& pack, Expression* const* first, Expression* const* last,
                             const yy::location& location) {
    const std::size_t n = pack.size();
    if (n == 0) {
        CORVALA_ERROR("Message callback must have at least one argument");
        ::error_location(location);
        return false;
    }
    const std::size_t c = static_cast<std::size_t>(last - first);
    std::size_t i = 0;
    Expression* const* it = first;
    if (c > n) {
        for (; i + 1 < n; ++i, ++it)
            pack[i] = (*it)->eval();
        data_tab_t rest;
        for (; it != last; ++it)
            rest.push_back((*it)->eval());
        pack[n - 1] = TabValue(std::make_shared<data_tab_t>(std::move(rest)));
    } else {
        for (; it != last; ++it, ++i)
            pack[i] = (*it)->eval();
    }
    return true;
}

} // namespace

void Message::callback(const TaggedValue* value) const {
    const int arity = value->nb_args();
    const std::size_t line_total = lines();
    const std::size_t n = arity < 0 ? line_total : static_cast<std::size_t>(arity);
    Expression* const* items = this->items();
    for (std::size_t l = 0; l < line_total; ++l) {
        local_pack<4> pack(n);
        if (!fill_callback_parameter(*pack, items + begin_of_line(l), items + end_of_line(l),
                                     location))
            return;
        (void)value->apply(*pack);
    }
}

void Message::callback(ProcDefinition* def, double position, double late,
                       duration_type unit) const {
    if (!def) {
        CORVALA_ERROR("Bad proc application : unknown process %s", header_text().c_str());
        ::error_location(location);
        return;
    }
    const std::size_t n = def->nb_params < 0 ? 0 : static_cast<std::size_t>(def->nb_params);
    Expression* const* items = this->items();
    for (std::size_t l = 0; l < lines(); ++l) {
        local_pack<4> pack(n);
        if (!fill_callback_parameter(*pack, items + begin_of_line(l), items + end_of_line(l),
                                     location))
            return;
        (void)def->execute(*pack, position, late, unit, EXE_RUN_NORMAL, nullptr, nullptr);
    }
}

// A header names, in this order, an output file, a message callback, or a host receiver.
void Message::fire_header(const std::string& text, double position, double late,
                          duration_type unit) {
    GlobalEnvironment* genv = core ? core->global_environment() : nullptr;
    if (core && core->has_osc_senders())
        if (const OscOutput* sender = core->get_osc_send(text)) {
            Fire_osc(sender);
            return;
        }
    if (!genv || genv->plain_headers()) {
        send_async(text);
        return;
    }
    const Value* cb = genv->get_message_callback(text);
    if (OFile* file = genv->find_output_file(text))
        fire_outfile(*file);
    else if (const auto* p = cb ? (*cb)->as<ProcValue>() : nullptr)
        callback(p->val.definition(), position, late, unit);
    else if (cb && ((*cb)->is<FctValue>() || (*cb)->is<PafValue>() || (*cb)->is<MapValue>() ||
                    (*cb)->is<NimValue>() || (*cb)->is<TabValue>()))
        callback(&cb->forget());
    else
        send_async(text);
}

// Guard, effect, then the continuation, which an error of the effect never stops.
unsigned long Message::Fire(double position, double late, duration_type unit) {
    if (guard_holds() && !silenced()) {
        switch (route_) {
        case Route::constant_header:
            fire_header(constant_header(), position, late, unit);
            break;
        case Route::callback_value:
            callback(receiver->is_value());
            break;
        case Route::proc:
            // Looked up at each firing: the definition known at load time may have been
            // replaced since, or defined only after the message.
            callback(receiver_proc(receiver.get())->val.definition(), position, late, unit);
            break;
        case Route::evaluated: {
            const Value header = receiver->eval();
            if (!header->is<StringValue>() && !header->is<SymbValue>()) {
                CORVALA_ERROR("Bad message header: string expected, got a %s", header->kindname());
                ::error_location(location);
            } else {
                fire_header(header->get_string(), position, late, unit);
            }
            break;
        }
        }
    }
    return Fire_continuation(position, late, unit);
}
