#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "server/test_fixture.h"

namespace server {
namespace {

// Runs `command` through the shell and returns its standard output and exit
// status.
std::pair<std::string, int> run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {"", -1};
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int status = pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class ZipLinuxTest : public ServerTest {
 protected:
    // Zips the shared folder `dir`, checks the archive with `unzip -t`, and
    // returns what Python's zipfile prints for each entry with `printed` (an
    // expression over the entry `i` and the archive `z`) after its own test.
    std::string zipAndList(const std::string& dir, const std::string& printed) {
        auto r = Get("/api/zip?share_id=" + Share((files.path() / dir).string()));
        EXPECT_EQ(r.status, 200);
        std::ofstream(zipPath, std::ios::binary).write(r.body.data(), r.body.size());
        auto [unzipOut, unzipStatus] = run("unzip -t " + zipPath.string() + " 2>&1");
        EXPECT_EQ(unzipStatus, 0) << unzipOut;
        const std::string script =
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "assert z.testzip() is None\n"
            "for i in z.infolist():\n"
            "    print(" +
            printed + ")\n";
        auto scriptPath = out.path() / "check.py";
        std::ofstream(scriptPath) << script;
        auto [pyOut, pyStatus] =
            run("python3 " + scriptPath.string() + " " + zipPath.string() + " 2>&1");
        EXPECT_EQ(pyStatus, 0) << pyOut;
        return pyOut;
    }

    testing_support::TempDir out;
    const std::filesystem::path zipPath = out.path() / "got.zip";
};

// Independent readers accept what the server sends and find every byte.
TEST_F(ZipLinuxTest, UnzipAndPythonAcceptTheArchive) {
    files.Write("Share/a.txt", "alpha\n");
    files.Write("Share/sub/b.txt", std::string(100000, 'b'));
    files.Write("Share/tilde~name.txt", "t");
    files.Write("Share/Grüße.txt", "umlauts");
    files.Mkdir("Share/sub/empty");
    const std::string pyOut =
        zipAndList("Share", "i.filename, i.file_size, len(z.read(i)), i.flag_bits & 0x808");
    EXPECT_EQ(pyOut,
              "Grüße.txt 7 7 2056\n"
              "a.txt 6 6 8\n"
              "sub/ 0 0 0\n"
              "sub/b.txt 100000 100000 8\n"
              "sub/empty/ 0 0 0\n"
              "tilde~name.txt 1 1 2056\n");
}

// Photos and archives are stored with their CRC and sizes in the local
// header, text is deflated; readers of the central directory and a reader of
// a stream that sees only local headers all accept the mix.
TEST_F(ZipLinuxTest, StoredAndDeflatedEntriesForEveryReader) {
    std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(300000, 'j');
    std::string gz = "\x1F\x8B" + std::string(5000, 'g');
    files.Write("Share/photo.JPG", jpeg);
    files.Write("Share/a.txt", std::string(200000, 'a'));
    files.Write("Share/data.tar.gz", gz);
    files.Write("Share/fake.jpg", "not a photo at all, text that shrinks");
    files.Write("Share/sub/clip.mp4", std::string("\0\0\0\x18"
                                                  "ftypmp42",
                                                  12) +
                                          std::string(9000, 'v'));
    const std::string pyOut =
        zipAndList("Share", "i.filename, i.compress_type, i.flag_bits & 8, len(z.read(i))");
    EXPECT_EQ(pyOut,
              "a.txt 8 8 200000\n"
              "data.tar.gz 0 0 5002\n"
              "fake.jpg 8 8 37\n"
              "photo.JPG 0 0 300004\n"
              "sub/ 0 0 0\n"
              "sub/clip.mp4 0 0 9012\n");
    // A stream reader: the archive comes through a pipe, so only the local
    // headers can guide it.
    auto [tarOut, tarStatus] = run("cat " + zipPath.string() + " | bsdtar -xOf - 2>&1 | wc -c");
    EXPECT_EQ(tarStatus, 0);
    EXPECT_EQ(std::stoul(tarOut), 200000u + 5002 + 37 + 300004 + 9012);
}

}  // namespace
}  // namespace server
