// What the follower takes from each event of a score, one line an event: a listing that
// reads back must give every event these same fields, whatever text it prints.
#pragma once

#include "Tree/Score.h"

#include <sstream>
#include <string>

inline std::string event_fields(const Score& score) {
    std::ostringstream os;
    os.precision(9);
    for (const Event* e : score.events()) {
        os << e->type_string() << " " << e->pitch_list_string() << " d=" << e->beat_duration()
           << " at=" << e->beatcum() << " kind=" << e->ismarkov() << " n=" << e->notenum()
           << " transposed=" << e->localTranspose() << " nosync=" << e->isNosync()
           << " dummy=" << e->withdummy() << " inlet=" << e->obs_inlet()
           << " period=" << e->ScoreTempo() << " change=" << e->scoretempochange()
           << " spec=" << e->tempo_spec() << " variance=" << e->variance()
           << " direction=" << e->direction() << " hook=" << e->isHook()
           << " fermata=" << e->fermata();
        if (const auto* subs = e->get_sub_events())
            for (const Event* sub : *subs)
                os << " [" << sub->pitch_list_string() << " " << sub->ismarkov() << " "
                   << sub->localTranspose() << "]";
        os << "\n";
    }
    return os.str();
}
