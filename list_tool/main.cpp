#include <cstdio>

#include "list_report.h"
#include "list_status.h"
#include "options.h"

int main(int argc, char **argv)
{
    ListOptions options;
    std::string message;
    switch (ParseOptions(argc, argv, &options, &message)) {
    case ParseOutcome::Help:
        std::fputs(command_line::HelpText(ListTool()).c_str(), stdout);
        return kSomeReady;
    case ParseOutcome::Version:
        std::printf("fifo-list %s\n", FIFO_LIST_VERSION);
        return kSomeReady;
    case ParseOutcome::Usage:
        std::fputs(command_line::UsageLine(ListTool(), message).c_str(), stderr);
        return kUsage;
    case ParseOutcome::Run:
        break;
    }
    const board_survey::Survey survey = board_survey::SurveyBus(board_survey::BuildOptions());
    const std::string failure = ListFailure(survey);
    if (!failure.empty()) {
        std::fprintf(stderr, "fifo-list: %s\n", failure.c_str());
    } else {
        std::fputs((options.json ? ReportJson(survey) : ReportText(survey)).c_str(), stdout);
    }
    return ExitStatus(survey);
}
