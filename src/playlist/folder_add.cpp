#include "playlist/folder_add.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QScopeGuard>
#include <algorithm>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace {

bool IsMediaName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString ext = name.mid(dot).toLower();
    return ext == QLatin1String(".mp3") || ext == QLatin1String(".wav");
}

using Visited = std::set<std::pair<dev_t, ino_t>>;

void WalkFolder(const QString& folder, const std::atomic<bool>& cancel, Visited& visited,
                QStringList& found) {
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        !visited.insert({st.st_dev, st.st_ino}).second)
        return; // gone, not a folder, or seen already (a link back up the tree)
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        return; // not readable: passed over as Add passes over a missing file
    struct Entry {
        QString name;
        bool folder;
    };
    std::vector<Entry> entries;
    while (const dirent* e = ::readdir(dir)) {
        if (cancel)
            break;
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat target {};
        // Links are followed: to a file, to a folder (loops end at `visited`).
        if (::fstatat(::dirfd(dir), e->d_name, &target, 0) != 0)
            continue;
        const QString text = QFile::decodeName(name);
        if (S_ISDIR(target.st_mode))
            entries.push_back({text, true});
        else if (S_ISREG(target.st_mode) && IsMediaName(text))
            entries.push_back({text, false});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return NaturalLess(a.name, b.name); });
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const Entry& e : entries) {
        if (cancel)
            return;
        if (e.folder)
            WalkFolder(prefix + e.name, cancel, visited, found);
        else
            found << prefix + e.name;
    }
}

} // namespace

bool NaturalLess(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            // The value: leading zeros aside, the longer run is the larger number.
            qsizetype is = i, js = j;
            while (is + 1 < ie && a[is] == QLatin1Char('0'))
                ++is;
            while (js + 1 < je && b[js] == QLatin1Char('0'))
                ++js;
            if (ie - is != je - js)
                return ie - is < je - js;
            const int digits = QStringView(a).mid(is, ie - is).compare(QStringView(b).mid(js, je - js));
            if (digits != 0)
                return digits < 0;
            i = ie;
            j = je;
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y)
            return x < y;
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;
}

QStringList MediaFilesUnder(const QString& folder, const std::atomic<bool>& cancel) {
    QStringList found;
    Visited visited;
    WalkFolder(folder, cancel, visited, found);
    return found;
}

FolderAdd::FolderAdd(std::function<void(const QStringList&)> begin, std::function<void(const QString&)> add,
                     QObject* parent)
    : QObject(parent), begin_(std::move(begin)), add_(std::move(add)) {
    slice_.setInterval(0);
    connect(&slice_, &QTimer::timeout, this, &FolderAdd::AddSlice);
}

FolderAdd::~FolderAdd() {
    Cancel();
}

bool FolderAdd::Busy() const {
    return walker_.joinable() || slice_.isActive() || !waiting_.empty();
}

void FolderAdd::Start(const QStringList& items) {
    if (items.isEmpty())
        return;
    waiting_.push_back(items);
    if (!walker_.joinable() && !slice_.isActive())
        Walk();
}

void FolderAdd::Cancel() {
    const bool wasBusy = Busy();
    cancel_ = true;
    JoinWalker();
    slice_.stop();
    waiting_.clear();
    files_.clear();
    found_.clear();
    next_ = 0;
    cancel_ = false;
    ++generation_; // a walk's result still on its way is for a cancelled add
    if (wasBusy)
        emit Finished();
}

void FolderAdd::JoinWalker() {
    if (walker_.joinable())
        walker_.join();
}

void FolderAdd::Walk() {
    if (waiting_.empty()) {
        emit Finished();
        return;
    }
    walkItems_ = waiting_.front();
    waiting_.pop_front();
    found_.clear();
    walker_ = std::thread([this, generation = generation_] {
        QStringList found;
        for (const QString& item : std::as_const(walkItems_)) {
            if (cancel_)
                break;
            struct stat st {};
            const QByteArray native = QFile::encodeName(item);
            if (::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                found << MediaFilesUnder(item, cancel_);
            else if (IsMediaName(QFileInfo(item).fileName()))
                found << item; // a dropped file: tested when it is added, as Add tests it
        }
        found_ = std::move(found);
        // Delivered only while this object lives: Cancel() and the destructor join first.
        QMetaObject::invokeMethod(
            this, [this, generation] { Walked(generation); }, Qt::QueuedConnection);
    });
}

void FolderAdd::Walked(unsigned generation) {
    if (generation != generation_ || !walker_.joinable())
        return; // cancelled meanwhile: its result is gone
    JoinWalker();
    files_ = std::move(found_);
    found_.clear();
    next_ = 0;
    if (files_.isEmpty()) {
        Walk();
        return;
    }
    begin_(files_);
    slice_.start();
}

void FolderAdd::AddSlice() {
    if (inSlice_)
        return; // a nested event loop inside one add: the slice goes on when it returns
    inSlice_ = true;
    const auto done = qScopeGuard([this] { inSlice_ = false; });
    QElapsedTimer clock;
    clock.start();
    do {
        // Copied: `add` may run a nested event loop (a message box) or cancel.
        const QString file = files_[next_++];
        add_(file);
        if (!slice_.isActive())
            return; // cancelled from inside
    } while (next_ < files_.size() && clock.elapsed() < sliceMs_);
    if (next_ < files_.size())
        return;
    slice_.stop();
    files_.clear();
    next_ = 0;
    Walk();
}
