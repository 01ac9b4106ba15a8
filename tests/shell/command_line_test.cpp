#include "shell/command_line.h"
#include "support/main_window_fixture.h"

namespace {

struct SplitCase {
    const char* cmd;
    std::vector<const char*> expected;
};

QStringList listOf(const std::vector<const char*>& items) {
    QStringList out;
    for (const char* item : items)
        out << QString::fromLatin1(item);
    return out;
}

TEST(SplitQuotedArgs, CollectsWhatStandsBetweenPairsOfQuotes) {
    const SplitCase cases[] = {
        {"", {}},
        {R"("C:\prog\Korvane.exe" "D:\Music\a.mp3")", {R"(C:\prog\Korvane.exe)", R"(D:\Music\a.mp3)"}},
        {R"(Korvane.exe "D:\Music\a.mp3")", {R"(D:\Music\a.mp3)"}}, // unquoted program: the file is item 0
        {R"(D:\My Music\a.mp3)", {}},
        {R"("a" b "c")", {"a", "c"}},
        {R"("a""b")", {"a", "b"}},
        {R"("" "b")", {"", "b"}},
        {R"("a" "b)", {"a"}}, // a quote without a partner ends the scan
        {R"("a"x "b")", {"a", "b"}},
        {R"("a")", {"a"}},
        {R"("a" )", {"a"}}, // nothing after the closing quote but one character
        {R"("a"  "b")", {"a", "b"}},
        {R"(x"a b"y)", {"a b"}},
    };
    for (const SplitCase& c : cases) {
        QStringList got;
        SplitQuotedArgs(QString::fromLatin1(c.cmd), got);
        EXPECT_EQ(got, listOf(c.expected)) << c.cmd;
    }
}

TEST(SplitQuotedArgs, AppendsToWhatTheListHolds) {
    QStringList list{QStringLiteral("kept")};
    SplitQuotedArgs(QStringLiteral(R"("x")"), list);
    EXPECT_EQ(list, (QStringList{QStringLiteral("kept"), QStringLiteral("x")}));
}

TEST(BlankSeparatedParams, SplitsAtBlanksWithQuotesGrouping) {
    EXPECT_EQ(BlankSeparatedParams(QStringLiteral(R"("prog" "a b.wav" c)")),
              (QStringList{QStringLiteral("prog"), QStringLiteral("a b.wav"), QStringLiteral("c")}));
    EXPECT_EQ(BlankSeparatedParams(QStringLiteral(R"(  prog   x"y z"w )")),
              (QStringList{QStringLiteral("prog"), QStringLiteral("xy zw")}));
    EXPECT_EQ(BlankSeparatedParams(QStringLiteral(R"("")")), QStringList{QString()});
}

struct ArgsCase {
    const char* name;
    QStringList arguments; // after the program path
    QStringList messages;
};

class CommandLineTest : public MainWindowTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(CommandLineTest, OtherArgumentsAreShownOnlyWhenThereAreSeveral) {
    const ArgsCase& c = GetParam();
    TMain& w = start(c.arguments);
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Shown::Message), c.messages);
    EXPECT_TRUE(w.CurrentFile.isEmpty());
    EXPECT_FALSE(w.Playing || w.SinglePlay);
    EXPECT_TRUE(w.StartupDone);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(ArgsCase{"None", {}, {}}, ArgsCase{"OneWav", {QStringLiteral("/music/a.wav")}, {}},
                      // a path with a blank that was not quoted arrives as two arguments
                      ArgsCase{"UnquotedBlank",
                               {QStringLiteral(R"(D:\My)"), QStringLiteral(R"(Music\a.mp3)")},
                               {QStringLiteral(R"(D:\My)"), QStringLiteral(R"(Music\a.mp3)")}},
                      ArgsCase{"TwoWithBlank",
                               {QStringLiteral("a b.wav"), QStringLiteral("c")},
                               {QStringLiteral("a b.wav"), QStringLiteral("c")}}),
    [](const ::testing::TestParamInfo<ArgsCase>& p) { return std::string(p.param.name); });

} // namespace
