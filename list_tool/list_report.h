// fifo-list's output: a line per board, the verdict and the next steps, or
// the same boards as JSON; and the exit status they make.
#ifndef FIFO_LIST_TOOL_LIST_REPORT_H
#define FIFO_LIST_TOOL_LIST_REPORT_H

#include <string>

#include "board_survey.h"

std::string BoardLine(const board_survey::Board &board);
// Every board's line, the verdict line and a line for each board not ready.
std::string ReportText(const board_survey::Survey &survey);
// An array of one object per board, one object a line.
std::string ReportJson(const board_survey::Survey &survey);
// The message for a list that could not be read; empty when it was.
std::string ListFailure(const board_survey::Survey &survey);
int ExitStatus(const board_survey::Survey &survey);

#endif
