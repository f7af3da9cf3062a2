/*
 * Checks the settings that come from host messages, then keeps them here or passes them to the
 * object's aligner. The switches and tempo parameters are held in this object, while the inference
 * parameters live in the aligner's own settings and are merely forwarded. The aligner may be null,
 * so each use of it is guarded.
 */
#include "Listening/ListeningSettings.h"

#include "Base/Error.h"
#include "Listening/CorvAlign.h"

int on_off_word(const std::string& w) {
    if (w == "on" || w == "ON" || w == "On") return 1;
    if (w == "off" || w == "OFF" || w == "Off") return 0;
    return -1;
}

void ListeningSettings::nofharm_set(long n) {
    if (n < 1) {
        CORVALA_ERROR("Number of harmonics must be an integer greater than zero! (received %ld)",
                      n);
        return;
    }
    // Zero in `harmonics` means that no count is in force, and n is at least 1 here, so this test
    // cannot stop the first call. That first call is also the one that sets the count without a
    // message.
    if (n == harmonics) return;
    if (harmonics != 0)
        post_on_reporting_objectf("Number of harmonics set to %ld (was %ld)", n, harmonics);
    harmonics = n;
    if (aligner_) aligner_->set_nofharm(static_cast<int>(n));
}

void ListeningSettings::harmlist_set(const std::vector<double>& list) {
    if (aligner_) aligner_->set_harmlist(list);
    // An explicit list replaces the count. Clearing it lets the next `nofharm_set` through even
    // with the former number: after 7, then a list, a new 7 must reach the aligner again.
    harmonics = 0;
    post_on_reporting_objectf("harmonics list changed");
}

void ListeningSettings::corvala_tempoOnOff(const std::string& word) {
    const int v = on_off_word(word);
    if (v < 0) {
        CORVALA_ERROR("Tempo can be turned On or Off!");
        return;
    }
    tempo_estimation = v == 1;
}

void ListeningSettings::corvala_ForwardOnly(const std::string& word) {
    const int v = on_off_word(word);
    if (v < 0) {
        CORVALA_ERROR("ForwardOnly can be turned On or Off!");
        return;
    }
    prevent_zigzag = v == 1;
}

// Any non-zero value means on. A message appears only when the state changes, so the old state has
// to be tested before it is overwritten.
bool ListeningSettings::corvala_suivi(long on) {
    if (on != 0 && !follower) post_on_reporting_object("Suivi ON.");
    if (on == 0 && follower) post_on_reporting_object("Suivi OFF.");
    follower = on != 0;
    return follower;
}

void ListeningSettings::tempo_smoothness(double s) {
    // The negated form also refuses NaN, as do the alpha and concentration checks below.
    if (!(s >= 0.0 && s <= 1.0)) {
        CORVALA_ERROR("Tempo smoothness parameter should be between 0.0 and 1.0!");
        return;
    }
    // Smoothness and `eta` run in opposite directions: a smoothness of 0.8 stores 0.2, and 1
    // stores 0.
    tempo.eta = 1.0 - s;
    post_on_reporting_objectf("Tempo smoothness set to %f.", s);
}

void ListeningSettings::tempo_alpha(double a) {
    if (!(a >= 100.0 && a <= 500.0)) {
        CORVALA_ERROR("Tempo alpha should be between 100 and 500! (received %f)", a);
        return;
    }
    tempo.alpha = a;
    post_on_reporting_objectf("Tempo alpha set to %f.", a);
}

void ListeningSettings::kappa_min_set(double k) {
    // At 11 and above the correction gain would vanish or turn the correction around.
    if (!(k >= 1.0 && k < 11.0)) {
        CORVALA_ERROR(
            "Minimum tempo concentration should be at least 1 and below 11! (received %f)", k);
        return;
    }
    tempo.kappa_min = k;
}

// Answers 0 while there is no aligner, so a caller that divides by the period must check it first.
double ListeningSettings::get_periodms() const {
    return aligner_ ? aligner_->frame_period() * 1000.0 : 0.0;
}

void ListeningSettings::info() const {
    const char* indent = "          ";
    post_on_reporting_objectf("%sFollower is %s", indent, follower ? "ON" : "OFF");
    if (aligner_) aligner_->settings().info();
    post_on_reporting_objectf("%sPrevent zigzag %s", indent,
                              prevent_zigzag ? "ON (forward only)" : "OFF (can go backwards)");
}

// Like the inference setters below, this keeps nothing in the present object: without an aligner
// the call has no effect, and range checks and messages are those of the aligner's settings.
void ListeningSettings::inference_dummysilences_set(double p) {
    if (aligner_) aligner_->settings().inference_dummysilences_set(p);
}
void ListeningSettings::inference_occupancymodel_set(double x) {
    if (aligner_) aligner_->settings().inference_occupancymodel_set(x);
}
void ListeningSettings::inference_version_set(int v) {
    if (aligner_) aligner_->settings().inference_version_set(v);
}
void ListeningSettings::inference_common_transition(double p) {
    if (aligner_) aligner_->settings().inference_common_transition(p);
}
void ListeningSettings::inference_rubato(int m) {
    if (aligner_) aligner_->settings().inference_rubato(m);
}
void ListeningSettings::inference_sight_playing(long m) {
    if (aligner_) aligner_->settings().inference_sight_playing(m);
}
