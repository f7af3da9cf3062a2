// The parameters that shape one object's hidden states and their inference. Each object
// has its own (its aligner holds them): setting them for one object never changes how
// another follows its musician.
#pragma once

class InferenceSettings {
public:
    // Below 2 a note is one semi-Markov state; from 2 an aggregate of two parts; from 3
    // detections are back-dated to the frame the state was entered.
    int version = 2;
    // Parameter of the duration distributions and of the aggregate's geometric tail.
    double occupancyModel = 0.5;
    // Self-transition of the Markov and dummy-silence states made from now on.
    double probaMarkov = 0.85;
    double common_transition = 0.0;
    int verbosity = 0;

    // Setters with the user's messages; a refused value changes nothing.
    void inference_dummysilences_set(double p);
    void inference_occupancymodel_set(double x);
    void inference_version_set(int v);
    void inference_common_transition(double p);
    void inference_rubato(int m);
    void inference_sight_playing(long m);
    void info() const;

    // Whether states built under `other` would differ from states built under these.
    bool builds_like(const InferenceSettings& other) const;
};
