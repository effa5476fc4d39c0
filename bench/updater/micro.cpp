// The inner loops of the update run, each beside the plain C way of doing the same work:
// cleaning (in memory), reading lines, the digest of a file, and one log line.

#include "core/LogFile.h"
#include "core/Updater.h"
#include "install/MD5Driver.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/Prefix.h"
#include "ref_cleaner.h"
#include "ref_log_line.h"
#include "run/AnswerCleaner.h"
#include "shell/Wiring.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

// An answer of camera lines as make_answer writes them: a quarter with TABs and spaces to
// clean, one line in fifty blank.
QByteArray answer(qsizetype size) {
    // The star line counts towards size. Every append below is a whole line ending in CR LF, so
    // the result can run past size by part of a line but never stops inside one.
    QByteArray out = "*\r\n";
    // A fixed seed gives the same bytes on every run, so timings from different runs compare.
    std::uint64_t seed = 0x70765200u;
    while (out.size() < size) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // The product wraps modulo 2^64; the shift keeps its upper 31 bits, because the low bits
        // of such a generator repeat after short cycles.
        const unsigned r = static_cast<unsigned>(seed >> 33);
        if (r % 50 == 0) {
            out += "   \t \r\n";
            continue;
        }
        const QByteArray pad = r % 4 == 1 ? " \t" : "";
        // For r = 5 the remainder by 4 is 1, so the line is TAB, space, "5.5,5,1,5", space, TAB,
        // CR LF.
        out += (r % 4 == 1 ? "\t " : "") + QByteArray::number(r % 1800000) + "." +
               QByteArray::number(r % 100000) + "," + QByteArray::number(r % 3000000) + ",1," +
               QByteArray::number(r % 360) + pad + "\r\n";
    }
    return out;
}

// Built once on first use and shared, so the benchmarks here work on identical bytes. Rates use
// its real size, which may be slightly over 8 MiB.
const QByteArray& sample() {
    static const QByteArray bytes = answer(8 << 20);
    return bytes;
}

// Times cleaning without file output: the sink only adds up sizes. Each iteration makes a new
// cleaner, so nothing carries over from the previous pass.
void BM_Clean(benchmark::State& state) {
    const QByteArray& in = sample();
    std::int64_t out = 0;
    for (auto _ : state) {
        AnswerCleaner cleaner([&out](QByteArrayView b) { out += b.size(); });
        // Blocks are cut at 64 KiB wherever that falls, mostly inside a line, so the cleaner has
        // to carry its line across calls. The last block is whatever remains.
        for (qsizetype at = 0; at < in.size(); at += 64 * 1024)
            cleaner.feed(QByteArrayView(in.constData() + at,
                                        std::min<qsizetype>(64 * 1024, in.size() - at)));
        cleaner.finish();
    }
    // Makes the total count as used, so the compiler cannot drop the work that produced it.
    benchmark::DoNotOptimize(out);
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_Clean)->Unit(benchmark::kMillisecond);

void BM_CleanPlainC(benchmark::State& state) {
    const QByteArray& in = sample();
    // A 64 KiB block needs up to 2 * n + 2 bytes, and the third 64 KiB leaves room for spaces
    // still pending from earlier blocks. Allocated once, outside the timed loop.
    std::vector<char> out(3 * 64 * 1024 + 2);
    std::int64_t total = 0;
    for (auto _ : state) {
        ref_cleaner c{0, 0, 0};
        for (qsizetype at = 0; at < in.size(); at += 64 * 1024) {
            const qsizetype n = std::min<qsizetype>(64 * 1024, in.size() - at);
            // Each call overwrites out from its start; just the byte count is kept, as in
            // BM_Clean.
            total += static_cast<std::int64_t>(
                ref_clean(&c, in.constData() + at, static_cast<size_t>(n), out.data(), 0));
        }
        // Ends the input without new bytes, so the null pointer is not read. The sample ends in CR
        // LF, so this adds nothing to the total.
        total += static_cast<std::int64_t>(ref_clean(&c, nullptr, 0, out.data(), 1));
    }
    benchmark::DoNotOptimize(total);
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_CleanPlainC)->Unit(benchmark::kMillisecond);

// A platform on a prefix of its own, with the sample answer on disk.
struct Setup {
    Setup() {
        platform::PlatformOptions options;
        options.prefixRoot = dir.path() + QStringLiteral("/prefix");
        options.binaryFolder = dir.path();
        platform = std::make_unique<platform::Platform>(options);
        updater = std::make_unique<Updater>(*platform);
        WireUpdater(*updater);
        // Files takes Windows paths while QFile below takes host paths; both names lead to the
        // same file.
        answerFile = platform->prefix().windowsPath(dir.path() + QStringLiteral("/answer"));
        QFile f(dir.path() + QStringLiteral("/answer"));
        // The QFile closes when the constructor ends, so the bytes are flushed before a benchmark
        // opens the file.
        f.open(QIODevice::WriteOnly);
        f.write(sample());
    }
    // Members are destroyed in reverse order: the updater, then the platform it refers to, then
    // the folder. Keep this order.
    QTemporaryDir dir;
    std::unique_ptr<platform::Platform> platform;
    std::unique_ptr<Updater> updater;
    QString answerFile;
};

// Built on the first call, which comes from a running benchmark and so after main has made the
// QCoreApplication.
Setup& setup() {
    static Setup s;
    return s;
}

// Opening and closing are part of the timed pass; the line buffer is reused between reads.
void BM_ReadLines(benchmark::State& state) {
    platform::Files& files = setup().platform->files();
    QByteArray line;
    std::int64_t lines = 0;
    for (auto _ : state) {
        const int n = files.open(setup().answerFile, platform::OpenMode::Input);
        while (files.readLine(n, line))
            ++lines;
        files.close(n);
    }
    state.SetBytesProcessed(state.iterations() * sample().size());
    // kIsRate divides the count by the elapsed time, giving lines per second.
    state.counters["lines"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond);

void BM_DigestFile(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(MD5Driver::DigestFile(*setup().platform, setup().answerFile));
    state.SetBytesProcessed(state.iterations() * sample().size());
}
BENCHMARK(BM_DigestFile)->Unit(benchmark::kMillisecond);

// The path and the menu check are set once before timing. The text matches the one in
// ref_log_line, so both benchmarks write the same message.
void BM_LogLine(benchmark::State& state) {
    Updater& u = *setup().updater;
    u.state.logFilePath =
        setup().platform->prefix().windowsPath(setup().dir.path() + QStringLiteral("/log.txt"));
    u.main.mnuMainLogFile.setChecked(true);
    for (auto _ : state)
        AppendLogLine(u, QStringLiteral(" Read from page: True : 4096 : 4096 :: LogFN 2"));
}
BENCHMARK(BM_LogLine)->Unit(benchmark::kMicrosecond);

// Writes to a file of its own, and encodes the path before the loop so that conversion is not
// timed.
void BM_LogLinePlainC(benchmark::State& state) {
    const QByteArray path = QFile::encodeName(setup().dir.path() + QStringLiteral("/log-c.txt"));
    for (auto _ : state)
        benchmark::DoNotOptimize(ref_log_line(path.constData()));
}
BENCHMARK(BM_LogLinePlainC)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
