// STAND-IN: see TempoClass.h.
#include "Listening/TempoClass.h"

void t_tempo_var::init() {
    tempo = 60.0;
    period = 1.0;
    position = 0.0;
    last_date = -1.0;
}

void t_tempo_var::tempoOsc(double date) {
    last_date = date;
}

void t_tempo_var::tempo_spb_update_without_coef(double seconds_per_beat) {
    if (seconds_per_beat > 0) tempo = 60.0 / seconds_per_beat;
}

void t_tempo_var::PositionUpdate(double beat) {
    position = beat;
}
