// `state [--port P]`: the apply records of the ports.
#include "applyrecord.h"
#include "command.h"

namespace dalmora::cli {

int RunState(const Invocation& call) {
    return Print(ShowState(call.port), call.command, call.json, call.quiet);
}

} // namespace dalmora::cli
