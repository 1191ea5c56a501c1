/*
 * Measures what it costs to read a stream from the emulated FT232H through several readers, and
 * records the results as figures, some of them held to a goal. StreamFigures pins the process,
 * then runs the socket part and the in-process part, the latter with the source unlimited, then
 * paced at 40 MB/s, then the set-up run. Each part first gathers its runs round by round into
 * vectors, the readers alternated, and then turns them into medians, spreads and ratios. A run's
 * place in its vector stands for its round, so runs must be pushed in round order for ratios to
 * compare like with like. Programs timed from outside go through RunWhole, and their WholeRun
 * becomes a Reading before it joins the others.
 */
#include "stream_figures.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "emulated_reading.h"
#include "figure.h"
#include "idle_processors.h"
#include "process_timing.h"
#include "stream_chart.h"

using namespace emulated_reading;

namespace {

// A real FT232H in synchronous FIFO mode.
const unsigned long long kChipRate = 40000000;

// A program run as a whole process under fifo-emulate, timed by the stream
// reader's run mode: its processor time is the whole process's, start-up,
// set-up, the in-process chip's thread and exit included.
struct WholeRun {
    // True only when the whole timing line was read and the program exited with status 0. WholeRaw
    // also asks for the reader's own byte count.
    bool ok = false;
    // RunWhole leaves this at 0. CaptureRun fills in the count it asked for, WholeRaw the count
    // the reader reported.
    double bytes = 0;
    double cpu = 0;
    // A part of cpu, not an addition to it: StreamPart subtracts it to leave the program's own
    // share.
    double chipCpu = 0;
    std::string output; // the program's own, before the timing line
    std::string errors;
};

// Builds one shell command in which fifo-emulate starts the stream reader's run mode, and that
// starts the program. The timer thus sits inside the emulator, and the emulator's own start-up is
// not timed. The words are joined by single spaces and the shell splits them again, so each option
// and argument must be one plain shell word.
WholeRun RunWhole(const std::vector<std::string> &emulatorOptions,
                  const std::vector<std::string> &program)
{
    const std::string errors = ReportPath() + ".err";
    std::string command = FIFO_BENCH_EMULATE;
    for (const std::string &option : emulatorOptions) {
        command += " " + option;
    }
    command += std::string(" -- ") + FIFO_BENCH_STREAM_READER + " run";
    for (const std::string &argument : program) {
        command += " " + argument;
    }
    // Standard error goes to a file of its own because Output hands back the other stream, where
    // the timing line is. CaptureReading later finds fifo-capture's summary in this text. The file
    // is removed as soon as it has been read, so the next run starts without it.
    command += " 2>" + errors;
    WholeRun run;
    run.output = process_timing::Output("/bin/sh", {"-c", command}, {});
    run.errors = ReadAll(errors);
    std::remove(errors.c_str());
    // The timing line comes last, once the program has ended.
    const size_t at = run.output.rfind("seconds=");
    double seconds = 0;
    int status = -1;
    // The npos test must come first, since the scan starts at that offset. All four fields have to
    // be read. With status starting at -1, a line cut short cannot pass for a successful exit.
    run.ok = at != std::string::npos &&
             std::sscanf(run.output.c_str() + at, "seconds=%lf cpu=%lf status=%d chip_cpu=%lf",
                         &seconds, &run.cpu, &status, &run.chipCpu) == 4 &&
             status == 0;
    return run;
}

// fifo-capture of bytes, to file or, with none, counting and dropping what
// it reads as a user's rate test runs it.
WholeRun CaptureRun(const std::vector<std::string> &emulatorOptions, Check check,
                    unsigned long long bytes, const char *file)
{
    std::vector<std::string> program = {FIFO_BENCH_CAPTURE, "--bytes",        std::to_string(bytes),
                                        "--check",          CheckName(check), "--quiet"};
    // With no file the argument is left out altogether, and fifo-capture then only counts what it
    // reads. A path, /dev/null included, makes it write.
    if (file != nullptr) {
        program.push_back(file);
    }
    WholeRun run = RunWhole(emulatorOptions, program);
    run.bytes = static_cast<double>(bytes);
    // A failed run is reported but still returned, so that its round keeps its place in the
    // caller's vector and later rounds stay lined up with the other readers' runs.
    if (!run.ok) {
        std::printf("    fifo-capture reported nothing usable: %s\n", run.errors.c_str());
    }
    return run;
}

// fifo-capture's run of the stream: its own summary gives the rate of its
// data path, the processor time is its whole process, the chip's thread
// included.
Reading CaptureReading(const WholeRun &run)
{
    Reading reading;
    reading.report = run.errors;
    // The rate is the number right after the first " s, " in the summary. The offset of 4 steps
    // over those four characters, and atof stops at the first character that is not part of a
    // number. Without the marker the rate is 0, which makes the reading unusable.
    const size_t rateAt = run.errors.find(" s, ");
    const double rate =
        rateAt == std::string::npos ? 0 : std::atof(run.errors.c_str() + rateAt + 4);
    reading.ok = run.ok && rate > 0;
    reading.bytes = run.bytes;
    // The time is worked back from the reported rate, so that the Reading gives that same rate
    // when asked. At 40 MB/s, 67108864 bytes make 67.108864 / 40, about 1.678 s. The test on ok
    // keeps a rate of 0 out of the division.
    reading.seconds = reading.ok ? reading.bytes / 1e6 / rate : 0;
    reading.cpu = run.cpu;
    return reading;
}

// The bare libusb reader of bytes, timed as fifo-capture is.
WholeRun WholeRaw(const std::vector<std::string> &emulatorOptions, Check check,
                  unsigned long long bytes)
{
    WholeRun run = RunWhole(emulatorOptions, {FIFO_BENCH_STREAM_READER, "raw",
                                              std::to_string(bytes), CheckName(check)});
    // The raw reader prints its own line with the byte count ahead of the timing line. The count
    // it really read is taken, not the one asked for, and a run without that line is marked as
    // failed.
    const size_t line = run.output.find("bytes=");
    run.ok = run.ok && line != std::string::npos &&
             std::sscanf(run.output.c_str() + line, "bytes=%lf", &run.bytes) == 1;
    return run;
}

// What a program's stream itself costs: a whole run of the stream less a
// run of 1 MiB, so start-up, set-up and exit fall out of both; the chip's
// thread is left out, as in every reader's own figure.
const unsigned long long kShortBytes = 1ull << 20;

// For example, a whole run of 0.30 with 0.10 of it the chip's, and a short run of 0.06 with 0.01,
// leave 0.20 - 0.05 = 0.15 for the stream. That cost belongs to the difference in bytes: 64 MiB
// less 1 MiB is 66060288. The seconds are not set, so the result is good for processor time per MB
// and not for a rate.
Reading StreamPart(const WholeRun &whole, const WholeRun &part)
{
    Reading reading;
    // The long run must have moved more bytes than the short one, or the cost would be divided by
    // zero or by a negative count.
    reading.ok = whole.ok && part.ok && whole.bytes > part.bytes;
    reading.bytes = whole.bytes - part.bytes;
    reading.cpu = (whole.cpu - whole.chipCpu) - (part.cpu - part.chipCpu);
    return reading;
}

// A reader's system calls and the futex calls among them, per 256 MiB of
// the stream, each the median of its runs: key_syscalls_per_256mib and
// key_futex_per_256mib, the futex figure held to futexGoal.
void CallFigures(const std::string &key, const std::string &what, const std::vector<Reading> &runs,
                 const Goal &futexGoal)
{
    // The two names are joined to key as it stands, so key must end in its own separator:
    // "stream.inprocess.paced40.read_" gives "stream.inprocess.paced40.read_syscalls_per_256mib".
    // The system call figure is shown without a goal, whatever futexGoal is.
    Figure((key + "syscalls_per_256mib").c_str(), (what + ": system calls per 256 MiB").c_str(),
           SpreadOf(SyscallsPer256MiB(runs)), "", Goal::None());
    Figure((key + "futex_per_256mib").c_str(), (what + ": futex calls per 256 MiB").c_str(),
           SpreadOf(FutexPer256MiB(runs)), "", futexGoal);
}

// The vectors hold one run per round, the same index meaning the same round in each. The single
// readings are the medians of the first three vectors. ok speaks for those three medians alone, so
// whoever uses the captures has to test them separately.
struct Unpaced {
    bool ok = false;
    std::vector<Reading> raws, streams, adapters, captures;
    Reading raw, stream, adapter;
};

// Each reader over the socket five times, alternating, fifo-capture to
// nothing in the same rounds.
Unpaced ReadUnpaced()
{
    const std::string transport = "socket";
    Unpaced unpaced;
    // Every reader runs once in each round rather than five times in a row, so that a slow change
    // in the machine's load falls on all of them and largely drops out of the ratios.
    for (int round = 0; round < kRounds; ++round) {
        unpaced.raws.push_back(ReadWith(Over(transport), "raw"));
        unpaced.streams.push_back(ReadWith(Over(transport), "readstream"));
        unpaced.adapters.push_back(ReadWith(Over(transport), "adapter"));
        unpaced.captures.push_back(
            CaptureReading(CaptureRun(Over(transport), Check::Counter8, kStreamBytes, nullptr)));
    }
    unpaced.raw = Median(unpaced.raws);
    unpaced.stream = Median(unpaced.streams);
    unpaced.adapter = Median(unpaced.adapters);
    // The captures are left out on purpose of this test: a fifo-capture that fails does not cost
    // the three library readers their figures. On failure the function returns before anything is
    // charted.
    unpaced.ok = unpaced.raw.ok && unpaced.stream.ok && unpaced.adapter.ok;
    if (!unpaced.ok) {
        std::printf("    a reader reported nothing usable (raw %d, readstream %d, adapter %d)\n",
                    unpaced.raw.ok, unpaced.stream.ok, unpaced.adapter.ok);
        return unpaced;
    }
    Describe("bare libusb", unpaced.raw);
    Describe("libftdi ftdi_readstream", unpaced.stream);
    Describe("ReadWithTimeout on 64 KiB blocks", unpaced.adapter);
    ChartReader(transport, "bare libusb", unpaced.raw.MegabytesPerSecond(),
                unpaced.raw.CpuMillisecondsPerMegabyte());
    ChartReader(transport, "ftdi_readstream", unpaced.stream.MegabytesPerSecond(),
                unpaced.stream.CpuMillisecondsPerMegabyte());
    ChartReader(transport, "ReadWithTimeout, 64 KiB blocks", unpaced.adapter.MegabytesPerSecond(),
                unpaced.adapter.CpuMillisecondsPerMegabyte());
    return unpaced;
}

// Two steps that depend on each other: the unlimited runs come first, because bare libusb's median
// rate there sets the pace for the stall and drop runs. If those first runs are unusable there is
// no pace to set, and no socket figure is recorded at all.
void SocketFigures()
{
    std::printf("  over umockdev's socket, the source unlimited\n");
    const Unpaced unpaced = ReadUnpaced();
    if (!unpaced.ok) {
        return;
    }
    // These ratios compare rates, so more than 1 means that ReadWithTimeout was the faster and the
    // goals are lower bounds. The processor time ratios in PacedFigures read the other way round,
    // with upper bounds.
    Figure("stream.socket.adapter_vs_readstream", "stream: ReadWithTimeout / ftdi_readstream",
           RatioSpread(Rates(unpaced.adapters), Rates(unpaced.streams)), "x", Goal::AtLeast(1.0));
    Figure("stream.socket.adapter_vs_libusb", "stream: ReadWithTimeout / bare libusb",
           RatioSpread(Rates(unpaced.adapters), Rates(unpaced.raws)), "x", Goal::AtLeast(0.9));
    Figure("stream.socket.adapter_cpu_ms_per_mb", "stream: CPU time of ReadWithTimeout per MB",
           SpreadOf(Cpus(unpaced.adapters)), "ms", Goal::None());

    // The rate is in bytes per second, cut to a whole number for the command line. A median of 500
    // MB/s gives 0.8 * 500 * 1e6 = 400000000.
    const unsigned long long rate =
        static_cast<unsigned long long>(0.8 * unpaced.raw.MegabytesPerSecond() * 1e6);
    std::printf("    source at 80%% of bare libusb's rate: %.2f MB/s\n",
                static_cast<double>(rate) / 1e6);
    // Each of the project's readers in each mode, alternated: none may
    // stall the source or lose a byte at a rate the transport carries.
    const struct {
        const char *key; // before each figure's own name; "" for ReadWithTimeout's
        const char *mode;
        const char *name;
    } readers[] = {
        {"", "adapter", "ReadWithTimeout"},
        {"read_", "read", "FT_Read"},
        {"borrow_", "borrow", "FIFO_BorrowRead"},
    };
    // The vectors below are indexed like readers[], so the order of that table matters: the count
    // of waiting URBs further down takes index 0 to be ReadWithTimeout.
    const size_t kReaders = sizeof readers / sizeof readers[0];
    std::vector<std::vector<Reading>> stalledRuns(kReaders), droppedRuns(kReaders);
    std::vector<double> lostInAll(kReaders, 0);
    // Other work on the reader's processors for longer than its transfers
    // cover makes a dropping source lose bytes, whatever the reader: each
    // round on the processors idlest at its start.
    IdleRounds pinning;
    for (int round = 0; round < kRounds; ++round) {
        pinning.PinRound();
        for (size_t reader = 0; reader < kReaders; ++reader) {
            // Both modes get the same rate but show a slow reader differently. In stall mode the
            // source waits, and the delay appears as time stalled; in drop mode it goes on, and
            // the delay appears as lost bytes.
            stalledRuns[reader].push_back(
                ReadWith(Over("socket", {"--rate", std::to_string(rate), "--when-full", "stall"}),
                         readers[reader].mode));
            droppedRuns[reader].push_back(
                ReadWith(Over("socket", {"--rate", std::to_string(rate), "--when-full", "drop"}),
                         readers[reader].mode));
            // Keeps the worst round, not the median: losses of 0, 512 and 0 bytes leave 512. It is
            // printed beside the figure, which goes by LostBytes instead, so that a loss at
            // start-up or close can still be seen.
            lostInAll[reader] =
                std::max(lostInAll[reader],
                         ReportField(droppedRuns[reader].back().report, "lost_when_full"));
        }
    }
    std::printf("    %s\n", pinning.Summary().c_str());
    for (size_t reader = 0; reader < kReaders; ++reader) {
        const std::string name = readers[reader].name;
        DescribeRuns((name + ", stall mode").c_str(), stalledRuns[reader]);
        DescribeRuns((name + ", drop mode").c_str(), droppedRuns[reader]);
        std::vector<double> shares, losses;
        for (const Reading &run : stalledRuns[reader]) {
            shares.push_back(StallPercent(run));
        }
        for (const Reading &run : droppedRuns[reader]) {
            losses.push_back(LostBytes(run));
        }
        // The reader's part of the key carries its own underscore. "borrow_" gives
        // "stream.socket.paced80.borrow_stall_percent", while ReadWithTimeout's empty part gives
        // "stream.socket.paced80.stall_percent".
        const std::string key = std::string("stream.socket.paced80.") + readers[reader].key;
        Figure((key + "stall_percent").c_str(),
               ("stream at 80%, stall mode: time the source stalled, " + name).c_str(),
               SpreadOf(shares), "%", Goal::Exactly(0));
        Figure((key + "drop_bytes").c_str(),
               ("stream at 80%, drop mode: bytes lost, " + name).c_str(), SpreadOf(losses), "B",
               Goal::Exactly(0));
        std::printf("    at most %.0f bytes lost in all of a run, start-up and close included\n",
                    lostInAll[reader]);
    }
    std::vector<double> inFlight;
    for (const Reading &run : stalledRuns[0]) {
        const double most = ReportField(run.report, "most_in_urbs_waiting");
        // A negative value cannot be a count of transfers, so it is entered as NAN rather than as
        // a very low result.
        inFlight.push_back(most >= 0 ? most : NAN);
    }
    Figure("stream.socket.paced80.most_in_urbs",
           "stream at 80%: IN URBs waiting at the chip at most, ReadWithTimeout",
           SpreadOf(inFlight), "", Goal::None());

    // fifo-capture's runs come from the same unlimited rounds as the bare reader's, not from the
    // paced ones above, so the two rates can be compared round by round.
    Figure("capture.socket.vs_libusb", "fifo-capture to nothing / bare libusb",
           RatioSpread(Rates(unpaced.captures), Rates(unpaced.raws)), "x", Goal::AtLeast(0.9));
    Figure("capture.socket.cpu_ms_per_mb", "fifo-capture CPU time per MB (whole process)",
           SpreadOf(Cpus(unpaced.captures)), "ms", Goal::None());
    const Reading capture = Median(unpaced.captures);
    // The earlier test did not cover fifo-capture, so its median is tested here before it goes
    // into the chart.
    if (capture.ok) {
        ChartReader("socket", "fifo-capture to nothing", capture.MegabytesPerSecond(),
                    capture.CpuMillisecondsPerMegabyte());
        std::printf("    %s", capture.report.c_str());
    }
}

// The source at a real chip's rate, in stall mode. The readers whose
// figures decide a goal run without the check in every one of the deciding
// rounds; the check, and the whole-process readers, in the first rounds
// alone. A reader's processor time is the median of its runs' own, since
// the pace sets every run's rate.
struct PacedRuns {
    // The vectors differ in length. In the unchecked set the first five have a run for every
    // deciding round, while readstream and the whole-process readers stop after kRounds; in the
    // checked set everything stops there. The Python vectors stay empty when no interpreter is
    // configured. Comparisons must therefore cut both sides to the rounds they share, as cpuRatio
    // does.
    std::vector<Reading> read, adapter, borrow, raw, copying, readstream, capture, captureStream,
        rawStream, python, pythonStream;
};

void PacedFigures()
{
    const std::vector<std::string> paced =
        Over("inprocess", {"--rate", std::to_string(kChipRate), "--when-full", "stall"});
    std::printf("  the source paced at %.0f MB/s, stall mode: without the counter check in %d "
                "rounds, with it in %d, alternated\n",
                kChipRate / 1e6, kDecidingRounds, kRounds);
    // Without an interpreter the Python vectors stay empty, the listing passes over them, and the
    // function returns before the Python figures.
    const bool python = !std::string(FIFO_BENCH_PYTHON).empty();
    // The order here fixes the meaning of the index into runs: 0 is without the check, 1 with it.
    // The names bare and checked below rely on it.
    const Check checks[] = {Check::None, Check::Counter8};
    PacedRuns runs[2];
    IdleRounds pinning;
    for (int round = 0; round < kDecidingRounds; ++round) {
        pinning.PinRound();
        for (int checked = 0; checked < 2; ++checked) {
            const Check check = checks[checked];
            const bool deciding = check == Check::None;
            // Later rounds serve only the goals judged without the check, so the checked pass
            // drops out of them.
            if (!deciding && round >= kRounds) {
                continue;
            }
            PacedRuns &these = runs[checked];
            these.read.push_back(ReadWith(paced, "read", check));
            these.adapter.push_back(ReadWith(paced, "adapter", check));
            these.borrow.push_back(ReadWith(paced, "borrow", check));
            these.raw.push_back(ReadWith(paced, "raw", check));
            these.copying.push_back(ReadWith(paced, "copying", check));
            if (python) {
                these.python.push_back(ReadPython(paced, "package", check));
                these.pythonStream.push_back(ReadPython(paced, "stream", check));
            }
            // This second gate acts on the unchecked pass in the later rounds: the readers above
            // it still run, those below it do not. Moving a reader across it changes how many runs
            // its figures rest on.
            if (round >= kRounds) {
                continue;
            }
            these.readstream.push_back(ReadWith(paced, "readstream", check));
            const WholeRun capture = CaptureRun(paced, check, kStreamBytes, "/dev/null");
            // The short run follows the long one in the same round, with the same options and on
            // the same processors, so that the start-up cost subtracted is close to the one
            // contained in the long run.
            const WholeRun shortCapture = CaptureRun(paced, check, kShortBytes, "/dev/null");
            these.capture.push_back(CaptureReading(capture));
            these.captureStream.push_back(StreamPart(capture, shortCapture));
            // C++ leaves the order of these two calls open, so either raw run may come first.
            // StreamPart needs only to receive the long one as its first argument.
            these.rawStream.push_back(StreamPart(WholeRaw(paced, check, kStreamBytes),
                                                 WholeRaw(paced, check, kShortBytes)));
        }
    }
    std::printf("    %s\n", pinning.Summary().c_str());
    for (int checked = 0; checked < 2; ++checked) {
        const PacedRuns &these = runs[checked];
        const struct {
            const char *name;
            const std::vector<Reading> &runs;
        } shown[] = {
            {"FT_Read of 64 KiB blocks", these.read},
            {"ReadWithTimeout on 64 KiB blocks", these.adapter},
            {"FIFO_BorrowRead of 64 KiB, no copy", these.borrow},
            {"bare libusb", these.raw},
            {"bare libusb copying into 64 KiB blocks", these.copying},
            {"libftdi ftdi_readstream", these.readstream},
            {"Python fifo_setup readinto", these.python},
            {"Python fifo_setup stream()", these.pythonStream},
        };
        std::printf("    check %s:\n", CheckName(checks[checked]).c_str());
        for (const auto &reader : shown) {
            if (!reader.runs.empty()) {
                DescribeRuns(reader.name, reader.runs);
            }
        }
        // Timed from outside: the processor time alone has a meaning.
        const struct {
            const char *name;
            const std::vector<Reading> &runs;
        } whole[] = {
            {"fifo-capture to /dev/null, whole process", these.capture},
            {"fifo-capture's stream, 64 MiB less 1 MiB", these.captureStream},
            {"bare libusb's stream, 64 MiB less 1 MiB", these.rawStream},
        };
        for (const auto &reader : whole) {
            // Only processor time is shown, since the readings made by StreamPart hold no seconds
            // and so have no rate.
            const Spread cpu = SpreadOf(Cpus(reader.runs));
            std::printf("    %-40s %6.3f ms CPU per MB (%.3f to %.3f)\n", reader.name, cpu.median,
                        cpu.least, cpu.most);
        }
    }
    // Round by round, over the rounds both readers ran in: the first ones.
    auto cpuRatio = [](const std::vector<Reading> &reader, const std::vector<Reading> &against) {
        // Both vectors were filled in round order, so cutting them to the shorter length leaves
        // the same rounds on each side. With nine runs of bare libusb and five of ftdi_readstream,
        // the first five of each are compared and the last four of bare libusb are ignored.
        const auto rounds = static_cast<std::ptrdiff_t>(std::min(reader.size(), against.size()));
        return RatioSpread(Cpus({reader.begin(), reader.begin() + rounds}),
                           Cpus({against.begin(), against.begin() + rounds}));
    };
    const PacedRuns &bare = runs[0];
    const PacedRuns &checked = runs[1];
    // Shared by the three goals that allow a reader 5 percent more than bare libusb: 0.42 ms
    // against 0.40 ms is exactly 1.05. It asks for the median of all the deciding rounds, so it
    // suits only the unchecked readers that ran in every one of them.
    const Goal deciding = Goal::AtMost(1.05).OnMedianOf(kDecidingRounds);

    std::vector<double> shares;
    for (const Reading &run : checked.adapter) {
        shares.push_back(StallPercent(run));
    }
    Figure("stream.inprocess.paced40.stall_percent",
           "stream at 40 MB/s, stall mode: time the source stalled", SpreadOf(shares), "%",
           Goal::AtMost(0.1));
    // A reader that must copy into the caller's buffer beside bare libusb
    // doing the same copy; beside bare libusb without it, the copy's cost.
    Figure("stream.inprocess.paced40.cpu_vs_copying_libusb",
           "stream at 40 MB/s: CPU per MB, FT_Read / bare libusb copying, no check",
           cpuRatio(bare.read, bare.copying), "x", deciding);
    Figure("stream.inprocess.paced40.checked_cpu_vs_copying_libusb",
           "stream at 40 MB/s: CPU per MB, FT_Read / bare libusb copying, both checked",
           cpuRatio(checked.read, checked.copying), "x", Goal::None());
    Figure("stream.inprocess.paced40.read_with_timeout_cpu_vs_copying_libusb",
           "stream at 40 MB/s: CPU per MB, ReadWithTimeout / bare libusb copying, no check",
           cpuRatio(bare.adapter, bare.copying), "x", Goal::None());
    Figure("stream.inprocess.paced40.checked_read_with_timeout_cpu_vs_copying_libusb",
           "stream at 40 MB/s: CPU per MB, ReadWithTimeout / bare libusb copying, both checked",
           cpuRatio(checked.adapter, checked.copying), "x", Goal::None());
    // The key names no reader, and here that means ReadWithTimeout, whereas the equally nameless
    // cpu_vs_copying_libusb above is FT_Read's.
    Figure("stream.inprocess.paced40.cpu_vs_libusb",
           "stream at 40 MB/s: CPU per MB, ReadWithTimeout / bare libusb, no check",
           cpuRatio(bare.adapter, bare.raw), "x", Goal::None());
    Figure("stream.inprocess.paced40.checked_cpu_vs_libusb",
           "stream at 40 MB/s: CPU per MB, ReadWithTimeout / bare libusb, both checked",
           cpuRatio(checked.adapter, checked.raw), "x", Goal::None());
    // The adapter's own read, which copies nothing, as bare libusb does
    // not.
    Figure("stream.inprocess.paced40.borrow_cpu_vs_libusb",
           "stream at 40 MB/s: CPU per MB, FIFO_BorrowRead / bare libusb, no check",
           cpuRatio(bare.borrow, bare.raw), "x", deciding);
    Figure("stream.inprocess.paced40.checked_borrow_cpu_vs_libusb",
           "stream at 40 MB/s: CPU per MB, FIFO_BorrowRead / bare libusb, both checked",
           cpuRatio(checked.borrow, checked.raw), "x", Goal::None());
    Figure("stream.inprocess.paced40.copying_libusb_cpu_vs_libusb",
           "stream at 40 MB/s: CPU per MB, bare libusb copying / bare libusb, no check",
           cpuRatio(bare.copying, bare.raw), "x", Goal::None());
    Figure("stream.inprocess.paced40.checked_copying_libusb_cpu_vs_libusb",
           "stream at 40 MB/s: CPU per MB, bare libusb copying / bare libusb, both checked",
           cpuRatio(checked.copying, checked.raw), "x", Goal::None());
    Figure("stream.inprocess.paced40.readstream_cpu_vs_libusb",
           "stream at 40 MB/s: CPU per MB, ftdi_readstream / bare libusb, no check",
           cpuRatio(bare.readstream, bare.raw), "x", Goal::None());
    Figure("stream.inprocess.paced40.checked_readstream_cpu_vs_libusb",
           "stream at 40 MB/s: CPU per MB, ftdi_readstream / bare libusb, both checked",
           cpuRatio(checked.readstream, checked.raw), "x", Goal::None());
    // System calls per byte, the adapter's threads counted with the
    // caller's, against bare libusb's single thread.
    Figure("stream.inprocess.paced40.syscalls_vs_libusb",
           "stream at 40 MB/s: system calls per MB, FT_Read / bare libusb",
           RatioSpread(SyscallsPer256MiB(bare.read), SyscallsPer256MiB(bare.raw)), "x", deciding);
    const struct {
        const char *key;
        const char *name;
        const std::vector<Reading> &runs;
    } counted[] = {
        {"read", "FT_Read", bare.read},
        {"read_with_timeout", "ReadWithTimeout", bare.adapter},
        {"borrow", "FIFO_BorrowRead", bare.borrow},
        {"libusb", "bare libusb", bare.raw},
        {"copying_libusb", "bare libusb copying", bare.copying},
    };
    for (const auto &reader : counted) {
        CallFigures(std::string("stream.inprocess.paced40.") + reader.key + "_",
                    std::string("stream at 40 MB/s: ") + reader.name, reader.runs, Goal::None());
    }
    // Beside them, the whole process with the chip's thread counted, as a
    // program's own processor time would show it.
    const Spread adapterWhole = SpreadOf(Cpus(checked.adapter, true));
    const Spread rawWhole = SpreadOf(Cpus(checked.raw, true));
    // This is one median divided by the other, not a comparison by rounds. The chip's work is on
    // both sides and pulls the ratio towards 1: 0.5 against 0.4 ms is 1.25, but with 0.6 ms of
    // chip added to each it is 1.1 against 1.0, or 1.1.
    std::printf("    checked, the chip's own thread counted too: %.3f ms ReadWithTimeout, %.3f ms "
                "bare libusb, %.4f x\n",
                adapterWhole.median, rawWhole.median, adapterWhole.median / rawWhole.median);

    // The source sets the pace for both, so a reader that keeps up lands near 1: 39.6 MB/s against
    // 40 is just 0.99.
    Figure("capture.inprocess.paced40.vs_libusb",
           "stream at 40 MB/s: fifo-capture to /dev/null / bare libusb",
           RatioSpread(Rates(checked.capture), Rates(checked.raw)), "x", Goal::AtLeast(0.99));
    Figure("capture.inprocess.paced40.cpu_ms_per_mb",
           "stream at 40 MB/s: fifo-capture CPU time per MB (whole process)",
           SpreadOf(Cpus(checked.capture)), "ms", Goal::None());
    // Both sides are whole processes put through StreamPart, so both have lost their start-up and
    // the chip's thread in the same way. The reading in checked.raw is the reader's own
    // measurement and would not be a like comparison.
    Figure("capture.inprocess.paced40.cpu_vs_libusb",
           "stream at 40 MB/s: the stream's CPU, fifo-capture --check counter8 / bare libusb",
           cpuRatio(checked.captureStream, checked.rawStream), "x", Goal::AtMost(1.05));
    Figure("capture.inprocess.paced40.unchecked_cpu_vs_libusb",
           "stream at 40 MB/s: the stream's CPU, fifo-capture / bare libusb, no check",
           cpuRatio(bare.captureStream, bare.rawStream), "x", Goal::None());

    if (!python) {
        return;
    }
    std::vector<double> pythonShares;
    for (const Reading &run : checked.python) {
        pythonShares.push_back(StallPercent(run));
    }
    Figure("python.inprocess.paced40.stall_percent",
           "Python readinto at 40 MB/s: time the source stalled", SpreadOf(pythonShares), "%",
           Goal::AtMost(0.1));
    Figure("python.inprocess.paced40.cpu_vs_copying_libusb",
           "Python readinto at 40 MB/s: CPU per MB / bare libusb copying, no check",
           cpuRatio(bare.python, bare.copying), "x", Goal::AtMost(1.2).OnMedianOf(kDecidingRounds));
    Figure("python.inprocess.paced40.stream_cpu_vs_copying_libusb",
           "Python stream() at 40 MB/s: CPU per MB / bare libusb copying, no check",
           cpuRatio(bare.pythonStream, bare.copying), "x", Goal::None());
    // Python's own cost over the C++ read it wraps.
    Figure("python.inprocess.paced40.cpu_vs_read",
           "Python readinto at 40 MB/s: CPU per MB / C++ FT_Read, no check",
           cpuRatio(bare.python, bare.read), "x", Goal::AtMost(1.1).OnMedianOf(kDecidingRounds));
    Figure("python.inprocess.paced40.stream_cpu_vs_read",
           "Python stream() at 40 MB/s: CPU per MB / C++ FT_Read, no check",
           cpuRatio(bare.pythonStream, bare.read), "x",
           Goal::AtMost(1.1).OnMedianOf(kDecidingRounds));
    Figure("python.inprocess.paced40.cpu_vs_libusb",
           "Python readinto at 40 MB/s: CPU per MB / bare libusb, no check",
           cpuRatio(bare.python, bare.raw), "x", Goal::None());
    Figure("python.inprocess.paced40.checked_cpu_vs_libusb",
           "Python readinto at 40 MB/s: CPU per MB / bare libusb, numpy's check / the C++ one",
           cpuRatio(checked.python, checked.raw), "x", Goal::None());
    CallFigures("python.inprocess.paced40.", "Python readinto at 40 MB/s", bare.python,
                Goal::None());
    CallFigures("python.inprocess.paced40.stream_", "Python stream() at 40 MB/s", bare.pythonStream,
                Goal::None());
}

// The whole fifo-setup run and the same calls from a plain C program over
// libftdi1, each under fifo-emulate with the chip in the program: the source
// at a real chip's rate, as a board streaming during the set-up would, and
// unlimited, where the adapter's background reading takes in the emulator's
// stream of gigabytes a second, which no chip makes, as the run ends.
void SetupFigure()
{
    // The nesting is the reverse of RunWhole's: the timer starts fifo-emulate, which starts the
    // program, so the seconds include the emulator's own start and end. Both programs carry that
    // same addition. A run without a full timing line, or with a status other than 0, yields NAN,
    // so that a failure is not taken for a short time.
    auto run = [](const char *program, const std::vector<std::string> &source) -> double {
        std::vector<std::string> arguments = {"run", FIFO_BENCH_EMULATE, "--transport",
                                              "inprocess"};
        arguments.insert(arguments.end(), source.begin(), source.end());
        arguments.insert(arguments.end(), {"--", program});
        const std::string timing = process_timing::Output(FIFO_BENCH_STREAM_READER, arguments, {});
        double seconds = -1, cpu = 0;
        int status = -1;
        const size_t at = timing.find("seconds=");
        if (at == std::string::npos ||
            std::sscanf(timing.c_str() + at, "seconds=%lf cpu=%lf status=%d", &seconds, &cpu,
                        &status) != 3 ||
            status != 0) {
            return NAN;
        }
        return seconds;
    };
    const std::vector<std::string> chipRate = {"--rate", std::to_string(kChipRate)};
    std::vector<double> tools, plains, fastTools, fastPlains;
    for (int round = 0; round < kRounds; ++round) {
        tools.push_back(run(FIFO_BENCH_TOOL, chipRate));
        plains.push_back(run(FIFO_BENCH_SETUP_BASELINE, chipRate));
        fastTools.push_back(run(FIFO_BENCH_TOOL, {"--rate", "max"}));
        fastPlains.push_back(run(FIFO_BENCH_SETUP_BASELINE, {"--rate", "max"}));
    }
    // Round by round, the two programs' times compared; each one's spread
    // shown.
    auto compare = [](const char *key, const char *what, const Goal &goal,
                      const std::vector<double> &toolRuns, const std::vector<double> &plainRuns) {
        // Times are compared, so less than 1 means fifo-setup was the faster. A goal of 1.005
        // allows half a percent: 0.201 s against 0.200 s just meets it.
        Figure(key, what, RatioSpread(toolRuns, plainRuns), "x", goal);
        const Spread tool = SpreadOf(toolRuns);
        const Spread plain = SpreadOf(plainRuns);
        std::printf("    %.4f s fifo-setup (%.4f to %.4f), %.4f s plain C (%.4f to %.4f), "
                    "medians of %d\n",
                    tool.median, tool.least, tool.most, plain.median, plain.least, plain.most,
                    kRounds);
    };
    compare("setup.inprocess.vs_c",
            "set-up run, source at 40 MB/s: fifo-setup / plain C over libftdi1",
            Goal::AtMost(1.005), tools, plains);
    compare("setup.inprocess.unlimited_vs_c",
            "set-up run, source unlimited: fifo-setup / plain C over libftdi1", Goal::None(),
            fastTools, fastPlains);
}

// The chip in the reader's process, the source unlimited: each reader a
// gigabyte a run, in deciding rounds alternated, each round pinned anew.
// Each copying reader is set against bare libusb copying into a caller's
// block, each borrowing one against bare libusb.
void UnpacedFigures()
{
    std::printf("  in-process: the chip answers inside the reader, the source unlimited, %llu MiB "
                "a run, %d rounds\n",
                kUnpacedBytes >> 20, kDecidingRounds);
    const struct {
        const char *key;
        const char *mode;
        const char *name;
    } readers[] = {
        {"libusb", "raw", "bare libusb"},
        {"copying_libusb", "copying", "bare libusb copying into 64 KiB blocks"},
        {"readstream", "readstream", "libftdi ftdi_readstream"},
        {"read", "read", "FT_Read of 64 KiB blocks"},
        {"read_with_timeout", "adapter", "ReadWithTimeout on 64 KiB blocks"},
        {"borrow", "borrow", "FIFO_BorrowRead of 64 KiB, no copy"},
    };
    // Filled and read by the key column of readers[]. Looking up a key that is not there creates
    // an empty vector without complaint, so the names written out below must match the table
    // exactly.
    std::map<std::string, std::vector<Reading>> runs;
    IdleRounds pinning;
    for (int round = 0; round < kDecidingRounds; ++round) {
        pinning.PinRound();
        for (const auto &reader : readers) {
            runs[reader.key].push_back(
                ReadWith(Over("inprocess"), reader.mode, Check::Counter8, kUnpacedBytes));
        }
    }
    std::printf("    %s\n", pinning.Summary().c_str());
    for (const auto &reader : readers) {
        DescribeRuns(reader.name, runs[reader.key]);
        ListRates(runs[reader.key]);
    }
    // These references stay valid through the later lookups, because a std::map does not move its
    // elements when others are added.
    const std::vector<Reading> &raws = runs["libusb"];
    const std::vector<Reading> &adapters = runs["read_with_timeout"];
    ChartReader("inprocess", "bare libusb", Median(raws).MegabytesPerSecond(),
                Median(raws).CpuMillisecondsPerMegabyte());
    ChartReader("inprocess", "ftdi_readstream", Median(runs["readstream"]).MegabytesPerSecond(),
                Median(runs["readstream"]).CpuMillisecondsPerMegabyte());
    ChartReader("inprocess", "FT_Read, 64 KiB blocks", Median(runs["read"]).MegabytesPerSecond(),
                Median(runs["read"]).CpuMillisecondsPerMegabyte());
    ChartReader("inprocess", "ReadWithTimeout, 64 KiB blocks",
                Median(adapters).MegabytesPerSecond(),
                Median(adapters).CpuMillisecondsPerMegabyte());
    ChartReader("inprocess", "FIFO_BorrowRead, no copy",
                Median(runs["borrow"]).MegabytesPerSecond(),
                Median(runs["borrow"]).CpuMillisecondsPerMegabyte());

    // Ten times kChipRate: 40000000 bytes per second is 40 MB/s, hence 400.
    Figure("stream.inprocess.adapter_mb_s", "stream: ReadWithTimeout, ten times the chip",
           SpreadOf(Rates(adapters)), "MB/s", Goal::AtLeast(400));
    Figure("stream.inprocess.adapter_vs_readstream", "stream: ReadWithTimeout / ftdi_readstream",
           RatioSpread(Rates(adapters), Rates(runs["readstream"])), "x",
           Goal::AtLeast(1.0).WithSpreadFloor(0.95));
    Figure("stream.inprocess.adapter_vs_libusb", "stream: ReadWithTimeout / bare libusb",
           RatioSpread(Rates(adapters), Rates(raws)), "x", Goal::AtLeast(0.9));
    Figure("stream.inprocess.adapter_cpu_ms_per_mb",
           "stream: CPU time of ReadWithTimeout per MB, the chip's work included",
           SpreadOf(Cpus(adapters)), "ms", Goal::None());
    Figure("stream.inprocess.unpaced.read_vs_copying_libusb",
           "stream, unpaced: MB/s, FT_Read / bare libusb copying",
           RatioSpread(Rates(runs["read"]), Rates(runs["copying_libusb"])), "x",
           Goal::AtLeast(0.9).OnMedianOf(kDecidingRounds));
    Figure("stream.inprocess.unpaced.read_with_timeout_vs_copying_libusb",
           "stream, unpaced: MB/s, ReadWithTimeout / bare libusb copying",
           RatioSpread(Rates(adapters), Rates(runs["copying_libusb"])), "x", Goal::None());
    Figure("stream.inprocess.unpaced.borrow_vs_libusb",
           "stream, unpaced: MB/s, FIFO_BorrowRead / bare libusb",
           RatioSpread(Rates(runs["borrow"]), Rates(raws)), "x",
           Goal::AtLeast(0.95).OnMedianOf(kDecidingRounds));
    Figure("stream.inprocess.unpaced.copying_libusb_vs_libusb",
           "stream, unpaced: MB/s, bare libusb copying / bare libusb",
           RatioSpread(Rates(runs["copying_libusb"]), Rates(raws)), "x", Goal::None());
    Figure("stream.inprocess.unpaced.readstream_vs_libusb",
           "stream, unpaced: MB/s, ftdi_readstream / bare libusb",
           RatioSpread(Rates(runs["readstream"]), Rates(raws)), "x", Goal::None());
    for (const auto &reader : readers) {
        // Compared as a std::string because key is a plain pointer, and == on that would compare
        // addresses. FT_Read alone has a limit on its futex calls, 200 per 256 MiB; over a run of
        // 1 GiB, four times as long, that is 800 calls.
        const bool read = std::string(reader.key) == "read";
        CallFigures(std::string("stream.inprocess.unpaced.") + reader.key + "_",
                    std::string("stream, unpaced: ") + reader.name, runs[reader.key],
                    read ? Goal::AtMost(200).OnMedianOf(kDecidingRounds) : Goal::None());
    }
}

void InprocessFigures()
{
    UnpacedFigures();
    PacedFigures();
    SetupFigure();
}

} // namespace

// The test for the stream reader comes before everything else, since RunWhole and SetupFigure both
// start that program and could measure nothing without it.
void StreamFigures()
{
    if (std::string(FIFO_BENCH_STREAM_READER).empty()) {
        std::printf("stream over the emulated chip: the tool is not built over libftdi1\n");
        return;
    }
    std::printf("stream over the emulated chip (FT232H, counter source, 16 transfers of 64 KiB "
                "in flight; 64 MiB a run, %d alternated rounds, but where said)\n",
                kRounds);
    // Pinning has to come before the first run: ReadUnpaced does not choose processors for its
    // rounds, as the loops with IdleRounds do, and so runs on the ones picked here.
    std::printf("    %s\n", PinToIdleProcessors().c_str());
    std::printf("    emulated bus: no limit (--bus unlimited), so the figures measure the readers, "
                "not a board\n");
    SocketFigures();
    InprocessFigures();
}
