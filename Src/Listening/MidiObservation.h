// The MIDI road of observation: pitch and velocity pairs become a vector of sounding
// notes over a half-semitone grid, and a pitch class is matched against it through a
// template of Gaussian lobes.
//
// Sounding notes alone cannot tell a repeated note from the one it repeats: both states
// see the same pitches, and the duration model alone decides, early or late. So each
// frame also knows which notes were struck since the previous frame: a pitch class
// struck now is unlikely to be continuing (its value is scaled by `sustain_attacked`)
// and likely to be starting (`entry`), and a state entered without a stroke of its
// pitches is less likely (`entry_without_attack`).
#pragma once

#include "Listening/Observation.h"

#include <vector>

class MidiObservation final : public Observation {
public:
    static constexpr int grid_size = 254;
    static constexpr float released = 1e-12f;
    static constexpr float silent = 0.6f;

    MidiObservation();

    // One list delivered for the MIDI input: a (pitch, velocity) pair, or an empty list
    // for no activity. Any other length is refused with a report and changes nothing.
    // Answers whether inference should run (a note on turns it on). `inlet` and `date`
    // only date the traces.
    bool MIDI_prepareObs(const std::vector<float>& list, int inlet = 0, double date = 0.0);
    // Whether a list arriving for the MIDI input is refused (reported): one that is
    // neither a pair nor empty. A host that keeps notes waiting for the next step refuses
    // it on arrival, before it joins them.
    static bool refuse_list(const std::vector<float>& list);

    // Adds the lobes of pc's pitches into t (resized to the grid) and normalises.
    static void MakeMIDItemplates(std::vector<float>& t, const PitchClass& pc);
    float MIDI_likelihood(const PitchClass& pc, const std::vector<float>& v) const;

    void prepare_frame() override;
    double value(const PitchClass& pc) override;
    double entry(const PitchClass& pc) override;
    // The value of a pitch class none of whose notes sounds: what a state entered after
    // the sounding notes were struck observes of them (false: they count as its own).
    double foreign_value() const;
    bool held_notes_foreign = true;
    // Whether a pitch of pc was struck since the previous frame.
    bool attacked(const PitchClass& pc) const;
    // Whether a pitch of pc is marked in `marks` (by grid position).
    static bool holds_any(const PitchClass& pc, const std::vector<bool>& marks);
    // How many of pc's pitches are marked in `marks`, and how many it has.
    static int count_marked(const PitchClass& pc, const std::vector<bool>& marks, int* pitches);
    // Every pitch struck in the onset under way, its late notes included.
    const std::vector<bool>& onset_pitches() const { return onset_pitches_; }
    bool onset() const override { return onset_; }
    // The share of a frame's evidence the values keep: 1 at a stroke, fading while notes
    // are only held.
    double evidence_weight() const;

    // The value of a pitch class nothing of which sounds. Far above the inference's own
    // 1e-12 floors: when only an extra or a wrong note sounds, every state would otherwise
    // sit on those floors and the model would forget where the musician is.
    double no_match = 1e-4;
    // The values are raised to this power. A held note gives the same evidence in every
    // frame, and counted whole each time it would outweigh any duration model: a wrong
    // note that happens to be a later event's pitch would pull the position there.
    double tempering = 0.25;
    // Set all to 1 to read sounding notes only.
    double sustain_attacked = 1e-4;
    // Every note played on a MIDI input begins with a stroke, so a note is entered in a
    // frame without one only when the duration model runs ahead of the musician. At 0.2,
    // the mass that ran ahead while a note was held past its written length reached the
    // events after it: the next stroke, a wrong note with the pitch of the second event on
    // or the note after a left-out one, then found that event already entered and was
    // read as it, skipping the one between; held notes with the pitch of an event further
    // on drew the position there. Rests are entered at a release and are not weighed.
    double entry_without_attack = 1e-6;
    // A stroke of other pitches: continuing through it is less likely, and entering at it
    // likely (the stroke may be this event played wrong). With entries without a stroke
    // as rare as they are, a wrong note must be able to enter its own event at its
    // stroke, or the follower stays behind until a stroke matches a later event exactly.
    double sustain_other_onset = 0.1;
    double entry_other_onset = 30;
    // A held note's evidence fades: frame by frame after the last stroke, the exponent of
    // the values shrinks by `held_decay`, down to `held_floor`. A wrong note held for its
    // whole duration, which is often the exact pitch of an event a few notes away, then
    // cannot pull the position there however long it lasts; the floor keeps enough
    // evidence against states that match nothing of a long note. `held_decay` 1 turns
    // the fading off.
    double held_decay = 0.985;
    double held_floor = 0.3;
    // The notes of a chord reach the input a few ms apart and often fall in two frames.
    // Strokes within this many frames after an onset's first, none of a pitch already
    // struck in it, complete that onset instead of starting another: counted as a new
    // stroke, the chord's late notes made the chord look re-struck, and the next event,
    // when it sounds the same pitches (a repeated chord, one of its notes), was taken at
    // once. A pitch struck again is always a new onset. 0 makes every frame's strokes
    // an onset of their own. 2 frames (23 ms) hold a chord spread over 15 ms; 3 took the
    // notes of fast trills and grace notes, 40 ms apart at fast tempi, for a chord's.
    long chord_frames = 2;
    // Whether strokes that follow the release of a note of the onset under way open an
    // onset of their own (false: they complete it, as the onset's late notes would). A
    // grace note or a trill note 25 ms before the next stroke is released before it;
    // taken for one onset, the next note's stroke was lost and its event left unreported.
    bool onset_released = true;
    // Whether a chord's late note held back a state that sounds it but none of the
    // chord's earlier notes, as a stroke of its own would: that state's note was struck
    // again (a note before a chord that holds it), and continuing through the chord
    // matched as well as the chord itself, since the two sound the same share of it.
    bool late_restrikes = true;
    float silence_observation() const override { return silence_; }
    void reset() override;

    static const std::vector<float>& grid();
    const std::vector<float>& notes() const { return notes_; }
    void set_silence_observation(float s) { silence_ = s; }
    void set_verbosity(int v) { verbosity_ = v; }

private:
    // The notes that sound after a list, or the silence when none does.
    void post_presence(double date) const;

    std::vector<float> notes_;
    // Struck since the last frame began, and struck in the current frame.
    std::vector<bool> struck_, attacked_;
    // Every pitch struck in the onset under way.
    std::vector<bool> onset_pitches_;
    // In a frame whose strokes complete an onset: its late notes and its notes before.
    bool late_ = false;
    std::vector<bool> late_pitches_, early_pitches_;
    bool onset_open_ = false;
    bool onset_ = false;
    long frames_since_onset_ = 0;
    // Before the first list the machine hears nothing.
    float silence_ = silent;
    int verbosity_ = 0;
};
