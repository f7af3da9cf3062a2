// How one aligner decides its reports: the gate every move passes, then the settings of
// each report rule. Every switch is on for an object; the accuracy benchmarks turn some
// off to follow the same performances with the rules as they stood before, side by side.
#pragma once

// Notes left out: a late stroke that passes over the note due, a note left out before a
// rest passed in the silence.
struct LeftOutSettings {
    // Whether a stroke that comes well after the note after the position was due may be
    // taken for the note after next, the one between left out, and a move onto it
    // reported at once (false: every note is entered through the one before).
    bool skip_late_stroke = true;
    // Whether a note left out before a rest is passed in the silence (false: every frame
    // decoded there off the position is undone).
    bool pass_before_rest = true;
    // Whether a note left out anywhere is passed so once the silence is overdue (false:
    // only before a rest). The silence frames the model spent moving the mass onto the
    // note left out were undone, the mass stayed on the note before it, and the next
    // stroke, the note after the one left out, was read as that note played wrong:
    // reported a note late, at the stroke after, or never.
    bool pass_overdue = true;
    // Whether a note is entered without a stroke at the usual weight in such a silence
    // (false: as rarely as while a note is held). A note left out has no stroke of its
    // own: weighed as a note entered without one while another is held, the mass stayed
    // on the note before until the next stroke, which was then read as the note left
    // out, a repetition of it above all, whose pitches cannot tell the two apart.
    bool enter_overdue = true;
    // The weight then: a thousand times the weight while a note is held, and still a
    // thousandth of a stroke's. Entered at the weight of a stroke (1), the mass ran on in
    // the silence of a musician slower than the tempo followed, and the stroke of the
    // note due was read as a later one; early reports tripled.
    static constexpr double overdue_entry = 1e-3;
    // A stroke passes over the note after the position only when, since the last one, it
    // comes later than the position's written length with `late_share` of that note's and
    // with `tempo_margin` of its own; then `skip_share` of the mass handed to that note
    // passes on.
    static constexpr double late_share = 0.5;
    static constexpr double tempo_margin = 0.7;
    static constexpr double skip_share = 0.5;
    // Whether a stroke that sounds the note after next, and that no wrong note of the
    // note due could be, passes over it without the margin on the position's own length
    // (false: the margin holds for every stroke). A wrong note changes one pitch by
    // `wrong_reach` semitones at most and keeps the others; a stroke further off than that
    // is the musician past the note due whatever tempo was followed, and the margin only
    // kept the note after a left-out one from being reported at its stroke.
    bool far_stroke = true;
    static constexpr double wrong_reach = 2;
    // Whether a stroke that the musician's beat, measured between the last two reports
    // found at strokes that sounded their events, dates nearer the onset of the note after
    // next than that of the note due passes over the note due without the margin too
    // (false: only the tempo followed dates it). After a short note left out, the next
    // stroke comes a little after the note due was, well inside the margin, and one pitch
    // near the note left out reads as it played wrong: the note played was reported at the
    // stroke after it. The beat the musician plays dates it where the tempo followed,
    // slow to change, cannot.
    bool dated_stroke = true;
    // Whether a stroke of the note after next passes over the note due when the two sound
    // the same pitches, once both the tempo followed and the musician's beat date it well
    // past the note due, by `repetition_reach` (false: a repetition is always entered
    // through the note it repeats). With the note before held on, nothing but the date
    // tells a note left out before its repetition: the repetition's stroke was read as the
    // note left out, and the note played was reported at the stroke after it. Then
    // `repetition_share` of the mass handed to the note due passes on: the pitches weigh
    // both alike, and half would leave the two even.
    bool dated_repetition = true;
    static constexpr double repetition_share = 0.9;
    // How far past the note due, towards the note after next, both must date the stroke:
    // one span of rubato dates a repetition played late nearer the note after it often
    // enough that half way was too near.
    static constexpr double repetition_reach = 0.75;
    // And the note after next must be due this many times as long after the position as
    // the note due: a short note after a long one leaves the two onsets too near in ratio
    // for one span's rubato to tell apart.
    static constexpr double repetition_span = 1.5;
    // Whether, once the musician's beat dates the stroke past `repetition_reach`, the
    // tempo followed need only put it past `beat_led_reach` (false: past
    // `repetition_reach` as well). The tempo followed trails a musician who speeds up,
    // and most repetitions after a note left out whose beat dated them well were held
    // back by it alone; a repetition played late does not reach that far on both.
    bool beat_led_repetition = true;
    static constexpr double beat_led_reach = 0.3;
    // Whether a stroke that the musician's beat cannot date (no two reports before it
    // found at strokes that sounded their events: a wrong note among them, or a
    // misreading) passes over the note due when the tempo followed alone dates it
    // `undated_reach` lengths of the note due past the position's end (false: the beat
    // must date it). A quarter of a length past the note after next's own onset, where no
    // repetition of the note due played late was found; after a wrong note, a note left
    // out before its repetition was otherwise reported a note late.
    bool undated_repetition = true;
    static constexpr double undated_reach = 1.25;
};

// The decoding drawn ahead by a held wrong note.
struct HeldWrongNoteSettings {
    // Frames a move past a played note must be decoded before it is reported, when
    // before the stroke the decoding had gone ahead of the position without one, drawn
    // by the held notes to a note they match better, while the held note's stroke came,
    // at the musician's tempo, nearer the position's onset than that note's (525 ms; the
    // gate's `confirm_frames` gives the plain rule back). A held wrong note with a later
    // event's pitch drew the mass there, and the next stroke, the musician's next note,
    // moved it a note further; the decoding mostly comes back within a few hundred ms. A
    // stroke read as the note due played wrong when that note was left out comes a
    // note's length later, where the mass drawn ahead is right: its next report is not
    // held longer.
    long confirm_frames = 45;
    // The musician's beat, measured between the two reports before the stroke, dates it
    // only within this ratio of the tempo followed: beyond it, a misreading lay between
    // them (a note left out read as the one after it).
    double beat_tolerance = 1.4;
    // Nor does it tell apart two onsets closer than this (seconds).
    static constexpr double min_dated_gap = 0.1;
    // Whether a beat beyond that ratio still dates the stroke when the beats of the two
    // spans of reports before agree with it within `steady_beat_ratio`: a slow passage is
    // played slow throughout, while a misreading shifts one report's date and puts the
    // spans out of step.
    bool steady_beat = true;
    double steady_beat_ratio = 1.35;
    // Whether a stroke that comes while the decoding has so drifted is weighed from the
    // position as well: as much mass as the held notes drew ahead enters the note after
    // the position at that stroke, and the stroke's pitches decide between the readings
    // (false: the stroke moves the mass on from where it was drawn). The held notes weigh
    // in every frame they sound, so after a long wrong note the position's own states keep
    // nothing and no stroke could bring the decoding back; the next stroke was read a
    // note ahead, and so was each one after it.
    bool from_position = true;
    // Whether a move without a stroke past two notes or more, once the stroke has
    // settled, is refused when one held wrong note explains it (false: it is taken
    // whenever it explains the input better, as the musician having skipped the notes
    // between). A wrong note with the pitch of the note after a chord and a grace note
    // drew the mass there 1.2 s after its stroke, reported 1.5 s early, and the chord's
    // stroke was then read a note further on.
    bool refuse_explained_skips = true;
};

// The mass left behind the position on the MIDI road.
struct BehindSettings {
    // Whether, at a stroke that sounds the note after the position while the decoding
    // holds more mass behind the position than from it on, that mass enters the note
    // after the position at the stroke (false: it moves on from where it stands). A
    // wrong note with the pitch of the event before it draws the mass back there while it
    // is held; the follower never goes back, and the next stroke, which only the
    // position's own states could pass on, was read as the position played again: the
    // note played was reported at the stroke after it, or never.
    bool return_at_stroke = true;
};

// The position struck again on the MIDI road.
struct RestruckSettings {
    // Whether a stroke that sounds the position again, and neither sounds the note after
    // it nor may be that note played wrong, keeps the mass on the position (false: it
    // enters the note after at the weight of any stroke of other pitches). Such a stroke
    // is the position's own: the follower went a note ahead (a wrong note with the
    // pitch of the note after it read as that note), and each later stroke, taken for
    // the note after it played wrong, was reported a note early until a pitch told them
    // apart.
    bool hold = true;
    // The share of the mass handed to the note after the position that enters it at such
    // a stroke: the stroke is the position's, and weighs nothing for the note after; a
    // share is kept so that the next stroke can still correct a position gone wrong.
    static constexpr double entry_share = 1e-3;
    // The notes struck after the note due that the stroke must not sound: with those
    // between left out, it is one of them. The first of them it must not be played wrong
    // either: a note left out after a wrong note with the position's pitch reads the same.
    static constexpr int notes_looked_past = 3;
};

// A stroke far from every note due on the MIDI road: an extra note.
struct StraySettings {
    // Whether a stroke whose pitches all lie more than `LeftOutSettings::wrong_reach`
    // semitones from every pitch of the position, of the note after it and of the
    // `notes_looked_past` notes struck after that keeps the mass on the position (false:
    // it enters the note after at the weight of any stroke of other pitches). No wrong
    // note of a note due and no note played after notes left out sounds so far from
    // them: such a stroke is an extra note, short, struck inside a note's interval.
    // Taken for the note after as that note played wrong, it moved the follower a note
    // ahead, and each later stroke was reported a note early, through a run of repeated
    // notes to its end, or a note held on was left before its time.
    bool hold = true;
    // Only when the position was reported at its own stroke, one that sounded it, and this
    // stroke comes within `own_span` times the position's written length (at the tempo
    // followed) of that one: an extra note is struck inside a note's interval. After notes
    // left out the follower is behind, and a stroke long after the position's is the
    // musician further on; held, the note played after the gap was reported more than
    // 300 ms late. Within the written length alone, the extra notes of a musician slower
    // than the tempo followed still moved the follower on.
    static constexpr double own_span = 1.3;
    // Whether a position reported at a stroke that may be it played wrong counts as found
    // at its own stroke too (false: only a stroke that sounded it). A wrong note struck on
    // time leaves the follower where the musician is, and an extra note after it, taken
    // for the note after played wrong, moved the follower a note ahead: each later
    // stroke was reported a note early.
    bool wrong_found = true;
    // Whether this stroke must also come within `beat_share` of the position's written
    // length at the musician's beat (`HeldWrongNote::own_beat`: between the position's
    // report and the one before, both found at strokes that sounded their events), when
    // that beat dates anything (false: at the tempo followed alone). An extra note is
    // struck inside its note's interval, seven tenths of the way at most; past the
    // position's length at the beat the musician plays, the note after it is overdue
    // and the stroke belongs to that note, left out. The tempo followed, slow to change,
    // still put such a stroke inside `own_span`, and held, the note played after the
    // gap was reported more than 300 ms late.
    bool beat_span = true;
    static constexpr double beat_share = 1.0;
    // Whether the hold ends once the silence after the stroke is overdue
    // (`SilenceRule::overdue`; false: it lasts until the next stroke). A note is
    // reported only after a stroke, and an extra note's, the last before the silence, is
    // what lets the moves the silence makes through notes left out be reported. Held to
    // the next stroke, the follower stayed on the position through a note left out and
    // the tie after it, and the chord after them was reported more than a second late.
    bool silence_ends = true;
    // Whether the position's own stroke must also have come on time (false: any stroke
    // that sounded it counts): the span from the report before, at the tempo followed,
    // no longer than `late_ratio` times the written one. A note left out before a
    // repetition of the note after it reads that repetition as the note left out, its
    // stroke a whole note late: the follower is behind, and the extra note struck after
    // it was the only stroke that could carry it on. Held, the note after was reported
    // more than 300 ms late, at the stroke after.
    bool on_time = true;
    static constexpr double late_ratio = 1.4;
    // The share of the mass handed to the note after the position that enters it at such
    // a stroke, as at the position struck again: a share is kept so that the next stroke
    // can still correct a position gone wrong.
    static constexpr double entry_share = 1e-3;
    // The notes struck after the note due that the stroke must lie far from.
    static constexpr int notes_looked_past = 3;
};

// Repeated notes, and the events a report passes over.
struct RepeatedNoteSettings {
    // Whether the repetitions of a note left out are reported when passed.
    bool report_passed_twins = true;
    // Whether the repetitions of a note are looked for past a tie too (false: a tie ends
    // them).
    bool tie_twins = true;
    // Whether events a report passes over are reported on the way when a stroke since the
    // last one found at its event sounded their pitches: dated at that stroke when the
    // report is found at its own, else at once (false: only the repetitions of a reported
    // note and the events decoded without a stroke, at once).
    bool report_passed_strokes = true;
    // Repetitions kept, at most.
    static constexpr unsigned max_twins = 4;
    // A twin must match the sounding notes at all: two states that match nothing of
    // them are not told apart by them.
    static constexpr double min_twin_match = 1e-3;
    // Frames after a stroke in which a chord's late notes may still extend the twins.
    static constexpr long chord_settle_frames = 2;
    // Strokes kept, at most.
    static constexpr unsigned max_strokes = 16;
    // A stroke is taken for an event passed over only once this share of the written time
    // from the event found before, at the current tempo, has passed since that one's.
    static constexpr double passed_stroke_share = 0.5;
};

// Silences and written rests on the MIDI road.
struct SilenceSettings {
    // Whether MIDI inference resumes once nothing has sounded for `quiet_frames` (false:
    // it waits for the next note unless the score writes the silence).
    bool infer_in_silence = true;
    // 232 ms: well past the gap a legato note's release leaves before the next stroke,
    // and shorter than most notes left out. A note played detached may leave a longer
    // gap: the position still cannot move in it (its frames decoded off the position are
    // undone), only the mass.
    static constexpr long quiet_frames = 20;
    // Whether MIDI inference resumes sooner, once the silence has passed the time the
    // next event was due at the current tempo (false: only after `quiet_frames`).
    bool silence_due = true;
    // The frames that silence must last at least: a chord's notes are released one by
    // one, and a release a frame early must not count.
    static constexpr long due_quiet_frames = 4;
    // And the share of the position's written length it must last as well.
    static constexpr double release_share = 0.1;
    // Whether a rest after the position is heard in a silence that the decoding reads as
    // an earlier event (false: only after the decoded event).
    bool rest_after_position = true;
};

// A note held well past its written length on the MIDI road: the musician slower than the
// tempo followed (a phrase's closing note held on).
struct HeldLongSettings {
    // Whether, at a stroke that sounds the note after the position and not the position,
    // once something has sounded for more than `stale_ratio` times the position's written
    // length (at the tempo followed) since the position was reported, as much mass as the
    // position holds enters the note after it (false: only what its duration model lets
    // leave). Held that long, the note is past its duration model: the term it was entered
    // with weighs nothing any more, the position keeps only what seeped in since, and that
    // leaves at the pace of a note just begun; the stroke after a held closing note was
    // reported 150 to 450 ms late, once its pitches had drawn the mass over. The position
    // must have been reported at its own stroke at the musician's beat: a longer note read
    // as a short one left out before it sounds as long.
    bool leave_at_stroke = true;
    static constexpr double stale_ratio = 2.0;
    // Whether the position's report also counts as at the musician's beat when the beats
    // of the two spans of reports before agree with it (`HeldWrongNoteSettings::steady_beat`),
    // however far from the tempo followed (false: only within `beat_tolerance` of it). A
    // phrase's last bar slows down towards its closing note, and the closing note's
    // stroke came a beat more than 1.4 times slower than the tempo followed: the chord
    // after it waited for its pitches to draw the mass over, 420 to 450 ms late. A
    // misreading shifts one report's date and puts the spans out of step; a slowing
    // bar slows throughout.
    bool slowing_beat = true;
    // Whether, after the position sounded longer than `release_ratio` times its written
    // length, a stroke that sounds the note after it and neither the position nor the
    // note after that keeps in that note the mass the silence before the stroke let in
    // (false: that mass enters the note after next at the stroke, as at any stroke of
    // other pitches). The release of a closing note held on outlasts the tenth of its
    // written length that tells a note left out, and the mass goes on into the phrase's
    // first note without a stroke; that note's stroke was then read as the note after it
    // played wrong, and two or three notes were each reported a note early. Only while
    // that note holds more mass than the position: the stroke is then the one the
    // silence was waiting for. A note left out there is told apart by the stroke's
    // pitches, those of the note after next.
    bool keep_released = true;
    static constexpr double release_ratio = 1.5;
    // The share of what enters the note after next at such a stroke that is kept: a
    // share, so that a later stroke can still correct a reading gone wrong.
    static constexpr double released_entry_share = 1e-3;
};

// The score's last note.
struct LastNoteSettings {
    // Whether the last note is reported once its stroke is overdue, when the last stroke
    // sounded it (false: only a stroke reported for it reports it).
    bool report_overdue = true;
    // The share of the written length since the last stroke after which the last note,
    // not struck again, is taken to be passed: well past the slowest the tempo swings.
    static constexpr double overdue_share = 1.5;
};

// The rules of the audio road only.
struct AudioReportSettings {
    // Whether a frame decoded on a tie in what the silence measure calls silence is kept.
    bool tie_not_silent = true;
    // Whether the short notes a forward report passes over are reported on the way.
    bool passed_short_notes = true;
    // Whether a note left out is moved past once the note after it explains the frames.
    bool left_out_moves = true;
    // Whether short notes overdue are let through without a stroke.
    bool overdue_short_notes = true;
    // Whether the one played note a report at a stroke passes over is reported on the way
    // too, whatever its length.
    bool passed_single_note = true;
    // Whether the played notes a report passes over are reported on the way when as many
    // strokes were heard since the report before the last (false: one note at most, at a
    // stroke). A note left out read as the one after it, or a wrong note, kept the follower
    // a note or two behind for a few strokes; it caught up in one move past notes that had
    // all been played and heard, and they were never reported.
    bool passed_heard_notes = true;
    static constexpr int max_heard_passed = 8;
    // Whether the played notes a report onto a note (not a rest, not a tie) passes over are
    // reported on the way once a stroke was heard since the report before the last, however
    // few (false: only as many as the strokes heard). A follower a few notes behind catches
    // up onto the note being played, often between strokes; the strokes of the notes it
    // passes were spent on its late reports, or went unheard in a fast run. A move onto a
    // rest is left out: in a silence the decoding also runs onto a rest before the notes
    // written ahead of it are played.
    bool passed_onto_note = true;
    static constexpr int max_onto_note_passed = 12;
    // Notes passed over reported on the way, at most.
    static constexpr int max_short_passed = 3;
    // The note after the position is taken for the one played when, within
    // `left_out_reach` frames of a stroke, it explains the frames `left_out_ratio` times
    // better than the position's note for `left_out_confirm` frames in a row.
    static constexpr long left_out_reach = 24;
    static constexpr double left_out_ratio = 1.5;
    static constexpr long left_out_confirm = 3;
    // A short note is overdue once this share of its written time has passed.
    static constexpr double overdue_share = 0.5;
};

struct ReportSettings {
    // Frames after a stroke in which a note state that explains the input better may
    // still move the position without a stroke of its own (93 ms).
    long settle_frames = 8;
    // Frames a move past a played note must be decoded before it is reported (70 ms).
    long confirm_frames = 6;
    // Whether a move held back within `settle_frames` of the stroke is still reported once
    // confirmed past them (false: it is dropped when they run out).
    bool settle_held_moves = true;

    LeftOutSettings left_out;
    HeldWrongNoteSettings held_wrong_note;
    BehindSettings behind;
    RestruckSettings restruck;
    StraySettings stray;
    RepeatedNoteSettings repeated;
    SilenceSettings silence;
    HeldLongSettings held_long;
    LastNoteSettings last_note;
    AudioReportSettings audio;
};
