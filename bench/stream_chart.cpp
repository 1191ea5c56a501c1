/*
 * Collects one bar per reader in a list shared by the whole program and, when asked, draws it as
 * two SVG panels, one of rates above one of processor time. Every ChartReader call has to come
 * before WriteStreamChart, which draws only what the list holds by then. Each panel finds its own
 * scale and returns where it ended, which places the next one.
 */
#include "stream_chart.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Bar {
    std::string transport;
    std::string label;
    double megabytesPerSecond;
    double cpu;
};

// A static inside the function is built on first use, so the list is ready whichever caller comes
// first.
std::vector<Bar> &Bars()
{
    static std::vector<Bar> bars;
    return bars;
}

// A real FT232H in synchronous FIFO mode, and what USB 2.0 carries in bulk.
const double kChipMegabytesPerSecond = 40;
const double kUsb2BulkMegabytesPerSecond = 53.248;

// The layout, in SVG user units: labels end just left of kLabelWidth and bars start at it.
const int kWidth = 900;
const int kLabelWidth = 300;
const int kBarHeight = 18;
const int kRowHeight = 24;
const int kPanelGap = 60;

// Covers what element text needs; quotes are left alone, so the result does not belong inside an
// attribute.
std::string Escaped(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The value is a plain function pointer, so a lambda given for it may capture nothing. Marks are
// in the same unit as the bars.
struct Panel {
    const char *title;
    const char *unit;
    double (*value)(const Bar &);
    std::vector<std::pair<double, const char *>> marks;
};

int DrawPanel(std::FILE *file, const Panel &panel, int top)
{
    const std::vector<Bar> &bars = Bars();
    double most = 0;
    for (const Bar &bar : bars) {
        most = std::max(most, panel.value(bar));
    }
    // Marks count towards the maximum too, so a limit above every bar still falls inside the
    // panel.
    for (const auto &mark : panel.marks) {
        most = std::max(most, mark.first);
    }
    // The 80 leaves room for the number after a bar. With 53.248 as the maximum, 520 / 58.57 gives
    // about 8.88 units per MB/s, so 40 MB/s is drawn about 355 wide. An empty or all-zero panel
    // divides by 1 instead of 0.
    const double scale = (kWidth - kLabelWidth - 80) / (most > 0 ? most * 1.1 : 1);
    std::fprintf(file, "<text x=\"10\" y=\"%d\" font-weight=\"bold\">%s</text>\n", top + 14,
                 panel.title);
    int y = top + 30;
    for (const Bar &bar : bars) {
        const double value = panel.value(bar);
        std::fprintf(file,
                     "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n"
                     "<rect x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\"/>\n"
                     "<text x=\"%.1f\" y=\"%d\">%.2f %s</text>\n",
                     kLabelWidth - 8, y + 13, Escaped(bar.label).c_str(), kLabelWidth, y,
                     value * scale, kBarHeight, bar.transport == "socket" ? "#4a7ab5" : "#3c9a5f",
                     kLabelWidth + value * scale + 4, y + 13, value, panel.unit);
        y += kRowHeight;
    }
    for (const auto &mark : panel.marks) {
        const double x = kLabelWidth + mark.first * scale;
        std::fprintf(file,
                     "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#c0392b\" "
                     "stroke-dasharray=\"4 3\"/>\n"
                     "<text x=\"%.1f\" y=\"%d\" fill=\"#c0392b\" font-size=\"11\" "
                     "text-anchor=\"end\">%s</text>\n",
                     x, top + 24, x, y, x - 3, y + 12, mark.second);
        // Each mark's label gets a line of its own below the bars, so close marks do not
        // overprint.
        y += 14;
    }
    return y;
}

} // namespace

void ChartReader(const std::string &transport, const std::string &reader, double megabytesPerSecond,
                 double cpuMillisecondsPerMegabyte)
{
    Bars().push_back(
        {transport, transport + ": " + reader, megabytesPerSecond, cpuMillisecondsPerMegabyte});
}

bool WriteStreamChart(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    const Panel rate{"Rate of each reader (median run)",
                     "MB/s",
                     [](const Bar &bar) { return bar.megabytesPerSecond; },
                     {{kChipMegabytesPerSecond, "a real FT232H, 40 MB/s"},
                      {kUsb2BulkMegabytesPerSecond, "USB 2.0 bulk limit, 53 MB/s"}}};
    const Panel cpu{
        "Processor time of each reader per MB", "ms", [](const Bar &bar) { return bar.cpu; }, {}};
    // Each transport's readers together, in the order they ran.
    std::stable_sort(Bars().begin(), Bars().end(), [](const Bar &a, const Bar &b) {
        // Socket bars come first and all others rank equal, so the stable sort keeps the order of
        // the calls within each group.
        return a.transport == "socket" && b.transport != "socket";
    });
    const int rows = static_cast<int>(Bars().size());
    // Ten rows give 2 * 270 + 28 + 60 + 20 = 648. The 2 * 14 is for the rate panel's two marks, so
    // another mark needs another 14.
    const int height = 2 * (30 + rows * kRowHeight) + 2 * 14 + kPanelGap + 20;
    std::fprintf(file,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                 "font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                 kWidth, height);
    const int below = DrawPanel(file, rate, 10);
    DrawPanel(file, cpu, below + kPanelGap / 2);
    std::fprintf(file, "</svg>\n");
    // Buffered output may fail only when flushed, so the result of closing counts as well.
    return std::fclose(file) == 0;
}
