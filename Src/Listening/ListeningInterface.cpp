#include "Listening/ListeningInterface.h"

namespace {

// The chain answered while the state chain proper does not exist: it keeps nothing.
class EmptyStateChain final : public AbstractStateChain {};

} // namespace

AbstractStateChain* AbstractStateChain::make(corvala_core*) {
    return new EmptyStateChain;
}
