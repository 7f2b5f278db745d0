/*
 * Tests the thumbnail route end to end through the ServerTest fixture: each test writes pictures
 * into the shared folder, asks for thumbnails over HTTP and reads every reply with an independent
 * decoder, checking size, orientation and pixels. SetUp leaves a 1600 by 1200 wide.jpg in the
 * shared folder and its share id in id, so every test can ask for that file. url() builds each
 * request from that id, an escaped subpath and an optional size. Beyond sizes, the tests cover
 * orientation, transparency, undecodable and costly inputs, camera formats, ETag caching, video
 * posters and the PIN.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/fs.h"
#include "server/test_fixture.h"
#include "thumb/test_camera.h"
#include "thumb/test_pictures.h"

namespace server {
namespace {

using namespace thumb::testing;
using testing_support::QueryEscape;

class ThumbnailTest : public ServerTest {
 protected:
    void SetUp() override {
        ServerTest::SetUp();
        files.Write("wide.jpg", EncodeTestJpeg(Quadrants(1600, 1200)));
        id = Share(files.str());
    }
    // The subpath is escaped here but the size is not, so a caller passing an odd size escapes it
    // itself; an empty size leaves the parameter out, and the server's default size applies.
    std::string url(const std::string& subPath, const std::string& size = "") {
        std::string u = "/api/thumbnail?share_id=" + id + "&subpath=" + QueryEscape(subPath);
        return size.empty() ? u : u + "&size=" + size;
    }
    // The reply's picture, read by an independent decoder.
    static thumb::Image picture(const testing_support::Reply& r) {
        // EXPECT rather than ASSERT: a wrong status or type is reported, and the body is still
        // decoded so the caller's own checks run too.
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.Header("Content-Type"), "image/jpeg");
        return DecodeIndependently(r.body);
    }
    std::string id;
};

TEST_F(ThumbnailTest, LongEdgeWithinTheAskedSize) {
    files.Write("tall.jpg", EncodeTestJpeg(Quadrants(600, 1000)));
    files.Write("tiny.jpg", EncodeTestJpeg(Quadrants(40, 30)));
    struct Row {
        const char* file;
        const char* size;
        int w, h;
    } rows[] = {
        {"wide.jpg", "", 256, 192},   {"wide.jpg", "256", 256, 192},
        {"wide.jpg", "100", 100, 75}, {"wide.jpg", "1024", 1024, 768},
        {"wide.jpg", "1", 1, 1},      {"tall.jpg", "500", 300, 500},
        {"tiny.jpg", "256", 40, 30},  // never enlarged
        {"wide.jpg", "4096", 1600, 1200},
    };
    // The long edge is scaled to the size, 256 by default, and the short edge follows the ratio:
    // 1600 by 1200 at 256 gives 256 by 192, at 100 gives 100 by 75; tall 600 by 1000 at 500 gives
    // 300 by 500. At size 1 both edges end at 1. A picture already within the size, tiny at 256 or
    // wide at 4096, keeps its own dimensions.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.file) + " size=" + r.size);
        thumb::Image img = picture(Get(url(r.file, r.size)));
        EXPECT_EQ(img.width, r.w);
        EXPECT_EQ(img.height, r.h);
    }
    // Only plain digits from 1 to 4096 are taken: zero, 4097, signs, spaces, units, letters and a
    // number too big for an int each give the same 400 and body.
    for (const char* bad : {"0", "4097", "-5", "abc", "256px", "99999999999", "+256", " 256"}) {
        SCOPED_TRACE(bad);
        // Escaped, so that the plus and the space reach the server as sent; an unescaped plus in a
        // query reads as a space.
        auto r = Get(url("wide.jpg", QueryEscape(bad)));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "Invalid thumbnail size\n");
    }
}

TEST_F(ThumbnailTest, TurnsEveryExifOrientationUpright) {
    const thumb::Image shown = Quadrants(64, 48);
    // One file per EXIF orientation, 1 to 8, each holding the same upright picture stored as that
    // tag describes.
    for (int o = 1; o <= 8; ++o) {
        files.Write("o" + std::to_string(o) + ".jpg",
                    WithOrientation(EncodeTestJpeg(StoredAs(shown, o)), o, o % 2 == 0));
    }
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        // Size 32 halves the upright 64 by 48 picture to 32 by 24, so a thumbnail that kept the
        // stored rotation would fail the size check or the quadrant check.
        thumb::Image img = picture(Get(url("o" + std::to_string(o) + ".jpg", "32")));
        ASSERT_EQ(img.width, 32);
        ASSERT_EQ(img.height, 24);
        EXPECT_TRUE(ShowsQuadrants(img));
    }
}

TEST_F(ThumbnailTest, PngTransparencyOverWhite) {
    std::vector<std::uint8_t> rgba;
    // A 60 by 30 picture whose left half is fully transparent black and whose right half is opaque
    // black; i % 60 is the column.
    for (int i = 0; i < 60 * 30; ++i) {
        const bool left = i % 60 < 30;
        rgba.insert(rgba.end(), {0, 0, 0, std::uint8_t(left ? 0 : 255)});
    }
    files.Write("logo.png", EncodeTestPng(60, 30, rgba));
    thumb::Image img = picture(Get(url("logo.png", "30")));
    ASSERT_EQ(img.width, 30);
    ASSERT_EQ(img.height, 15);
    // Size 30 gives 30 by 15; a pixel in the left half comes out white, so transparency is laid
    // over white rather than showing the stored black, while the opaque half stays black.
    EXPECT_TRUE(Near(PixelAt(img, 3, 7), kWhite));
    EXPECT_TRUE(Near(PixelAt(img, 27, 7), Rgb{0, 0, 0}));
}

TEST_F(ThumbnailTest, WhatCannotBeDecodedIs415AndTheServerServesOn) {
    const std::string jpeg = EncodeTestJpeg(Quadrants(64, 48));
    std::string corrupt = jpeg.substr(0, 200);
    // The first 20 bytes, where the JPEG's signature is, stay as they were; every byte after them
    // is overwritten, so the file looks like a JPEG but cannot be decoded.
    for (std::size_t i = 20; i < corrupt.size(); ++i) corrupt[i] = char(i * 7);
    files.Write("corrupt.jpg", corrupt);
    files.Write("notes.jpg", "plain text with a picture's name");
    // The claimed 20000 by 20000 is 400 million pixels; at three bytes each that is the 1.2 GB the
    // row below refers to.
    files.Write("huge.jpg", Claiming(jpeg, 20000, 20000));
    files.Write("huge.png",
                Claiming(EncodeTestPng(2, 2, std::vector<std::uint8_t>(16)), 20000, 20000));
    struct Row {
        const char* file;
        const char* message;
    } rows[] = {
        {"corrupt.jpg", "Cannot make a thumbnail of this file\n"},
        {"notes.jpg", "Cannot make a thumbnail of this file\n"},
        // Refused from the header alone: decoding would need 1.2 GB.
        {"huge.jpg", "Picture too large for a thumbnail\n"},
        {"huge.png", "Picture too large for a thumbnail\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        auto reply = Get(url(r.file));
        EXPECT_EQ(reply.status, 415);
        EXPECT_EQ(reply.body, r.message);
        // A failure carries neither ETag nor Cache-Control, so a browser keeps nothing of it.
        EXPECT_FALSE(reply.HasHeader("ETag"));
        EXPECT_FALSE(reply.HasHeader("Cache-Control"));
    }
    // Asked after all the failures, a good file is still served: one bad file does not stop the
    // server.
    EXPECT_EQ(picture(Get(url("wide.jpg", "64"))).width, 64);
}

// A phone's camera folder: HEIC and AVIF photos (where heif-enc is
// installed), a raw file whose sensor data dwarfs its preview, and damaged
// ones; the thumbnails upright, the damaged ones 415, the files untouched.
TEST_F(ThumbnailTest, CameraFormatsAndTheirDamagedFiles) {
    const thumb::Image shown = Quadrants(64, 48);
    // A raw file whose embedded preview is stored for orientation 6, so its thumbnail must also be
    // turned upright.
    const std::string raw = RawFile(EncodeTestJpeg(StoredAs(shown, 6)), 6, true, false);
    const Made heic = HeifOf(shown, false), avif = HeifOf(shown, true);
    struct Row {
        std::string file, content;
        int status;
    } rows[] = {
        {"IMG_0001.DNG", raw, 200},
        {"cut.dng", raw.substr(0, 200), 415},
        {"IMG_0002.HEIC", heic.file, 200},
        {"IMG_0003.avif", avif.file, 200},
        {"cut.heic", heic.file.substr(0, heic.file.size() / 2), 415},
    };
    for (const Row& r : rows) files.Write(r.file, r.content);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        // HeifOf gives an empty file when its encoder is missing; those rows, the cut HEIC among
        // them, are reported as skipped instead of failing.
        if (r.content.empty()) {
            std::cout << "[ SKIPPED  ] " << r.file << ": no " << heic.missing << "\n";
            continue;
        }
        auto reply = Get(url(r.file, "32"));
        EXPECT_EQ(reply.status, r.status) << reply.body;
        // The picture is decoded only when both the expected and the actual status are 200, so a
        // wrong status is not reported a second time as a decode failure.
        if (r.status == 200 && reply.status == 200) {
            EXPECT_TRUE(ShowsQuadrants(picture(reply)));
        }
        // Making a thumbnail leaves every file, damaged ones too, byte for byte as written.
        EXPECT_EQ(files.Read(r.file), r.content);
    }
}

TEST_F(ThumbnailTest, TargetsThatAreNoFile) {
    files.Mkdir("folder");
    EXPECT_EQ(Get(url("folder")).status, 400);
    EXPECT_EQ(Get(url("missing.jpg")).status, 400);
    // An unknown share id is 403, while a folder or a missing name within a known share is 400.
    EXPECT_EQ(Get("/api/thumbnail?share_id=nope&subpath=wide.jpg").status, 403);
}

TEST_F(ThumbnailTest, BrowsersAskOnceAndLearnOfChanges) {
    auto first = Get(url("wide.jpg"));
    ASSERT_EQ(first.status, 200);
    const std::string etag = first.Header("ETag");
    EXPECT_EQ(etag.size(), 34u);
    // Private, so shared caches keep nothing; 86400 seconds is one day.
    EXPECT_EQ(first.Header("Cache-Control"), "private, max-age=86400");
    EXPECT_EQ(first.Header("Content-Length"), std::to_string(first.body.size()));

    auto again = Get(url("wide.jpg"), {{"If-None-Match", etag}});
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.Header("ETag"), etag);
    // A list of tags matches if any entry does, and a weak W/ form of the tag matches as well.
    EXPECT_EQ(Get(url("wide.jpg"), {{"If-None-Match", "\"x\", W/" + etag}}).status, 304);
    // Another size is another thumbnail under another tag, so the old tag does not match.
    EXPECT_EQ(Get(url("wide.jpg", "128"), {{"If-None-Match", etag}}).status, 200);

    // Kept in the folder the server was given.
    EXPECT_FALSE(std::filesystem::is_empty(config.path() / "thumbnails"));
    auto cached = Get(url("wide.jpg"));
    EXPECT_EQ(cached.body, first.body);
    EXPECT_EQ(cached.Header("ETag"), etag);

    // A changed file is a new thumbnail under a new tag.
    files.Write("wide.jpg", EncodeTestJpeg(Quadrants(800, 800)));
    // Pushed five seconds ahead, so that the modification time certainly differs from the first
    // write's.
    std::filesystem::last_write_time(
        files.path() / "wide.jpg",
        std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    auto changed = Get(url("wide.jpg"), {{"If-None-Match", etag}});
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.Header("ETag"), etag);
    EXPECT_EQ(picture(changed).height, 256);
}

TEST_F(ThumbnailTest, AVideosPosterTellsItsLengthFreshAndCachedAndDamagedOnesAre415) {
    SKIP_UNLESS_VIDEOS_DECODE();
    files.Write("clip.mp4", *TestVideo("ten.mp4"));
    files.Write("broken.mov", *TestVideo("cut.mp4"));
    // Round 0 makes the poster and round 1 takes it from the thumbnail folder; the duration
    // header, written with three decimals, must come back the same both times.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "cached" : "fresh");
        auto reply = Get(url("clip.mp4", "64"));
        const thumb::Image poster = picture(reply);
        EXPECT_EQ(poster.width, 64);
        EXPECT_TRUE(Near(PixelAt(poster, 32, 18), kGreen));
        EXPECT_EQ(reply.Header("X-Video-Duration"), "10.000");
        auto broken = Get(url("broken.mov"));
        EXPECT_EQ(broken.status, 415);
        EXPECT_EQ(broken.body, "Cannot make a thumbnail of this file\n");
    }
    // A photo's thumbnail tells no length.
    EXPECT_FALSE(Get(url("wide.jpg")).HasHeader("X-Video-Duration"));
}

TEST_F(ThumbnailTest, BehindThePinLikeTheOtherFileRoutes) {
    manager->SetPIN("1234");
    // Without a PIN and with a wrong one the route refuses; the right PIN is taken from the query
    // or from the X-PIN header.
    EXPECT_EQ(Get(url("wide.jpg")).status, 401);
    EXPECT_EQ(Get(url("wide.jpg") + "&pin=9999").status, 401);
    EXPECT_EQ(picture(Get(url("wide.jpg") + "&pin=1234")).width, 256);
    EXPECT_EQ(picture(Get(url("wide.jpg"), {{"X-PIN", "1234"}})).width, 256);
}

TEST_F(ThumbnailTest, PicturesThatWouldCostTooMuchAre415AndStaySo) {
    const std::string jpeg = EncodeTestJpeg(Quadrants(64, 48));
    struct Row {
        const char* file;
        std::string data;
    } rows[] = {
        {"png16.png", Png16Claiming(8192, 8192)},          // 1 GiB of pixels
        {"cut.bmp", TruncatedBmp()},                       // rows missing
        {"canvas.gif", GifOnCanvas(8192, 8192)},           // one pixel, huge canvas
        {"bomb.gif", GifOnCanvas(4900, 4900)},             // fits, but from 43 bytes
        {"scans.jpg", RepeatingLastScan(jpeg, 300)},       // a scan 300 times
        {"cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3)},  // cut short
    };
    // The six files are kept from decoding for the reasons noted on their rows, and each must give
    // 415 without a tag, on both rounds.
    for (const Row& r : rows) files.Write(r.file, r.data);
    for (int round = 0; round < 2; ++round) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.file) + " round " + std::to_string(round));
            auto reply = Get(url(r.file));
            EXPECT_EQ(reply.status, 415) << reply.body;
            EXPECT_EQ(reply.Header("ETag"), "");
        }
    }
    // Kept, so that asking again decodes nothing.
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(config.path() / "thumbnails")) {
        // The bool adds 0 or 1, so kept counts the files ending in .fail; one per row means every
        // failure was recorded.
        kept += e.path().extension() == ".fail";
    }
    EXPECT_EQ(kept, static_cast<int>(std::size(rows)));
}

TEST_F(ThumbnailTest, AReplacedPictureIsANewThumbnailWhateverItsSizeAndTime) {
    // Two pictures of one byte length: the smaller padded after its end.
    std::string first = EncodeTestJpeg(Quadrants(1600, 1200));
    std::string second = EncodeTestJpeg(Quadrants(800, 800));
    // Both pictures are padded with NUL bytes to one length, 16 bytes past the longer, so the file
    // size cannot tell the two apart.
    const std::size_t length = std::max(first.size(), second.size()) + 16;
    first.resize(length, '\0');
    second.resize(length, '\0');
    const auto path = files.path() / "wide.jpg";
    struct Row {
        const char* how;
        bool rename;
    } rows[] = {{"rewritten in place", false}, {"replaced by rename", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.how);
        files.Write("wide.jpg", first);
        // The modification time of the first write is kept and put back after the replacement, so
        // the time cannot tell them apart either.
        const auto time = std::filesystem::last_write_time(path);
        auto before = Get(url("wide.jpg"));
        ASSERT_EQ(before.status, 200);
        EXPECT_EQ(picture(before).height, 192);
        // Change times move in the system clock's coarse steps: replace the
        // file once a new change would show.
        auto stampOf = [](const std::filesystem::path& p) {
            return base::fs::Stat(base::fs::FromPath(p))->change_stamp;
        };
        const auto was = stampOf(path);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Writes a probe file until its change stamp differs from the picture's, or five seconds
        // pass, so a replacement made now gets a change stamp of its own.
        while (stampOf(files.Write("probe", "x")) == was &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        if (r.rename) {
            files.Write("new.jpg", second);
            std::filesystem::rename(files.path() / "new.jpg", path);
        } else {
            files.Write("wide.jpg", second);
        }
        // With size and modification time restored, only the change stamp differs, and the server
        // must still serve a new thumbnail under a new tag, 256 high instead of 192.
        std::filesystem::last_write_time(path, time);
        ASSERT_EQ(std::filesystem::file_size(path), length);
        auto after = Get(url("wide.jpg"), {{"If-None-Match", before.Header("ETag")}});
        ASSERT_EQ(after.status, 200);
        EXPECT_NE(after.Header("ETag"), before.Header("ETag"));
        EXPECT_EQ(picture(after).height, 256);
    }
}

}  // namespace
}  // namespace server
