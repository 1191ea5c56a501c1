// The fault rules a chip was given, each counting the events it matched.
#ifndef FIFO_EMULATOR_FAULT_PLAN_H
#define FIFO_EMULATOR_FAULT_PLAN_H

#include <cstdint>
#include <vector>

#include "faults.h"

namespace fifo_emulator {

class FaultPlan {
public:
    void Add(FaultRule rule) { rules_.push_back({rule, 0}); }
    // Counts the event against the rules it matches, in order, up to the
    // first that fails it; true with how set then.
    bool Meets(Target target, uint8_t request, uint16_t value, How *how);

private:
    struct Rule {
        FaultRule rule;
        uint32_t seen;
    };
    std::vector<Rule> rules_;
};

} // namespace fifo_emulator

#endif
