// The tracks as the environment keeps them: made into its table, cleared from it and
// found in it by number or name. Apart from the track itself, which needs no environment.
#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Values/UniqueIdentifier.h"
#include "Tree/Track.h"

TrackDefinition* TrackDefinition::make(corvala_core* core, const std::string& name,
                                       const matchl_t* list, const yy::location& location) {
    ScoreEnvironment* genv = core ? env_from(core) : nullptr;
    if (!genv) {
        CORVALA_ERROR("track def '%s': corvala is not an corvala_core", name.c_str());
        return nullptr;
    }
    auto it = genv->tracks().find(unique_id(name));
    if (it != genv->tracks().end()) {
        CORVALA_WARNING("redefinition of track %s", name.c_str());
        post_location(location);
        return it->second.get();
    }
    // Every definition takes the next number, refused ones too, so the count of tracks
    // made since the last clear is the next bit.
    const auto index = static_cast<unsigned long>(genv->count_user_defined_track());
    auto* track = new TrackDefinition(core, name, list ? *list : matchl_t{}, location, index);
    genv->set_track(track);
    return track;
}

void TrackDefinition::clear(ScoreEnvironment* genv) {
    if (genv) genv->clear_tracks();
}

TrackDefinition* TrackDefinition::index2track(const corvala_core* core, unsigned long index) {
    const ScoreEnvironment* genv = core ? env_from(core) : nullptr;
    if (!genv || index >= max_tracks) return nullptr;
    for (const auto& [id, track] : genv->tracks())
        if (track->index_ == index) return track.get();
    return nullptr;
}

TrackDefinition* TrackDefinition::string2track(const corvala_core* core, const char* name) {
    const ScoreEnvironment* genv = core ? env_from(core) : nullptr;
    if (!genv || !name) return nullptr;
    auto it = genv->tracks().find(unique_id(name));
    return it == genv->tracks().end() ? nullptr : it->second.get();
}

unsigned long TrackDefinition::string2index(const corvala_core* core, const char* name) {
    const TrackDefinition* t = string2track(core, name);
    return t ? t->index_ : no_track;
}

unsigned long TrackDefinition::string2index(const corvala_core* core, const std::string& name) {
    return string2index(core, name.c_str());
}
