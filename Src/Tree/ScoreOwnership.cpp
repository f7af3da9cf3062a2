// A score's making and freeing: what it owns whole (its listening state chain, its
// patterns, its definitions and events) is complete here, so that the score's other
// sources need only its header and the patterns' circle stays apart from the score.
#include "Tree/Score.h"

#include "Listening/ListeningInterface.h"
#include "Tree/Attributes.h"
#include "Tree/Event.h"
#include "Tree/Patterns.h"
#include "Tree/ScoreOwner.h"
#include "Tree/SyntacticPosition.h"

Score::Score(ScoreOwner* owner, std::string file_name, bool preloaded, bool rest_prolongs_note)
    : file_name(std::move(file_name)), preloaded(preloaded), rest_prolongs_note(rest_prolongs_note),
      owner_(owner), state_chain_(AbstractStateChain::make(owner ? owner->core() : nullptr)) {
    if (owner) inlet_table = owner->inlet_table();
    events_.reserve(500);
    jump_list_.reserve(10);
    auto* start = new Silence(cur_inlet, cur_variance, nullptr, noloc, 1.0f, TEMPO_BPM, 0, 0.0);
    start->notenum(0);
    start->ismarkov(1);
    start->beat_duration(0);
    start->beatcum(0);
    events_.push_back(start);
}

Score::~Score() {
    // The score owns its chain whether or not it is the instance's current score: a
    // preloaded score that is replaced must not leave its chain behind.
    delete state_chain_;
    if (owner_) owner_->release_all_osc_ressources();
    // The trees of a score may reach a part from two owners (parts that clones and
    // sub-events share): freed inside a final-deallocation phase, each part goes once.
    // When the instance already opened a phase to clear everything, this one nests in it.
    // Actions freed later (inside an enclosing phase) must not reach back into this score.
    syntactic_positions.for_each_in_order(
        [](const SyntacticPosition* p) { const_cast<SyntacticPosition*>(p)->score = nullptr; });
    syntactic_positions.clear();
    for (auto& [label, a] : action_labels)
        a->set_labelled_in(nullptr);
    action_labels.clear();
    ARoot::start_final_deallocation();
    release_definitions();
    for (Event* e : events_)
        ARoot::release(this, e);
    for (AttributeList* l : detached_attributes_)
        release_attribute_list(this, l);
    ARoot::stop_final_deallocation();
    owner_ = nullptr;
}
