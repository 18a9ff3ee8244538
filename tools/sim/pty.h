// The pseudo-terminal that the simulator serves on.
#pragma once

#include "words.h"

#include <string>

namespace dalmora::sim {

struct PseudoTerminal {
    int master = -1; // non-blocking; the simulator reads and writes here
    // Held open for the whole run so that the tool can open and close the
    // device as often as it likes without hanging up the master side.
    int slave = -1;
    std::string slavePath;
};

// Opens a pair and sets the slave to raw 38400 baud, 8N1, no flow control.
// On failure returns false and says why in `error`.
bool OpenPseudoTerminal(PseudoTerminal& pty, std::string& error);
void ClosePseudoTerminal(PseudoTerminal& pty);

// Makes `link` a symbolic link to `target`, in one step: an old symbolic
// link there (left by a run that was killed) is replaced, any other file is
// refused. On failure returns false and says why in `error`.
bool MakeLink(const std::string& link, const std::string& target, Words& error);
// Removes `link` if it still leads to `target` (another run may have taken
// the name since).
void RemoveLink(const std::string& link, const std::string& target);

} // namespace dalmora::sim
