// The cost of the window on a burn: the same 2 GB list burned to an image-file recorder by
// Korvex's window (offscreen, progress shown as it comes) and by `korvex --batch`, one run
// each. Prints both times and the ratio window / batch (at most 1.05 is the goal).
//   usage: bench_window_burn [KORVEX] [WORK_FOLDER] [GIGABYTES]

#include "burner/session/CommandLine.h"
#include "burner/ui/CVelderDlg.h"
#include "platform/common/ProgramPath.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Four sparse files of a quarter each: the writer, not the disk they come from, sets the pace.
std::string MakeList(const std::string& work, double gigabytes)
{
    // The quarter is worked out in double before the cast, so fractional sizes are accepted: the
    // default 2.0 gives 2 × 2^30 / 4 = 536,870,912 bytes per part.
    const auto quarter = static_cast<std::uintmax_t>(gigabytes * (1 << 30) / 4);
    std::string list;
    for (int i = 0; i < 4; ++i) {
        const std::string path = work + "/src/part" + std::to_string(i) + ".bin";
        // The source folder is created again on every pass, which does nothing once it exists.
        std::filesystem::create_directories(work + "/src");
        std::ofstream(path, std::ios::binary | std::ios::trunc).close();
        // The part is first created empty and then extended with resize_file, so it holds only
        // zeros and, on file systems with holes, takes no disk blocks.
        std::filesystem::resize_file(path, quarter);
        // Each list line pairs the name part<i>.bin with its source path, joined by '>'.
        list += "part" + std::to_string(i) + ".bin>" + path + "\n";
    }
    const std::string listPath = work + "/list.burn";
    // The temporary stream is flushed and closed at the end of this statement, so the list is
    // complete on disk before its path is returned.
    std::ofstream(listPath, std::ios::binary | std::ios::trunc) << list;
    return listPath;
}

// Both runs get this same option list, so they burn the same list with the same settings, and only
// the image path differs.
std::vector<std::string> Options(const std::string& listPath, const std::string& image)
{
    return {"--udf",      "--media", "--file",     listPath,
            "--label",    "Bench",   "--recorder", "image:DVD+R-DL:" + image,
            "--no-verify"};
}

double BurnWithWindow(const std::string& listPath, const std::string& image)
{
    CVelderDlg dlg;
    std::string failure;
    // Any text sent to the handler is kept, and a non-empty failure after the loop counts the burn
    // as failed.
    dlg.SetMessageHandler([&](CVelderDlg::EBox, const std::string& text) {
        failure = text;
        return true;
    });
    if (!dlg.Initialize(ParseCommandLine(Options(listPath, image)))) {
        std::fprintf(stderr, "the window found no recorder\n");
        std::exit(1);
    }
    // Under the offscreen platform, showing the window still makes it lay out and paint its
    // progress, so that work is part of the timing.
    dlg.show();
    QElapsedTimer clock;
    clock.start();
    dlg.BurnOrCancel();
    // The burn runs on the job's thread. This loop keeps delivering queued events, for up to 20 ms
    // per call, until that thread stops, so progress reaches the window while the data is written.
    while (dlg.Job().IsThreadRunning()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    // The run fails if any message arrived or if no image file was produced.
    if (!failure.empty() || !std::filesystem::exists(image)) {
        std::fprintf(stderr, "the window's burn failed: %s\n", failure.c_str());
        std::exit(1);
    }
    return seconds;
}

double BurnInBatch(const std::string& korvex, const std::string& listPath, const std::string& image)
{
    QStringList arguments{QStringLiteral("--batch")};
    for (const std::string& option : Options(listPath, image)) {
        arguments << QString::fromStdString(option);
    }
    QProcess process;
    // Only the child's stderr is forwarded to this terminal. Its stdout is collected by QProcess
    // and never read.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(QString::fromStdString(korvex), arguments);
    // The wait has no timeout, and the measured time includes starting the korvex process and
    // parsing its options.
    process.waitForFinished(-1);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    // A crash or a non-zero exit code both end the benchmark.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "korvex --batch failed\n");
        std::exit(1);
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    // This is set before QApplication is built so that the offscreen platform plugin is used and
    // no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string korvex = argc > 1 ? argv[1] : ProgramDirectory() + "/korvex";
    const std::string work = argc > 2 ? argv[2] : "/var/tmp/korvex-window-bench";
    const double gigabytes = argc > 3 ? std::atof(argv[3]) : 2.0;
    // Leftovers from an earlier run are cleared so that neither burn finds an old image or lock.
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    // Set in this process's environment, the lock folder applies to the window in this process and
    // to the batch child, which inherits the environment.
    qputenv("KORVEX_LOCK_DIR", QByteArray::fromStdString(work + "/locks"));
    const std::string listPath = MakeList(work, gigabytes);

    // The batch image is removed before the window's burn, so only one image takes disk space at a
    // time.
    const double batch = BurnInBatch(korvex, listPath, work + "/batch.iso");
    std::filesystem::remove(work + "/batch.iso");
    const double window = BurnWithWindow(listPath, work + "/window.iso");
    std::filesystem::remove_all(work);
    // A ratio above 1 means the window burn took longer than the batch burn.
    std::printf("%.1f GB to an image recorder, no verify: batch %.2f s, window %.2f s, "
                "ratio window/batch %.3f\n",
                gigabytes, batch, window, window / batch);
    return 0;
}
