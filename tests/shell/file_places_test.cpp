// Where the settings file and the help page are found: beside the program when it may write
// there, else in the user's configuration folder; help beside the program, else the data folder.
#include "platform/file_places.h"
#include "shell/settings_file.h"
#include "support/main_window_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>
#include <sys/stat.h>

namespace {

// Sets an environment variable for one scope, then puts back what was there.
class ScopedEnv {
public:
    // The old value is kept only if the variable was set, so that a variable unset before is unset
    // again rather than left empty. A std::nullopt value unsets the variable for the scope.
    ScopedEnv(const char* name, const std::optional<QString>& value) : name_(name) {
        if (qEnvironmentVariableIsSet(name))
            old_ = qEnvironmentVariable(name);
        if (value)
            qputenv(name, value->toLocal8Bit());
        else
            qunsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            qputenv(name_, old_->toLocal8Bit());
        else
            qunsetenv(name_);
    }
    // Copying is disabled because two copies would each restore the variable.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<QString> old_;
};

// Returns the permission bits, including setuid, setgid and sticky, with the file type masked off.
// If stat fails, the test fails and the zeroed st gives 0.
mode_t ModeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << qPrintable(path);
    return st.st_mode & 07777;
}

// Fixed answers used as a FolderTest, so a case decides writability without touching the disk.
bool Never(const QString&) {
    return false;
}
bool Always(const QString&) {
    return true;
}

} // namespace

TEST(FilePlaces, TheSettingsFolderFollowsWhetherTheProgramsFolderIsWritable) {
    fixtures::TempDir home;
    const QString h = QString::fromStdString(home.dir());
    // HOME points at a temporary folder, so ~/.config resolves inside it.
    ScopedEnv homeEnv("HOME", h);
    struct Case {
        const char* what;
        FolderTest writable;
        std::optional<QString> xdgConfigHome;
        QString expected;
    };
    // A writable folder gives /opt/app/ with a trailing slash. A read-only one uses
    // XDG_CONFIG_HOME/korvane/ only when that variable is absolute. Unset, empty or relative
    // ("cfg") all fall back to $HOME/.config/korvane/.
    const Case cases[] = {
        {"writable: beside the program", Always, h + QStringLiteral("/cfg"), QStringLiteral("/opt/app/")},
        {"read-only: XDG_CONFIG_HOME", Never, h + QStringLiteral("/cfg"),
         h + QStringLiteral("/cfg/korvane/")},
        {"read-only, unset: ~/.config", Never, std::nullopt, h + QStringLiteral("/.config/korvane/")},
        {"read-only, empty: ~/.config", Never, QString(), h + QStringLiteral("/.config/korvane/")},
        {"read-only, relative: ~/.config", Never, QStringLiteral("cfg"),
         h + QStringLiteral("/.config/korvane/")},
    };
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
        QString asked;
        // Wraps the case's answer and records which folder was asked about.
        const FolderTest recording = [&](const QString& folder) {
            asked = folder;
            return c.writable(folder);
        };
        EXPECT_EQ(SettingsFolder(QStringLiteral("/opt/app"), recording), c.expected) << c.what;
        // cleanPath makes a trailing slash on the asked folder irrelevant; the check must be of
        // the program's folder itself.
        EXPECT_EQ(QDir::cleanPath(asked), QStringLiteral("/opt/app")) << c.what;
    }
}

TEST(FilePlaces, TheSystemsAnswerSeesAReadOnlyFolderUnlessRootCanWriteAnyway) {
    fixtures::TempDir dir;
    const QString d = QString::fromStdString(dir.dir());
    EXPECT_TRUE(IsWritableFolder(d));
    EXPECT_FALSE(IsWritableFolder(d + QStringLiteral("/missing")));
    // 0500 keeps read and search for the owner only. Root ignores permission bits, so the expected
    // answer depends on the effective uid.
    ASSERT_EQ(::chmod(dir.dir().c_str(), 0500), 0);
    EXPECT_EQ(IsWritableFolder(d), ::geteuid() == 0) << "root writes anywhere but on a read-only mount";
    ::chmod(dir.dir().c_str(), 0700);
}

// Run as root, "writable" is true of every folder, the installed /usr/bin among them: the settings
// may stay beside the program only in a folder of the user's own that no one else can write, and
// never in an installed program's folder.
TEST(FilePlaces, OnlyAPrivateUninstalledFolderOfTheUsersOwnKeepsTheSettings) {
    fixtures::TempDir dir;
    const QString base = QString::fromStdString(dir.dir());
    const bool root = ::geteuid() == 0;
    // InstalledData adds share/korvane beside bin, the layout of an installed program. OtherOwner
    // gives bin to uid 65534.
    enum Extra { None, InstalledData, OtherOwner };
    const struct {
        const char* what;
        mode_t mode;
        Extra extra;
        bool expected;
    } cases[] = {
        {"a build folder (0755)", 0755, None, true},
        {"a private folder (0700)", 0700, None, true},
        {"a folder the group can write", 0775, None, false},
        {"a folder anyone can write", 0777, None, false},
        {"a folder anyone can write, sticky", 01777, None, false},
        {"an installed bin/ beside share/korvane/", 0755, InstalledData, false},
        {"a read-only folder", 0555, None, root},
        {"another user's folder", 0755, OtherOwner, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Giving a folder away needs root, so this case runs only as root.
        if (c.extra == OtherOwner && !root)
            continue; // only root can give a folder away
        // Each case gets its own top folder, so that one case's share/korvane cannot affect
        // another.
        const QString top = base + QStringLiteral("/case") + QString::number(n++);
        const QString bin = top + QStringLiteral("/bin");
        ASSERT_TRUE(QDir().mkpath(bin));
        if (c.extra == InstalledData) {
            ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/share/korvane")));
        }
        if (c.extra == OtherOwner) {
            ASSERT_EQ(::chown(QFile::encodeName(bin).constData(), 65534, 65534), 0);
        }
        // After the check the mode is reset to 0700 so the temporary folder can be removed.
        ASSERT_EQ(::chmod(QFile::encodeName(bin).constData(), c.mode), 0);
        EXPECT_EQ(IsOwnProgramFolder(bin), c.expected) << c.what;
        // The one-argument SettingsFolder uses the system's check. It gives bin with a slash when
        // the folder is accepted, else UserConfigFolder().
        EXPECT_EQ(SettingsFolder(bin), c.expected ? bin + QStringLiteral("/") : UserConfigFolder()) << c.what;
        ::chmod(QFile::encodeName(bin).constData(), 0700);
    }
}

TEST(FilePlaces, MissingFoldersAreMadeForTheUserOnlyAndExistingOnesKeepTheirMode) {
    fixtures::TempDir dir;
    const QString base = QString::fromStdString(dir.dir());
    const QString existing = base + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkdir(existing));
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0755), 0);

    // Both missing levels, new and korvane, must be made with mode 0700, while the existing parent
    // keeps 0755.
    const QString folder = existing + QStringLiteral("/new/korvane/");
    ASSERT_TRUE(MakePrivateFolder(folder));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(ModeOf(existing + QStringLiteral("/new")), 0700u);
    EXPECT_EQ(ModeOf(existing + QStringLiteral("/new/korvane")), 0700u);
    EXPECT_EQ(ModeOf(existing), 0755u);
    // A second call on the now existing folder still succeeds.
    EXPECT_TRUE(MakePrivateFolder(folder)) << "an existing folder is fine";

    QFile blocker(base + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A regular file in the path makes creation fail.
    EXPECT_FALSE(MakePrivateFolder(base + QStringLiteral("/file/korvane")));
}

TEST(FilePlaces, HelpIsLookedForBesideTheProgramThenInTheInstalledDataFolder) {
    // The data folder is share/korvane beside the program folder's parent. A trailing slash on the
    // input gives the same result.
    EXPECT_EQ(HelpFolders(QStringLiteral("/usr/local/bin")),
              QStringList({QStringLiteral("/usr/local/bin/"), QStringLiteral("/usr/local/share/korvane/")}));
    EXPECT_EQ(HelpFolders(QStringLiteral("/usr/bin/")),
              QStringList({QStringLiteral("/usr/bin/"), QStringLiteral("/usr/share/korvane/")}));
}

// ---- The window's files ---------------------------------------------------------------------------

class FilePlacesWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The config path lies under the fixture's folder but is not created here; the writable
        // case below checks that it is never made.
        config = QString::fromStdString(dir.path("config"));
    }
    QString config;
};

TEST_F(FilePlacesWindowTest, AProgramFolderItCannotWriteKeepsTheSettingsInTheConfigFolder) {
    ScopedEnv xdg("XDG_CONFIG_HOME", config);
    // A fresh bin folder and the Never rule make the program's folder read-only for this window.
    exeDir = QString::fromStdString(dir.path("bin"));
    ASSERT_TRUE(QDir().mkdir(exeDir));
    exeDirWritable = Never;
    const QString inConfig = config + QStringLiteral("/korvane/") + QLatin1String(kSettingsFileName);

    TMain& first = start();
    // With no settings file yet, Volume starts at 0.
    EXPECT_EQ(first.Volume, 0);
    first.Volume = 37;
    first.PlaylistDir = QStringLiteral("/music/lists");
    // Closing writes the settings, which the existence check below then finds in the config
    // folder.
    EXPECT_TRUE(first.close());
    EXPECT_TRUE(dialogs.shown.empty()) << "no message about the settings file";
    ASSERT_TRUE(QFileInfo::exists(inConfig));
    // Both folders are created fresh, so both must be private to the user.
    EXPECT_EQ(ModeOf(config), 0700u);
    EXPECT_EQ(ModeOf(config + QStringLiteral("/korvane")), 0700u);
    EXPECT_FALSE(QFileInfo::exists(exeDir + QStringLiteral("/") + QLatin1String(kSettingsFileName)));

    // A second window reads the saved values back from the config folder.
    TMain& second = start();
    EXPECT_EQ(second.Volume, 37);
    EXPECT_EQ(second.PlaylistDir, QStringLiteral("/music/lists"));
}

TEST_F(FilePlacesWindowTest, AWritableProgramFolderKeepsTheSettingsBesideItAsBefore) {
    ScopedEnv xdg("XDG_CONFIG_HOME", config);
    exeDirWritable = Always;
    TMain& w = start();
    w.Volume = 12;
    EXPECT_TRUE(w.close());
    // exeDir keeps the fixture's default folder, which is where the settings file is written.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(dir.path(kSettingsFileName))));
    EXPECT_FALSE(QFileInfo::exists(config)) << "the config folder is not even made";
}

TEST_F(FilePlacesWindowTest, HelpBesideTheProgramComesFirstThenTheInstalledPage) {
    exeDir = QString::fromStdString(dir.path("bin"));
    const QString data = QString::fromStdString(dir.path("share/korvane"));
    ASSERT_TRUE(QDir().mkpath(exeDir) && QDir().mkpath(data));
    const auto put = [](const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    const QString beside = exeDir + QStringLiteral("/PlayerHelp.html");
    const QString installed = data + QStringLiteral("/PlayerHelp.html");
    put(installed);
    put(beside);

    // Always accepts the program's folder, so the page beside it may be used.
    exeDirWritable = Always; // a folder of the user's own
    TMain& w = start();
    // Three calls: with both pages the one beside the program opens; without it the installed one
    // opens; without either nothing opens and no message is shown.
    w.OpenHelp();
    QFile::remove(beside);
    w.OpenHelp();
    QFile::remove(installed);
    w.OpenHelp();
    EXPECT_EQ(dialogs.documentsOpened, QStringList({beside, installed}));
    EXPECT_TRUE(dialogs.shown.empty());
}

// The page beside the program is taken only under the settings file's rule: in a folder others may
// write (a sticky /tmp), or an installed program's folder, it is the installed copy or none.
TEST_F(FilePlacesWindowTest, HelpBesideTheProgramIsTakenOnlyFromAFolderOfTheUsersOwn) {
    ScopedEnv xdg("XDG_CONFIG_HOME", config);
    const struct {
        const char* what;
        mode_t mode;
        FolderTest rule; // empty: the system's answer
        bool installedCopy;
        const char* opened; // "beside", "installed" or ""
    } cases[] = {
        {"a private folder", 0755, {}, false, "beside"},
        {"a folder anyone can write, sticky", 01777, {}, false, ""},
        {"a folder the group can write", 0775, {}, false, ""},
        {"a folder the settings may not use", 0755, Never, true, "installed"},
        {"an installed bin/ beside share/korvane/", 0755, {}, true, "installed"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString top = QString::fromStdString(dir.path("case" + std::to_string(n++)));
        exeDir = top + QStringLiteral("/bin");
        ASSERT_TRUE(QDir().mkpath(exeDir));
        const QString beside = exeDir + QStringLiteral("/PlayerHelp.html");
        const QString installed = top + QStringLiteral("/share/korvane/PlayerHelp.html");
        // The files are written before the chmod below, so the mode cannot block writing them.
        QFile(beside).open(QIODevice::WriteOnly);
        if (c.installedCopy) {
            ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/share/korvane")));
            QFile(installed).open(QIODevice::WriteOnly);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(exeDir).constData(), c.mode), 0);
        // An empty rule means the system's check decides. Never refuses the folder even at 0755,
        // which sends help to the installed copy.
        exeDirWritable = c.rule;
        dialogs.documentsOpened.clear();
        start().OpenHelp();
        const std::string opened = c.opened;
        EXPECT_EQ(dialogs.documentsOpened, opened == "beside"      ? QStringList{beside}
                                           : opened == "installed" ? QStringList{installed}
                                                                   : QStringList{});
        // Drops the window so that the next case's start builds a fresh one with its own exeDir;
        // the mode is then reset to 0700 so the folder can be removed.
        window.reset();
        ::chmod(QFile::encodeName(exeDir).constData(), 0700);
    }
}
