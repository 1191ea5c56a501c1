// The text form of a fault rule: WHAT:HOW[@N], where WHAT is request=0xRR,
// request=0xRR/0xVVVV, in or out, and HOW is hang, stall, eproto, enodev,
// overflow or unplug.
#ifndef FIFO_EMULATOR_FAULT_TEXT_H
#define FIFO_EMULATOR_FAULT_TEXT_H

#include <string>

#include "faults.h"

namespace fifo_emulator {

// False with a reason in error when text is not a fault rule.
bool ParseFault(const std::string &text, FaultRule *rule, std::string *error);
// The text ParseFault reads back as the same rule.
std::string FaultText(const FaultRule &rule);

} // namespace fifo_emulator

#endif
