/*
 * Binds the two abstract factories to their concrete classes, so callers need only the interfaces.
 */
#include "Listening/ListeningInterface.h"

#include "Listening/CorvAlign.h"
#include "Listening/StateChain.h"

AbstractStateChain* AbstractStateChain::make(corvala_core* core) {
    return new StateChain(core);
}

AbstractCorvAlign* AbstractCorvAlign::make(corvala_core* core) {
    return new CorvAlign(core);
}
