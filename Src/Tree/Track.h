// Tracks: named sets of actions that a performance mutes or selects. A track owns one bit
// of the 32-bit track set every action carries, and holds the actions whose name,
// receiver or process name is one of its plain names or fully matches one of its
// patterns (POSIX extended regular expressions).
//
// Tracks are per instance: they live in the instance's global environment, keyed by
// name, and a track's bit is the number of tracks the environment had before it. So one
// instance loading or clearing a score never renumbers or removes another's tracks.
#pragma once

#include "Base/ARoot.h"
#include "Base/location.h"

#include <bitset>
#include <cstddef>
#include <list>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

class Action;
class ScoreEnvironment;
class corvala_core;

// (text, literal): a plain name, or a quoted regular expression when literal is false.
using matchl_t = std::list<std::pair<std::string, bool>>;

class TrackDefinition : public ARoot {
public:
    static constexpr std::size_t max_tracks = 32;
    // What `string2index` answers for a name that names no track.
    static constexpr unsigned long no_track = 65;

    // A track that matches nothing and holds no bit.
    explicit TrackDefinition(std::string name);
    TrackDefinition(corvala_core* core, std::string name, const matchl_t& list,
                    const yy::location& location, unsigned long index);

    // The one way the grammar makes tracks. A name already defined answers the existing
    // track after a warning; beyond 32 tracks the definition is made, reported, and holds
    // no bit. Null without an environment.
    static TrackDefinition* make(corvala_core* core, const std::string& name, const matchl_t* list,
                                 const yy::location& location);
    // Forgets every track of the environment (before a score file is read, at a clear).
    static void clear(ScoreEnvironment* genv);

    static TrackDefinition* index2track(const corvala_core* core, unsigned long index);
    static TrackDefinition* string2track(const corvala_core* core, const char* name);
    static unsigned long string2index(const corvala_core* core, const std::string& name);
    static unsigned long string2index(const corvala_core* core, const char* name);
    // Adds to the action's track set the bit of every track that holds it.
    static void set_track(Action* action);

    bool check_track(const std::string& name) const;
    bool check_track(const char* name) const;

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;

    const std::string& name() const { return name_; }
    unsigned long index() const { return index_; }
    bool holds_bit() const { return index_ < max_tracks; }
    const std::string& pattern_source() const { return pattern_source_; }
    const yy::location& location() const { return location_; }

private:
    std::string name_;
    unsigned long index_ = no_track;
    std::shared_ptr<const std::regex> pattern_;
    std::string pattern_source_;
    std::vector<std::string> literal_names_;
    matchl_t match_list_;
    corvala_core* core_ = nullptr;
    yy::location location_;
};
