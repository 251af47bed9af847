// The run's state: when it counts as cut short.
#include "app/run_state.h"

#include "platform/stop_signals.h"

namespace kasseta {

bool RunState::CutShort() const {
    return StopRequested() && (inputKind == nullptr || !inputKind->soundCard);
}

}  // namespace kasseta
