// Calendar dates, the instance's clock and the machine's addresses.
#include "Base/Error.h"
#include "Base/WallClock.h"
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_system.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <arpa/inet.h>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

TimeDate::TimeDate(ScoreEnvironment* env) : PredefinedFunction(env, "@time", 0, false) {}

// Months count from 0, as in tm_mon: 0 is January and 11 is December. A number outside that range
// gives an empty Value instead of reading past the table.
Value TimeDate::name_of_month(long month) {
    static const char* const names[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
    if (month < 0 || month > 11) return Value();
    return string_value(names[month]);
}

// Days count from 0 for Sunday to 6 for Saturday, as in tm_wday.
Value TimeDate::name_of_day(long day) {
    static const char* const names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    if (day < 0 || day > 6) return Value();
    return string_value(names[day]);
}

// With no argument, gives the present moment in local time. A single number replaces the date and
// keeps local time; a single value of another kind keeps the present date and chooses local time
// or GMT.
Value TimeDate::apply(_param_t& args) const {
    time_t t = std::time(nullptr);
    bool local = true;
    if (args.size() == 1) {
        if (args[0].is_numeric())
            t = static_cast<time_t>(args[0]->get_int());
        else
            local = args[0]->get_bool();
    } else if (args.size() == 2) {
        // The two arguments may come in either order. The first is tested first, so if both are
        // numeric it is the date and the second is read as a truth value.
        if (args[0].is_numeric()) {
            t = static_cast<time_t>(args[0]->get_int());
            local = args[1]->get_bool();
        } else if (args[1].is_numeric()) {
            t = static_cast<time_t>(args[1]->get_int());
            local = args[0]->get_bool();
        } else {
            CORVALA_ERROR("%s: bad argument: got %s and %s", name().c_str(), args[0]->kindname(),
                          args[1]->kindname());
            CORVALA_WARNING("%s: when two arguments are present, one must be numeric (number of "
                            "seconds since 00:00:00 UTC, January 1, 1970), the other a boolean "
                            "(true = local time, false = GMT time)",
                            name().c_str());
            return Value();
        }
    } else if (args.size() > 2) {
        CORVALA_ERROR("%s: bad argument numbers: 0, 1 or 2 expected, %zu provided", name().c_str(),
                      args.size());
        return Value();
    }
    struct tm fields {};
    // The _r forms fill the caller's own structure instead of one shared by the whole process.
    // They return null when the year does not fit its field, as with an extremely large number of
    // seconds.
    if ((local ? localtime_r(&t, &fields) : gmtime_r(&t, &fields)) == nullptr) {
        CORVALA_ERROR("%s: bad argument", name().c_str());
        return Value();
    }
    map_t out;
    out.emplace(string_value("sec"), IntValue(fields.tm_sec));
    out.emplace(string_value("min"), IntValue(fields.tm_min));
    out.emplace(string_value("hour"), IntValue(fields.tm_hour));
    out.emplace(string_value("mday"), IntValue(fields.tm_mday));
    // Kept as the C library counts it, from 0, while mday starts at 1: the first of January has
    // mon 0 and mday 1. The entry "month" below gives the name.
    out.emplace(string_value("mon"), IntValue(fields.tm_mon));
    // tm_year counts from 1900, so 124 is stored as 2024.
    out.emplace(string_value("year"), IntValue(fields.tm_year + 1900L));
    out.emplace(string_value("wday"), IntValue(fields.tm_wday));
    out.emplace(string_value("yday"), IntValue(fields.tm_yday));
    // Not a plain boolean: the C library uses a positive value for summer time, 0 for none and a
    // negative one when it does not know.
    out.emplace(string_value("summer_time"), IntValue(fields.tm_isdst));
    out.emplace(string_value("zone"), string_value(fields.tm_zone ? fields.tm_zone : ""));
    // In seconds east of UTC, so a zone one hour ahead gives 3600.
    out.emplace(string_value("gmt_offset"), IntValue(fields.tm_gmtoff));
    out.emplace(string_value("month"), name_of_month(fields.tm_mon));
    out.emplace(string_value("day"), name_of_day(fields.tm_wday));
    // The seconds the fields were computed from. Passing them back as the numeric argument
    // describes the same moment again.
    out.emplace(string_value("date"), IntValue(static_cast<long>(t)));
    return new_map(std::move(out));
}

ExternalTime::ExternalTime(ScoreEnvironment* env)
    : PredefinedFunction(env, "@host_date", 0, false) {}

// Reads the wall clock directly; the environment and its logical date are not consulted.
Value ExternalTime::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    return FloatValue(GetCurrentUnixTime());
}

GetIPAddress::GetIPAddress(ScoreEnvironment* env)
    : PredefinedFunction(env, "@my_ip_addresses", 0, false) {}

// The map goes from interface name to a pair, the family and the address text. If the system
// cannot list the interfaces the map is empty and no error is reported.
Value GetIPAddress::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    map_t out;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return new_map(std::move(out));
    for (struct ifaddrs* a = list; a; a = a->ifa_next) {
        // getifaddrs may list an interface with no address, so the pointer must be tested before
        // its family is read.
        if (!(a->ifa_flags & IFF_UP) || !a->ifa_addr) continue;
        // Only IPv4 entries are listed: another family's bytes are no IPv4 address.
        if (a->ifa_addr->sa_family != AF_INET) continue;
        // INET_ADDRSTRLEN has room for the longest dotted IPv4 text and its final null.
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        const std::string address(text);
        // The match is on the exact text, so only these two addresses are left out, not the whole
        // loopback range.
        if (address == "127.0.0.1" || address == "0.0.0.0") continue;
        // Assignment by interface name: when one interface has several IPv4 addresses, the last
        // one listed replaces the others.
        out[string_value(a->ifa_name)] = new_tab({string_value("ipv4"), string_value(address)});
    }
    // The list belongs to this function once getifaddrs succeeds. The loop skips entries with
    // continue and never returns, so this single call releases it.
    freeifaddrs(list);
    return new_map(std::move(out));
}

// ---- the OSC encoding switches ----

namespace {

// "@set_osc_handling_int64"/"_double": a number asks for 64 bits unless it is 32; anything
// else is taken as a truth value.
bool wants_64_bits(const Value& v) {
    // So 64 gives true and 32 gives false, but 0 gives true as well: a number is not read as a
    // truth value here.
    if (v.is_numeric()) return v->get_int() != 32;
    return v->get_bool();
}

} // namespace

SetOscHandlingTab::SetOscHandlingTab(ScoreEnvironment* env)
    : PredefinedFunction(env, "@set_osc_handling_tab", 1, false) {}
Value SetOscHandlingTab::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    corvala_core* core = env ? env->core() : nullptr;
    if (!core) return Value();
    // The test is for an integer, not for any number: an integer selects a level, while a float
    // goes to the truth value form below.
    if (args[0]->is<IntValue>())
        return IntValue(core->osc_handling_tab_level(static_cast<int>(args[0]->get_int())));
    return IntValue(core->osc_handling_tab(args[0]->get_bool()));
}

SetOscHandlingInt::SetOscHandlingInt(ScoreEnvironment* env)
    : PredefinedFunction(env, "@set_osc_handling_int64", 1, false) {}
Value SetOscHandlingInt::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    corvala_core* core = env ? env->core() : nullptr;
    if (!core) return Value();
    // The result is what the core's setter returns, not the request itself. Without a core nothing
    // is set and the Value is empty.
    return BoolValue(core->osc_handling_int64(wants_64_bits(args[0])));
}

SetOscHandlingDouble::SetOscHandlingDouble(ScoreEnvironment* env)
    : PredefinedFunction(env, "@set_osc_handling_double", 1, false) {}
Value SetOscHandlingDouble::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    corvala_core* core = env ? env->core() : nullptr;
    if (!core) return Value();
    // Uses the same reading of the argument as the integer switch, so 32 asks for the narrow form
    // and any other number for 64 bits.
    return BoolValue(core->osc_handling_double(wants_64_bits(args[0])));
}
