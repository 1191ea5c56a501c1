#include "list_report.h"
#include "status_text.h"

#include "json_text.h"
#include "list_status.h"

using board_survey::Board;
using board_survey::Holder;
using board_survey::Survey;

namespace {

std::string Name(const Board &board)
{
    if (!board.serial.empty()) {
        return board.serial;
    }
    // A driver may show no strings of a chip it may not open, or that
    // another program holds, though it has them.
    return board.access && !board.description.empty() ? "(blank)" : "(not shown)";
}

std::string NameAndPlace(const Board &board)
{
    return board.serial.empty() && !board.location.empty() ? Name(board) + " at " + board.location
                                                           : Name(board);
}

std::string Channels(const Board &board)
{
    std::string text;
    for (size_t index = 0; index < board.channels.size(); ++index) {
        text += index == 0 ? "" : index + 1 == board.channels.size() ? " and " : ", ";
        text += board.serial.empty() ? "\"" + board.channels[index] + "\"" : board.channels[index];
    }
    return text;
}

std::string HolderText(const Board &board)
{
    std::string text = std::string("held by ") + board_survey::HolderName(board.holder);
    if (board.holder == Holder::SerialDriver) {
        text += board.tty.empty() ? "" : " as " + board.tty;
        text += board.takenAtOpen ? ", which the driver takes at open and gives back at close" : "";
    }
    return text;
}

std::string AccessText(const Board &board)
{
    if (board.access) {
        return "may be opened";
    }
    return "no permission to open " + (board.node.empty() ? std::string("it") : board.node);
}

std::string Plural(size_t count, const char *one)
{
    return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

size_t ReadyCount(const Survey &survey)
{
    size_t ready = 0;
    for (const Board &board : survey.boards) {
        ready += board.ready ? 1 : 0;
    }
    return ready;
}

std::string StringOrNull(const std::string &text)
{
    return text.empty() ? "null" : json_text::Quoted(text);
}

} // namespace

std::string BoardLine(const Board &board)
{
    std::string line = Name(board) + ": " + board.chip +
                       (board.description.empty() ? "" : " \"" + board.description + "\"") +
                       " at " + (board.location.empty() ? "an unknown location" : board.location);
    if (board.channels.size() > 1) {
        line += ", channels " + Channels(board);
    }
    return line + "; channel A " + board.mode + "; " + HolderText(board) + "; " +
           AccessText(board) + "; " + (board.ready ? "ready" : "not ready");
}

std::string ReportText(const Survey &survey)
{
    std::string text;
    for (const Board &board : survey.boards) {
        text += BoardLine(board) + "\n";
    }
    if (survey.boards.empty()) {
        return text + "verdict: no board on the bus\n";
    }
    text += "verdict: " + Plural(survey.boards.size(), "board") + ", " +
            std::to_string(ReadyCount(survey)) + " ready\n";
    for (const Board &board : survey.boards) {
        if (!board.ready) {
            text += "next for " + NameAndPlace(board) + ": " + board.next + "\n";
        }
    }
    return text;
}

std::string ReportJson(const Survey &survey)
{
    std::string text = "[";
    for (size_t index = 0; index < survey.boards.size(); ++index) {
        const Board &board = survey.boards[index];
        std::string channels;
        for (const std::string &channel : board.channels) {
            channels += (channels.empty() ? "" : ", ") + json_text::Quoted(channel);
        }
        text += std::string(index == 0 ? "\n" : ",\n") +
                "  {\"serial\": " + json_text::Quoted(board.serial) +
                ", \"chip\": " + json_text::Quoted(board.chip) +
                ", \"description\": " + json_text::Quoted(board.description) + ", \"channels\": [" +
                channels + "], \"location\": " + StringOrNull(board.location) +
                ", \"mode\": " + json_text::Quoted(board.mode) +
                ", \"holder\": " + json_text::Quoted(board_survey::HolderName(board.holder)) +
                ", \"tty\": " + StringOrNull(board.tty) +
                ", \"access\": " + (board.access ? "true" : "false") +
                ", \"ready\": " + (board.ready ? "true" : "false") +
                ", \"next\": " + StringOrNull(board.next) + "}";
    }
    return text + (survey.boards.empty() ? "]\n" : "\n]\n");
}

std::string ListFailure(const Survey &survey)
{
    if (survey.status == FT_OK) {
        return "";
    }
    return "the driver's device list could not be read: " + survey.failedCall + " failed with " +
           status_text::StatusName(survey.status);
}

int ExitStatus(const Survey &survey)
{
    if (survey.status != FT_OK) {
        return kListFailed;
    }
    if (survey.boards.empty()) {
        return kNoBoard;
    }
    return ReadyCount(survey) > 0 ? kSomeReady : kNoneReady;
}
