/*
 * Finds the fault for an event by walking the rules in order, advancing the count of each matching
 * rule it reaches.
 */
#include "fault_plan.h"

namespace fifo_emulator {

bool FaultPlan::Meets(Target target, uint8_t request, uint16_t value, How *how)
{
    for (Rule &entry : rules_) {
        const FaultRule &rule = entry.rule;
        if (rule.target != target ||
            (target == Target::VendorRequest &&
             (rule.request != request || (rule.value >= 0 && rule.value != value)))) {
            continue;
        }
        // A rule for the 2nd event counts the 1st and lets it fall through to later rules.
        ++entry.seen;
        if (rule.nth == 0 || rule.nth == entry.seen) {
            *how = rule.how;
            return true;
        }
    }
    return false;
}

} // namespace fifo_emulator
