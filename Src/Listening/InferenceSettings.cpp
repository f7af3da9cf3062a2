/*
 * Changes, reports and compares the parameters that shape the hidden states. The single setters
 * print the new value beside the old one, so each report has to come before its assignment. The
 * two mode switches overwrite the self-transition and the occupancy parameter together, whatever
 * the single setters had put there.
 */
#include "Listening/InferenceSettings.h"

#include "Base/Error.h"

void InferenceSettings::inference_dummysilences_set(double p) {
    if (p < 0 || p > 1) {
        CORVALA_ERROR("Dummy silence self-transition probability should be between 0.0 and 1.0!");
        return;
    }
    post_on_reporting_objectf(
        "Inference - Dummy silence self-transition probability set to %f (was %f).", p,
        probaMarkov);
    probaMarkov = p;
}

void InferenceSettings::inference_occupancymodel_set(double x) {
    post_on_reporting_objectf(
        "Inference - Occupancy distribution model parameter set to %f (was %f).", x,
        occupancyModel);
    occupancyModel = x;
}

void InferenceSettings::inference_version_set(int v) {
    if (v < 0) {
        CORVALA_ERROR("Inference version should be >= 0");
        return;
    }
    post_on_reporting_objectf("Inference - Version set to %i (was %i).", v, version);
    version = v;
}

void InferenceSettings::inference_common_transition(double p) {
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    if (!(p >= 0 && p <= 1)) {
        CORVALA_ERROR("Inference - The common transition probability should be between 0 and 1.");
        return;
    }
    post_on_reporting_objectf("Inference - Common transition probability set to %.2e (was %.2e).",
                              p, common_transition);
    common_transition = p;
}

// Values other than 0 and 1 are ignored without a message. Switching off does not bring back
// earlier settings: it writes 0.85 and 0.5, the defaults of the class.
void InferenceSettings::inference_rubato(int m) {
    if (m == 1) {
        post_on_reporting_objectf("Rubato mode is ON");
        probaMarkov = 0.9;
        occupancyModel = 0.86;
    } else if (m == 0) {
        post_on_reporting_objectf("Rubato mode is OFF");
        probaMarkov = 0.85;
        occupancyModel = 0.5;
    }
}

// Writes the same two fields as `inference_rubato`, so the last call wins: rubato on, then this
// mode off, leaves 0.85 and 0.5.
void InferenceSettings::inference_sight_playing(long m) {
    if (m == 1) {
        post_on_reporting_objectf("Note à note mode is ON");
        probaMarkov = 0.9;
        occupancyModel = 0.3;
    } else if (m == 0) {
        post_on_reporting_objectf("Note à note mode is OFF");
        probaMarkov = 0.85;
        occupancyModel = 0.5;
    }
}

void InferenceSettings::info() const {
    const char* indent = "          ";
    post_on_reporting_objectf("%sInference version is %i", indent, version);
    post_on_reporting_objectf("%sOccupancy model is %.4f", indent, occupancyModel);
}

// True when both sets agree on what is compared here. Versions 2 and 3 count as alike, 1 and 2 do
// not; the doubles must be exactly equal.
bool InferenceSettings::builds_like(const InferenceSettings& o) const {
    return (version < 2) == (o.version < 2) && occupancyModel == o.occupancyModel &&
           probaMarkov == o.probaMarkov;
}
