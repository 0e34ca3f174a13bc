/*
 * Tests the headless scan at two levels. Most cases parse arguments and run the scan inside the
 * test process, with temporary files standing in for the output streams; the process tests start
 * the built executable to see its real exit status, its messages and its behaviour under another
 * user. Both ways yield the same kind of result, a status plus captured output and error text.
 * Input trees are made on disk for each test, and expected folder sizes are taken from the entries
 * themselves, because a folder's own size depends on the filesystem.
 */
#include "Vostrand/filetree/ByteCountFormatter.h"
#include "Vostrand/filetree/HeadlessReport.h"
#include "Vostrand/filetree/HeadlessScan.h"
#include "filetree/ScanTestSupport.h"
#include "support/TempTree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>

using namespace vostrand;
using namespace scantest;
using testsupport::TempTree;

// Handed to posix_spawnp so that the child inherits this process's environment, PATH included.
extern char** environ;

namespace {

// The status stays -1 until a run has finished, so a run that never started cannot match an
// expected 0, 1 or 2.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads raw bytes without newline translation. A file that cannot be opened gives an empty string,
// not an error.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs HeadlessScan::run in this process, as the entry would after parsing `arguments`.
Outcome runInProcess(std::vector<std::string> arguments)
{
    // The program name takes the first place, as in a real argv.
    arguments.insert(arguments.begin(), "vostrand");
    const auto options = HeadlessScan::parseArguments(arguments);
    if (!options) {
        ADD_FAILURE() << "mode not requested";
        return {};
    }
    // The scan writes to C streams, so real files are needed; tmpfile() removes them once they are
    // closed.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Outcome outcome;
    outcome.status = HeadlessScan::run(*options, out, err);
    // After the run each stream stands at its end, so it must be rewound before reading. The pairs
    // hold pointers to the outcome's strings, so appending to `text` fills the outcome itself.
    for (auto [file, text] : {std::pair{out, &outcome.out}, std::pair{err, &outcome.err}}) {
        std::rewind(file);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text->append(buffer, n);
        std::fclose(file);
    }
    return outcome;
}

// Expects the program in the same directory as the running test binary, whatever the working
// directory is.
std::string executable()
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vostrand").string();
}

// Runs the real executable; `prefix` goes before it (e.g. setpriv). Output is captured through files.
Outcome runExecutable(const std::vector<std::string>& prefix, const std::vector<std::string>& arguments,
                      const std::string& stdoutPath = {})
{
    TempTree capture;
    const std::string outPath = stdoutPath.empty() ? capture.path("out") : stdoutPath;
    const std::string errPath = capture.path("err");
    std::vector<std::string> all = prefix;
    all.push_back(executable());
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside `all`, so `all` must not change between this loop
    // and the spawn. The null pointer added afterwards ends the list, as exec requires.
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens take place in the child, as descriptors 1 and 2; the test's own output is left
    // alone.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Outcome outcome;
    // The "p" variant looks up a name without a slash, such as setpriv, in PATH, while the
    // executable's full path is used as it is. Failure is reported through the return value.
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
    } else {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal gets 128 plus the signal number, as in a shell: signal 11
        // gives 139, which no test mistakes for a normal exit.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // A path chosen by the caller is not read back: /dev/full, for one, returns endless zero bytes
    // when read.
    if (stdoutPath.empty())
        outcome.out = slurp(outPath);
    outcome.err = slurp(errPath);
    return outcome;
}

// Only root may switch to another user id.
bool canDropPrivileges()
{
    return ::geteuid() == 0 && std::filesystem::exists("/usr/bin/setpriv");
}

// Placed before the executable, this runs it under user and group 65534. Clearing the
// supplementary groups matters too, since a group kept from root could still grant access.
const std::vector<std::string> kNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// Text that does not parse fails the test but still returns an empty object, so later lookups
// yield defaults instead of crashing.
QJsonObject parseJson(const std::string& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << text;
    return document.object();
}

} // namespace

// The mode needs `--scan` with a value after it; a trailing `--scan` does not count.
TEST(HeadlessScanArguments, SwitchesAndNumbersFallBackToDefaults)
{
    using Args = std::vector<std::string>;
    EXPECT_FALSE(HeadlessScan::parseArguments(Args{"vostrand"}));
    EXPECT_FALSE(HeadlessScan::parseArguments(Args{"vostrand", "--json", "--scan"}));

    const auto all = HeadlessScan::parseArguments(
        Args{"vostrand", "--turbo", "--scan", "/data", "--show-hidden", "--no-fda", "--json", "--depth", "3",
             "--limit", "7", "--scan", "/other"});
    ASSERT_TRUE(all);
    // The second `--scan /other` is ignored: the first occurrence wins, as it does for `--limit`
    // in the table below.
    EXPECT_EQ(all->path, "/data");
    EXPECT_TRUE(all->turbo && all->showHidden && all->noFullDiskAccess && all->json);
    EXPECT_EQ(all->depth, 3);
    EXPECT_EQ(all->limit, 7);

    struct Case {
        Args extra;
        std::int64_t depth;
        std::int64_t limit;
    };
    // The defaults are depth 1 and limit 60. A number below 1 is raised to 1, while text that is
    // not wholly a number ("2x"), a value too large for 64 bits or an option without a value falls
    // back to the default.
    const Case cases[] = {
        {{}, 1, 60},
        {{"--depth", "0", "--limit", "0"}, 1, 1},
        {{"--depth", "-3", "--limit", "-3"}, 1, 1},
        {{"--depth", "word", "--limit", "2x"}, 1, 60},
        {{"--depth", "+2", "--limit", "+61"}, 2, 61},
        {{"--limit", "99999999999999999999"}, 1, 60},
        {{"--limit", "5", "--limit", "9"}, 1, 5},
        {{"--depth"}, 1, 60},
    };
    for (const Case& c : cases) {
        Args args{"vostrand", "--scan", "/x"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto options = HeadlessScan::parseArguments(args);
        ASSERT_TRUE(options);
        EXPECT_EQ(options->depth, c.depth) << ::testing::PrintToString(c.extra);
        EXPECT_EQ(options->limit, c.limit) << ::testing::PrintToString(c.extra);
    }
    // The bare lookup does not clamp: the smallest 64-bit value comes back unchanged, and one
    // above the largest gives no value. A lone sign or a leading blank is refused as well.
    EXPECT_EQ(HeadlessScan::intArgument(Args{"--n", "-9223372036854775808"}, "--n"), INT64_MIN);
    EXPECT_EQ(HeadlessScan::intArgument(Args{"--n", "9223372036854775808"}, "--n"), std::nullopt);
    EXPECT_EQ(HeadlessScan::intArgument(Args{"--n", "-"}, "--n"), std::nullopt);
    EXPECT_EQ(HeadlessScan::intArgument(Args{"--n", " 4"}, "--n"), std::nullopt);
}

TEST(HeadlessScanReport, TextReportListsChildrenWithSizesAndKinds)
{
    TempTree t;
    t.sparseFile("big.bin", 2'500'000).file("docs/a.txt", std::string(1200, 'a')).file("z.txt", "0123456789");
    t.file(".hidden", "h");
    // The trailing slash must vanish from the "root:" line, which is compared with the plain root
    // path.
    const Outcome o = runInProcess({"--scan", t.root() + "/", "--no-fda", "--depth", "2"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");

    // A folder counts its own entry plus its contents. With a 4096-byte entry, docs would be 1200
    // + 4096 = 5296 bytes, shown as "5 KB". The hidden file adds nothing to the total.
    const std::uint64_t docs = 1200 + entrySize(t.path("docs"));
    const std::uint64_t total = 2'500'000 + docs + 10 + entrySize(t.root());
    // The size column is padded to ten characters, and the second level is indented by two more
    // spaces. The folder count of 1 is docs alone; the root is not counted.
    const std::string expected = "Vostrand headless scan\n"
                                 "  root:     " + t.root() + "\n"
                                 "  engine:   classic\n"
                                 "  hidden:   skipped\n"
                                 "  fda:      no\n"
                                 "  elapsed:  ELAPSED\n"
                                 "  total:    " + ByteCountFormatter::fileStyle(total) + "  (" + std::to_string(total)
        + " bytes)\n"
          "  files:    3\n"
          "  folders:  1\n"
          "\n"
          "Children (sorted by size, depth 2):\n"
          "  2.5 MB     F  big.bin\n"
          "  " + (ByteCountFormatter::fileStyle(docs) + "          ").substr(0, 10) + " D  docs\n"
          "    1 KB       F  a.txt\n"
          "  10 bytes   F  z.txt\n"
          "\n";
    // The time differs on each run, so its format is checked first and then replaced by a fixed
    // word to allow an exact comparison.
    const std::regex elapsed("  elapsed:  [0-9]+\\.[0-9]{2}s\n");
    EXPECT_TRUE(std::regex_search(o.out, elapsed)) << o.out;
    EXPECT_EQ(std::regex_replace(o.out, elapsed, "  elapsed:  ELAPSED\n"), expected);

    const Outcome turbo = runInProcess({"--scan", t.root(), "--turbo", "--show-hidden"});
    EXPECT_NE(turbo.out.find("  engine:   turbo\n  hidden:   shown\n  fda:      yes\n"), std::string::npos)
        << turbo.out;
    EXPECT_NE(turbo.out.find("F  .hidden\n"), std::string::npos);
    EXPECT_NE(turbo.out.find("(sorted by size, depth 1):\n"), std::string::npos);
    EXPECT_EQ(turbo.out.find("a.txt"), std::string::npos) << "depth 1 lists the root's children only";
}

TEST(HeadlessScanReport, LimitCutsTheListWithAMoreLine)
{
    TempTree t;
    for (int i = 0; i < 61; ++i)
        t.file(std::string("f") + std::to_string(i), "x");
    const Outcome sixtyOne = runInProcess({"--scan", t.root()});
    ASSERT_EQ(sixtyOne.status, 0);
    // Eleven lines come before the list, from the title to the "Children" heading with the blank
    // line between. Then follow 60 rows, the "more" line and a closing blank line: 73 in all.
    EXPECT_EQ(std::count(sixtyOne.out.begin(), sixtyOne.out.end(), '\n'), 11 + 60 + 1 + 1);
    EXPECT_NE(sixtyOne.out.find("\n  \u2026 and 1 more\n\n"), std::string::npos) << sixtyOne.out;

    // With exactly 60 files the list is full but nothing is cut, so the extra line must be gone.
    t.remove("f60");
    const Outcome sixty = runInProcess({"--scan", t.root()});
    EXPECT_EQ(sixty.out.find("more"), std::string::npos);

    // A limit of 0 is raised to 1, so one of the 60 files is listed and 59 remain.
    const Outcome one = runInProcess({"--scan", t.root(), "--limit", "0"});
    EXPECT_NE(one.out.find("\n  \u2026 and 59 more\n"), std::string::npos) << one.out;
}

// In JSON, depth 1 is the root object alone and depth 2 adds its children, whereas the text report
// already lists the children at depth 1.
TEST(HeadlessScanReport, JsonDepthCountsTheRootLevel)
{
    TempTree t;
    t.file("a/b/c", "ccc").file("x", "xx");
    const Outcome flat = runInProcess({"--scan", t.root(), "--json"});
    ASSERT_EQ(flat.status, 0);
    EXPECT_EQ(std::count(flat.out.begin(), flat.out.end(), '\n'), 1);
    const QJsonObject root = parseJson(flat.out);
    // QJsonObject returns its keys sorted, so this proves only which members exist; the order in
    // which they were written is checked on the raw text next.
    EXPECT_EQ(root.keys(), (QStringList{"dirs", "files", "isDir", "name", "size"}));
    EXPECT_EQ(flat.out.rfind("{\"name\":\"", 0), 0u) << "members keep their order";
    EXPECT_EQ(root["files"].toInt(), 2);
    EXPECT_EQ(root["dirs"].toInt(), 2);
    EXPECT_EQ(root["size"].toDouble(), static_cast<double>(scanTree(t.root()).tree->root().size()));

    // The limit keeps the largest child: `a` holds three bytes of content plus folder entries,
    // against two bytes in `x`. As `a` is on the last level, it has no "children" member.
    const Outcome two = runInProcess({"--scan", t.root(), "--json", "--depth", "2", "--limit", "1"});
    const QJsonObject withChildren = parseJson(two.out);
    const QJsonArray children = withChildren["children"].toArray();
    ASSERT_EQ(children.size(), 1);
    EXPECT_EQ(children[0].toObject()["name"].toString(), "a");
    EXPECT_FALSE(children[0].toObject().contains("children"));
}

TEST(HeadlessScanReport, HostileNamesStayValidJsonAndOneLinePerItem)
{
    // Holds a quote, a backslash, a tab, a newline, a control byte, a byte that is not valid
    // UTF-8, an accented letter and DEL.
    const std::string hostile = std::string("q\"b\\t\tn\nu\x01") + "\xff" + "\u00e9\x7f";

    TempTree t;
    t.file(hostile, "data");
    const Outcome json = runInProcess({"--scan", t.root(), "--json", "--depth", "2"});
    ASSERT_EQ(json.status, 0);
    const QJsonObject root = parseJson(json.out);
    // JSON can escape control characters, so they survive; only the invalid byte turns into
    // U+FFFD.
    EXPECT_EQ(root["children"].toArray()[0].toObject()["name"].toString(),
              QString::fromUtf8("q\"b\\t\tn\nu\x01\uFFFD\u00e9\x7f"));
    const Outcome text = runInProcess({"--scan", t.root()});
    // In plain text a raw newline would break the row in two. Tab, newline, 0x01, 0xff and DEL
    // therefore each become U+FFFD, while the quote, the backslash and the accented letter stay.
    EXPECT_NE(text.out.find("F  q\"b\\t\uFFFDn\uFFFDu\uFFFD\uFFFD\u00e9\uFFFD\n"), std::string::npos) << text.out;
}

// Status 2 means that the given path is not a directory, 1 that the scan or its output failed, 0
// success.
TEST(HeadlessScanProcess, ExitStatusesAndMessages)
{
    TempTree t;
    t.file("file.txt", "x").file("dir/a", "a").symlink("link", "dir");

    const Outcome missing = runExecutable({}, {"--scan", t.path("nothing")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "Vostrand --scan: not a directory: " + t.path("nothing") + "\n");
    EXPECT_EQ(missing.out, "");

    const Outcome file = runExecutable({}, {"--scan", t.path("file.txt")});
    EXPECT_EQ(file.status, 2);
    EXPECT_EQ(file.err, "Vostrand --scan: not a directory: " + t.path("file.txt") + "\n");

    const Outcome ok = runExecutable({}, {"--scan", t.path("link") + "/", "--json", "--depth", "2"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(parseJson(ok.out)["children"].toArray()[0].toObject()["name"].toString(), "a")
        << "a root that links to a folder is followed";

    // /dev/full can be opened, but writes to it fail for lack of space. A short report may sit in
    // the stream's buffer until it is flushed, so a failure that late must still reach the exit
    // status.
    if (std::filesystem::exists("/dev/full")) {
        const Outcome full = runExecutable({}, {"--scan", t.root()}, "/dev/full");
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err, "Vostrand --scan failed: No space left on device\n");
    }
}

// Root is not stopped by permission bits, so the scan has to run under another user for mode 0 to
// have an effect.
TEST(HeadlessScanProcess, UnreadableFoldersAsAnUnprivilegedUser)
{
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root and setpriv to run the scan as another user";
    TempTree t;
    t.file("locked/secret", std::string(500, 's'))
        .file("Locked.app/Contents/bin", std::string(700, 'b'))
        .file("after/visible", "vvv")
        .dir("closed-root");
    // The tree's root is opened to all users, so that the other user can list it; the mode 0
    // entries below it are what the scan must cope with.
    t.chmod("", 0755).chmod("locked", 0).chmod("Locked.app", 0).chmod("closed-root", 0);

    const Outcome o = runExecutable(kNobody, {"--scan", t.root(), "--json", "--depth", "2"});
    ASSERT_EQ(o.status, 0) << o.err;
    const QJsonObject root = parseJson(o.out);
    // Lookup by name keeps the checks independent of the size order of the children.
    std::map<QString, QJsonObject> byName;
    for (const QJsonValue& c : root["children"].toArray())
        byName[c.toObject()["name"].toString()] = c.toObject();
    // A missing entry would read as 0 too; the isDir check that follows shows that the folder is
    // really listed.
    EXPECT_EQ(byName["locked"]["size"].toInt(), 0);
    EXPECT_TRUE(byName["locked"]["isDir"].toBool());
    // The unreadable package keeps its own entry size and stops folding; what follows is counted normally.
    EXPECT_EQ(byName["Locked.app"]["size"].toDouble(), static_cast<double>(entrySize(t.path("Locked.app"))));
    EXPECT_FALSE(byName["Locked.app"]["isDir"].toBool());
    EXPECT_EQ(byName["after"]["files"].toInt(), 1);
    // The two files are `visible` and the package, which counts as one file; the contents of the
    // locked folder stay unknown.
    EXPECT_EQ(root["files"].toInt(), 2);

    // Unlike a missing path, this one is a directory that cannot be opened, hence status 1 and not
    // 2.
    const Outcome closed = runExecutable(kNobody, {"--scan", t.path("closed-root")});
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "Vostrand --scan failed: Failed to open directory: " + t.path("closed-root") + "\n");
}
