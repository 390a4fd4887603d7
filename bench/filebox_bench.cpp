// The file box's listing of a folder of 20,000 entries, from its making to the last entry
// shown with its kind, against a bare listing of the same folder in the same run (readdir
// and a stat of every name, links followed, as the box's looks do): the box's cost should
// stay a steady multiple of the bare listing's. Two folders: plain files, whose kind the
// listing tells, and links (to a folder), each of which the box looks at away from the
// window's thread. Its own executable: it makes the process's application object.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/controls/gfilebox.h"

namespace {

constexpr int boxBenchEntries = 20000;
// Only a fault waits this long for a listing.
constexpr qint64 boxBenchPatienceMs = 120000;
constexpr int boxBenchTickMs = 20;

enum boxBenchKind : int { plainFiles = 0, linksToAFolder = 1 };

QApplication& boxBenchApplication() {
    static int argc = 1;
    static char name[] = "filebox_bench";
    static char* argv[] = {name, nullptr};
    // Never destroyed: among the static destructors at exit, Qt's own are gone already.
    static QApplication* const app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The two folders, made once and removed at the end.
class boxBenchFolders {
public:
    boxBenchFolders() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvant-filebox-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_root = pattern;
        std::filesystem::create_directory(m_root + "/target");
        for (const boxBenchKind kind : {plainFiles, linksToAFolder}) {
            const std::string folder = of(kind);
            std::filesystem::create_directory(folder);
            for (int i = 0; i < boxBenchEntries; ++i) {
                const std::string path = folder + "/entry" + std::to_string(100000 + i);
                if (kind == plainFiles) std::ofstream(path) << "x";
                else std::filesystem::create_directory_symlink(m_root + "/target", path);
            }
        }
    }
    ~boxBenchFolders() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    std::string of(boxBenchKind kind) const { return m_root + (kind == plainFiles ? "/files" : "/links"); }

private:
    std::string m_root;
};

const boxBenchFolders& boxFolders() {
    static const boxBenchFolders folders;
    return folders;
}

// Whether the box shows every entry with its kind: a link not yet looked at sorts after
// the folders, so a last row that is a folder means all are.
bool boxShowsAll(const gfileBox& box, boxBenchKind kind) {
    const QAbstractItemModel* model = box.findChild<QListView*>(QStringLiteral("fileList"))->model();
    const int rows = model->rowCount();
    if (rows != boxBenchEntries) return false;
    if (kind == plainFiles) return true;
    return static_cast<gentryKind>(model->data(model->index(rows - 1, 0), Qt::UserRole + 1).toInt()) == gentryKind::folder;
}

void BM_FileBoxListsAFolder(benchmark::State& state) {
    boxBenchApplication();
    const auto kind = static_cast<boxBenchKind>(state.range(0));
    const std::string folder = boxFolders().of(kind);
    for (auto _ : state) {
        gfileBoxSetup setup;
        setup.startPath = folder + "/";
        gfileBox box(std::move(setup), nullptr);
        box.show();
        QElapsedTimer patience;
        patience.start();
        QTimer tick;
        tick.start(boxBenchTickMs);
        while (!boxShowsAll(box, kind)) {
            if (patience.elapsed() > boxBenchPatienceMs) {
                state.SkipWithError("the box did not list the folder");
                return;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * boxBenchEntries);
}
BENCHMARK(BM_FileBoxListsAFolder)->Arg(plainFiles)->Arg(linksToAFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same folder read and every name looked at, in one thread.
void BM_FileBoxAnchorBareListing(benchmark::State& state) {
    const std::string folder = boxFolders().of(static_cast<boxBenchKind>(state.range(0)));
    for (auto _ : state) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            state.SkipWithError("the folder cannot be listed");
            return;
        }
        int folders = 0;
        while (const dirent* entry = ::readdir(dir)) {
            struct stat st {};
            const std::string path = folder + "/" + entry->d_name;
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ++folders;
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(folders);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * boxBenchEntries);
}
BENCHMARK(BM_FileBoxAnchorBareListing)->Arg(plainFiles)->Arg(linksToAFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
