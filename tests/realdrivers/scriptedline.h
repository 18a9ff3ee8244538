// The far end of a guest's line that the test itself plays: a
// pseudo-terminal whose controller is dalmora-sim's own core
// (tools/sim/simulator.h) running on a thread of the test, so that the test
// can also make it keep quiet and put bytes on the line of its own (stale
// answers, a flood), which the simulator program cannot.
#pragma once

#include "tests/support/pty_pair.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dalmora::test {

class ScriptedLine {
public:
    ScriptedLine();
    ~ScriptedLine();
    ScriptedLine(const ScriptedLine&) = delete;
    ScriptedLine& operator=(const ScriptedLine&) = delete;

    // The pseudo-terminal that QEMU's character device opens.
    const std::string& path() const { return pty_.path(); }
    // Whether frames are answered (7E 01 00 T, as dalmora-sim answers).
    void setAnswering(bool answering) { answering_ = answering; }
    // Puts bytes on the line towards the guest.
    bool Inject(const std::vector<std::uint8_t>& bytes);
    // The frames received so far, each as hex ("7E 02 00 09 05").
    std::vector<std::string> frames() const;
    // Bytes received that made no frame (noise, cut-off frames).
    std::size_t strayBytes() const { return stray_; }
    void clear();

private:
    void Loop();

    PtyPair pty_;
    std::atomic<bool> answering_{true};
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> stray_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> frames_;
    std::thread thread_;
};

} // namespace dalmora::test
