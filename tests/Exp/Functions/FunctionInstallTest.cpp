// The installation of the built-in libraries: every basic built-in under its name with
// its arity and score-time flag, the system library's, and the table of compiled names.
#include "Exp/Libraries/LibraryTestSupport.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace lt;

// A run of built-ins that share an arity and a flag. An arity of -1 means that the number of
// arguments is not fixed. In the basic, map and tab tables, the sequence of groups and of names
// inside them is itself tested, so a new built-in goes where it is installed, not where it looks
// tidy.
struct Installed {
    std::vector<std::string> names;
    long arity;
    // Compared with is_evaluable_at_load(), which tells whether a call may be computed while the
    // score loads.
    bool at_load;
};

// Groups with equal arity and flag stay apart when another group is installed between them:
// "@copy" has the same settings as "@clone" but comes after "@min" and "@max", so merging the two
// would break the order test.
const std::vector<Installed> basic_library = {
    {{"@clone", "@size", "@empty", "@abs"}, 1, false},
    {{"@min", "@max"}, -1, true},
    {{"@copy"}, 1, false},
    {{"@random"}, 0, false},
    {{"@between"}, 3, true},
    {{"@approx"}, 2, false},
    {{"@is_defined"}, 2, true},
    {{"@symb2midicent", "@hz2symb"}, 1, false},
    {{"@midi2hz", "@midicent2hz", "@hz2midi", "@hz2midicent"}, 1, true},
    {{"@Tracing", "@UnTracing"}, -1, false},
    {{"@+", "@-", "@*", "@/", "@%", "@<", "@<=", "@==", "@!=", "@>", "@>=", "@&&", "@||",
      "@bit_shiftl", "@bit_shiftr", "@bit_or", "@bit_and"},
     2,
     true},
    {{"@is_undef",      "@is_bool",       "@is_int",      "@is_float",
      "@is_numeric",    "@is_string",     "@is_symbol",   "@is_string_or_symb",
      "@is_map",        "@is_tab",        "@is_nim",      "@is_fct",
      "@is_function",   "@is_applicable", "@is_proc",     "@is_exec",
      "@is_obj",        "@type_of",       "@ideal_tempo", "@ideal_beat2sec",
      "@ideal_sec2beat"},
     1,
     false},
    {{"@sin",    "@asin", "@sinh", "@cos",   "@acos", "@cosh", "@tan",  "@atan",
      "@tanh",   "@exp",  "@exp2", "@log10", "@log2", "@log",  "@sqrt", "@tgamma",
      "@lgamma", "@j0",   "@j1",   "@y0",    "@y1",   "@erf",  "@erfc"},
     1,
     true},
    {{"@rand", "@rand_int"}, 1, false},
    {{"@round", "@floor", "@ceil"}, 1, true},
    {{"@pow", "@atan2", "@remainder", "@hypot"}, 2, true},
    {{"@min_val", "@max_val", "@clear", "@min_key", "@max_key", "@next_sil_pos",
      "@next_event_except_sil_pos"},
     1,
     false},
    {{"@current_event"}, 0, false},
    {{"@is_inf", "@is_nan"}, 1, false},
    {{"@nan"}, 0, false},
    {{"@to_num"}, 1, false},
    {{"@base2i", "@i2base", "@parse"}, 2, false},
};

// The map library, then the tab library, each in its own order.
const std::vector<Installed> map_library = {
    {{"@add_pair"}, 3, false},
    {{"@odei_map_function"}, 1, false},
    {{"@score_tempi"}, 0, false},
    {{"@make_pitch_tab", "@make_duration_tab", "@make_bpm_tab", "@optional_attributes",
      "@make_score_map", "@make_duration_map", "@make_bpm_map", "@make_label_pos",
      "@make_label_bpm", "@make_label_duration", "@make_label_pitches"},
     -1,
     false},
    {{"@is_integer_indexed", "@is_list", "@is_vector"}, 1, false},
    {{"@shift_map", "@gshift_map", "@select_map", "@mapval", "@merge", "@map_concat",
      "@map_compose"},
     2,
     false},
    {{"@domain", "@range", "@listify", "@map_reverse"}, 1, false},
};

// "@iota" is the only entry here that may be evaluated at load. "@cons", "@slice" and "@concat"
// show why groups are not merged: their arities run 2, 3, 2 in the order of installation.
const std::vector<Installed> tab_library = {
    {{"@iota"}, 1, true},
    {{"@car", "@cdr", "@last"}, 1, false},
    {{"@cons", "@drop", "@take"}, 2, false},
    {{"@slice"}, 3, false},
    {{"@concat"}, 2, false},
    {{"@median", "@reverse"}, 1, false},
    {{"@is_prefix", "@is_suffix", "@is_subsequence", "@explode", "@push_back"}, -1, false},
    {{"@push_front", "@resize", "@member", "@occurs", "@count", "@find", "@map", "@scan"},
     2,
     false},
    {{"@reduce"}, -1, false},
    {{"@succession"}, 2, false},
    {{"@insert"}, 3, false},
    {{"@remove"}, 2, false},
    {{"@remove_duplicate", "@scramble"}, 1, false},
    {{"@normalize"}, -1, false},
    {{"@stutter", "@rotate"}, 2, false},
    {{"@sputter"}, 3, false},
    {{"@lace", "@permute"}, 2, false},
    {{"@dim", "@shape"}, 1, false},
    {{"@flatten"}, -1, false},
    {{"@reshape"}, 2, false},
    {{"@replace"}, 3, false},
    {{"@sort"}, -1, false},
    {{"@char_is_alnum", "@char_is_alpha", "@char_is_ascii", "@char_is_blank", "@char_is_cntrl",
      "@char_is_digit", "@char_is_graph", "@char_is_lower", "@char_is_print", "@char_is_punct",
      "@char_is_space", "@char_is_upper", "@char_is_xdigit"},
     1,
     false},
    {{"@r_compile", "@r_match", "@r_search", "@r_findall"}, 2, false},
};

// Adds up the group sizes without looking at the names, so a name listed twice counts twice. The
// tests compare the sum with a fixed number, which catches a row lost or added by accident while
// editing a table.
size_t count_names(const std::vector<Installed>& library) {
    size_t n = 0;
    for (const Installed& group : library)
        n += group.names.size();
    return n;
}

// The libraries installed after the tab library, each in its own order.
const std::vector<std::string> other_libraries = {
    // maps
    "@nim2vezer", "@integrate0", "@inverse_symb", "@projection", "@aggregate", "@sample",
    "@linearize", "@align_breakpoints", "@simplify_radial_distance_t",
    "@simplify_radial_distance_v", "@simplify_lang_v", "@filter_median_t", "@window_filter",
    "@filter_min_t", "@filter_max_t", "@concat_nim", "@scale_x", "@scale_y",
    // random generators
    "@rnd_bernoulli", "@rnd_binomial", "@rnd_exponential", "@rnd_gamma", "@rnd_geometric",
    "@rnd_normal", "@rnd_poisson", "@rnd_uniform_int", "@rnd_uniform_float", "@rnd_cauchy",
    "@rnd_chi_squared", "@rnd_negative_binomial", "@rnd_lognormal_distribution", "@rnd_weibull",
    // the system library
    "@arch_darwin", "@arch_linux", "@arch_windows", "@configuration_debug",
    "@configuration_release", "@configuration_arch", "@configuration_audiosample",
    "@configuration_target_architecture", "@_yield", "@_sleep", "@_terminate", "@_print", "@print",
    "@error", "@assertion", "@configuration_faust", "@configuration_odeint",
    "@configuration_compiler_version", "@configuration_compiler_name", "@usage_virtual_memory_size",
    "@usage_resident_memory_size", "@usage_statistics", "@system", "@gnuplot", "@loadvalue",
    "@savevalue", "@dumpvar", "@loadvar", "@priority", "@string2proc", "@string2fun", "@string2obj",
    "@active", "@number_active", "@exe_parent", "@exe_child_of", "@set_osc_handling_tab",
    "@set_osc_handling_int64", "@set_osc_handling_double", "@host_date", "@specified_duration",
    "@is_fastforward", "@is_paused", "@is_stopped", "@is_playing_on", "@is_following_on",
    "@is_running", "@set_max_message_sent_instantaneously", "@time", "@score_duration",
    "@bach_score", "@xml_string", "@xml_read", "@json_string", "@json_read", "@json_write",
    "@read_file", "@pwd", "@user_directory", "@current_load_directory", "@max_absolute_path",
    "@max_patch_path", "@directory_read", "@strip_path", "@my_ip_addresses", "@compilation",
    "@typecheck", "@info",
    // MIDI files
    "@midi_read", "@midi_getChannel", "@midi_isMeta", "@midi_isNoteOff", "@midi_isNoteOn",
    "@midi_isNote", "@midi_isAftertouch", "@midi_isController", "@midi_isPatchChange",
    "@midi_isPressure", "@midi_isPitchbend", "@midi_getCommand", "@midi_getCommandByte",
    "@midi_getMetaType", "@midi_isTempo", "@midi_isEndOfTrack", "@midi_track2ascii",
    // ODE solving
    "@solve_ode", "@solve_ode_init", "@solve_ode_system", "@solve_ode_dispose",
    // nearest neighbours
    "@knn_create", "@knn_rebuild", "@knn_delete", "@knn_rnd", "@knn_search", "@knn_rsearch",
    "@knn_scan", "@knn_rscan", "@knn_combine", "@knn_rcombine"};

// The system library's arities; only the build's constants may be folded while a score
// loads.
const std::vector<Installed> system_library = {
    {{"@arch_darwin", "@arch_linux", "@arch_windows", "@configuration_debug",
      "@configuration_release", "@configuration_arch", "@configuration_audiosample",
      "@configuration_target_architecture", "@configuration_faust", "@configuration_odeint",
      "@configuration_compiler_version", "@configuration_compiler_name"},
     0,
     true},
    {{"@_yield",
      "@_terminate",
      "@usage_virtual_memory_size",
      "@usage_resident_memory_size",
      "@usage_statistics",
      "@priority",
      "@host_date",
      "@is_fastforward",
      "@is_paused",
      "@is_stopped",
      "@is_playing_on",
      "@is_following_on",
      "@is_running",
      "@time",
      "@score_duration",
      "@bach_score",
      "@pwd",
      "@user_directory",
      "@current_load_directory",
      "@max_patch_path",
      "@my_ip_addresses"},
     0,
     false},
    {{"@_sleep",
      "@_print",
      "@system",
      "@loadvalue",
      "@loadvar",
      "@string2proc",
      "@string2fun",
      "@string2obj",
      "@exe_parent",
      "@set_osc_handling_tab",
      "@set_osc_handling_int64",
      "@set_osc_handling_double",
      "@specified_duration",
      "@set_max_message_sent_instantaneously",
      "@xml_string",
      "@xml_read",
      "@json_string",
      "@json_read",
      "@read_file",
      "@max_absolute_path",
      "@strip_path",
      "@compilation"},
     1,
     false},
    {{"@savevalue", "@exe_child_of", "@json_write", "@typecheck"}, 2, false},
    {{"@print", "@error", "@assertion", "@gnuplot", "@dumpvar", "@active", "@number_active",
      "@directory_read", "@info"},
     -1,
     false},
};

// Adds nothing to its base, which supplies the environment and the lookup by name that the tests
// below use.
class FunctionInstallTest : public LibraryTest {};

// This table is grouped by arity and not by installation, so it plays no part in the order test.
// The same names appear a second time, in their installed order, among the other libraries, and a
// change to the system library has to be made in both places.
TEST_F(FunctionInstallTest, TheSystemLibraryHasItsArityAndFlags) {
    // The five groups hold 12, 21, 22, 4 and 9 names. Adding a built-in to the table means raising
    // this number too.
    EXPECT_EQ(count_names(system_library), 68u);
    for (const Installed& group : system_library)
        for (const std::string& name : group.names) {
            const FunctionDefinition* f = function(name);
            // A missing name ends the test here, since the next lines go through the pointer. The
            // expectations after it let the loop carry on, so one run lists every wrong arity or
            // flag, each with its name.
            ASSERT_NE(f, nullptr) << name;
            EXPECT_EQ(f->get_arity(), group.arity) << name;
            EXPECT_EQ(f->is_evaluable_at_load(), group.at_load) << name;
        }
}

TEST_F(FunctionInstallTest, EveryBuiltinIsRegisteredWithItsArityAndFlag) {
    // Collects the names of all libraries in turn, to be compared at the end with what the
    // environment really holds.
    std::set<std::string> expected;
    for (const Installed& group : basic_library)
        for (const std::string& name : group.names) {
            expected.insert(name);
            const FunctionDefinition* f = function(name);
            ASSERT_NE(f, nullptr) << name;
            // Separates a built-in from a user-defined function that might be found under the same
            // name.
            EXPECT_NE(f->is_predefined(), nullptr) << name;
            EXPECT_EQ(f->name(), name);
            EXPECT_EQ(f->get_arity(), group.arity) << name;
            EXPECT_EQ(f->is_evaluable_at_load(), group.at_load) << name;
        }
    // The inserts above ignore their result, so this size is also the check for duplicates: a name
    // listed twice in the basic table would be stored once and leave the set smaller than the
    // table.
    EXPECT_EQ(expected.size(), 104u);
    EXPECT_EQ(count_names(map_library), 28u);
    EXPECT_EQ(count_names(tab_library), 59u);
    for (const auto* library : {&map_library, &tab_library})
        for (const Installed& group : *library)
            for (const std::string& name : group.names) {
                // The set already holds the basic names, so a failed insert exposes a clash
                // between libraries as well as a repetition within one.
                EXPECT_TRUE(expected.insert(name).second) << name << " registered twice";
                const FunctionDefinition* f = function(name);
                ASSERT_NE(f, nullptr) << name;
                EXPECT_NE(f->is_predefined(), nullptr) << name;
                EXPECT_EQ(f->name(), name);
                EXPECT_EQ(f->get_arity(), group.arity) << name;
                EXPECT_EQ(f->is_evaluable_at_load(), group.at_load) << name;
                // No map or tab built-in declares default values. This is asked of these two
                // libraries only, not of the basic one.
                EXPECT_EQ(f->nb_defaults(), 0) << name;
            }
    // For the remaining libraries this test checks only that the names are present. The insert
    // silently merges duplicates, which the order test would notice because it compares vectors.
    expected.insert(other_libraries.begin(), other_libraries.end());
    std::set<std::string> registered;
    // The names come from the definitions and not from the table's keys. Collecting them in a set
    // removes any dependence on the order in which the table is walked.
    for (const auto& [id, f] : genv.function_table())
        registered.insert(f->name());
    // Equality works in both directions: it fails for a listed name that was not installed and
    // also for an installed one that no table lists. A new built-in therefore needs an entry above
    // before this passes.
    EXPECT_EQ(registered, expected);
}

TEST_F(FunctionInstallTest, TheLibrariesAreRegisteredInTheirFixedOrder) {
    // The groups above follow the order of installation.
    std::vector<std::string> expected;
    // Flattens the groups into one long list. The three tables must be visited in this sequence,
    // with the other libraries appended last, because that is how they are installed.
    for (const auto* library : {&basic_library, &map_library, &tab_library})
        for (const Installed& group : *library)
            expected.insert(expected.end(), group.names.begin(), group.names.end());
    expected.insert(expected.end(), other_libraries.begin(), other_libraries.end());
    std::vector<std::string> registered;
    // The sequence holds identifiers, so each is turned back into its string before the
    // comparison.
    for (UniqueIdentifier id : genv.registration_sequence())
        registered.push_back(uid2string(id));
    // As vectors, the two lists must agree position by position. Swapping two neighbours such as
    // "@car" and "@cdr" fails here, though the set comparison in the previous test would still
    // pass.
    EXPECT_EQ(registered, expected);
}

TEST_F(FunctionInstallTest, TheTwoTracingSwitchesAreTwoObjects) {
    const FunctionDefinition* on = function("@Tracing");
    const FunctionDefinition* off = function("@UnTracing");
    ASSERT_NE(on, off);
    // Applied to dereferenced pointers, typeid gives the class of the object itself if it is
    // polymorphic. Both switches share one class, so code that has to tell them apart cannot go by
    // type and must look at the object or its name.
    EXPECT_EQ(typeid(*on), typeid(*off));
}

// Pairs a built-in with the name used for it in compiled code. The two often differ by more than
// the leading sign, as with "@abs" and "std::abs" or "@rand" and "my_rand". Being a map, it can be
// listed in any order, unlike the library tables. "@_print" is the one entry that comes from the
// system library.
const std::map<std::string, std::string> compiled_names = {
    {"@_print", "generic_cerr_print"},
    {"@abs", "std::abs"},
    {"@min", "std::min"},
    {"@max", "std::max"},
    {"@midi2hz", "midi2hz"},
    {"@midicent2hz", "midicent2hz"},
    {"@hz2midi", "hz2midi"},
    {"@hz2midicent", "hz2midicent"},
    {"@sin", "sin"},
    {"@asin", "asin"},
    {"@sinh", "sinh"},
    {"@cos", "cos"},
    {"@acos", "acos"},
    {"@cosh", "cosh"},
    {"@tan", "tan"},
    {"@atan", "atan"},
    {"@tanh", "tanh"},
    {"@exp", "exp"},
    {"@exp2", "exp2"},
    {"@log10", "log10"},
    {"@log2", "log2"},
    {"@log", "log"},
    {"@sqrt", "sqrt"},
    {"@tgamma", "tgamma"},
    {"@lgamma", "lgamma"},
    {"@j0", "j0"},
    {"@j1", "j1"},
    {"@y0", "y0"},
    {"@y1", "y1"},
    {"@erf", "erf"},
    {"@erfc", "erfc"},
    {"@rand", "my_rand"},
    {"@rand_int", "my_rand_int"},
    {"@round", "round"},
    {"@floor", "floor"},
    {"@ceil", "ceil"},
    {"@pow", "pow"},
    {"@atan2", "atan2"},
    {"@remainder", "remainder"},
    {"@hypot", "hypot"},
};

TEST_F(FunctionInstallTest, CompiledNamesOfTheBasicLibrary) {
    // The table is a static member, shared by all environments, and must match the list exactly,
    // with no extra entries.
    EXPECT_EQ(GlobalEnvironment::compiled_predefined_function, compiled_names);
    for (const auto& [id, f] : genv.function_table())
        EXPECT_EQ(f->c_name.empty(), !compiled_names.count(f->name())) << f->name();
    // A second environment leaves the table as it was.
    auto other = std::make_unique<corvala_core>();
    // Destroying the second instance matters as much as creating it: its definitions go away, but
    // their entries in the shared table must stay for the first instance, which is still in use.
    other.reset();
    EXPECT_EQ(GlobalEnvironment::compiled_predefined_function, compiled_names);
}

} // namespace
