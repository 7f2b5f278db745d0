#pragma once

// Test support: camera formats made on the spot. HEIF, AVIF and WebP come
// from their tools (heif-enc; Python's imaging library), where installed; a
// camera raw file is built here around a JPEG preview.

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "thumb/test_pictures.h"

namespace thumb::testing {

inline std::vector<std::uint8_t> RgbaOf(const Image& img, std::uint8_t alpha = 255) {
    std::vector<std::uint8_t> rgba;
    for (std::size_t i = 0; i < img.rgb.size(); i += 3) {
        rgba.insert(rgba.end(), {img.rgb[i], img.rgb[i + 1], img.rgb[i + 2], alpha});
    }
    return rgba;
}

// A fixture made from a PNG of `rgba` by `tool` (run with `args`, where
// "in" and "out" name the files in a fresh folder), or why there is none.
struct Made {
    std::string file;
    std::string missing;  // the tool that is not there
};
inline Made ViaTool(int w, int h, const std::vector<std::uint8_t>& rgba, const std::string& tool,
                    const std::string& args, const std::string& out) {
    if (!std::filesystem::exists(tool)) return {"", tool};
    testing_support::TempDir dir;
    dir.Write("in.png", EncodeTestPng(w, h, rgba));
    const std::string command =
        "cd \"" + dir.str() + "\" && " + tool + " " + args + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {"", tool + " (failed)"};
    return {dir.Read(out), ""};
}

inline Made HeifOf(const Image& img, bool avif, std::uint8_t alpha = 255) {
    return ViaTool(img.width, img.height, RgbaOf(img, alpha), "/usr/bin/heif-enc",
                   std::string(avif ? "-A " : "") + "-q 95 in.png -o out", "out");
}

inline Made WebpOf(const Image& img, std::uint8_t alpha = 255) {
    return ViaTool(img.width, img.height, RgbaOf(img, alpha), "/usr/bin/python3",
                   "-c \"from PIL import Image; Image.open('in.png').save('out.webp', "
                   "quality=95, lossless=" +
                       std::string(alpha == 255 ? "False" : "True") + ")\"",
                   "out.webp");
}

// `heic` with its primary image turned a quarter counter-clockwise: the
// "irot" property written over the "pixi" one of the same length, which the
// encoder associates with the image (the rest of that box is left over).
inline std::string RotatedQuarter(std::string heic) {
    const std::size_t at = heic.find("pixi");
    if (at == std::string::npos) return "";
    heic.replace(at, 4, "irot");
    heic[at + 4] = 1;
    return heic;
}

// A camera's raw file, little- or big-endian TIFF: the first directory with
// `orientation` and either the preview named by its JPEG tags (as ARW and
// NEF's first directory do) or two sub-directories as DNG writes them, the
// sensor data (a lossless JPEG, larger than the preview) and the preview.
inline std::string RawFile(std::string_view preview, int orientation, bool dng, bool big) {
    std::string out;
    auto u16 = [&](std::uint32_t v) {
        out += big ? char(v >> 8) : char(v);
        out += big ? char(v) : char(v >> 8);
    };
    auto u32 = [&](std::uint32_t v) {
        if (big)
            u16(v >> 16), u16(v & 0xFFFF);
        else
            u16(v & 0xFFFF), u16(v >> 16);
    };
    std::string sensor(
        "\xFF\xD8\xFF\xC3\x00\x11\x08\x0F\xA0\x0B\xB8\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 21);
    sensor.resize(preview.size() * 2 + 64, '\0');
    using Entry = std::array<std::uint32_t, 4>;  // tag, type, count, value
    auto ifdSize = [](std::size_t n) { return std::uint32_t(2 + 12 * n + 4); };
    const std::uint32_t ifd0 = 8;
    const std::uint32_t ifd0Entries = dng ? 3 : 4;
    const std::uint32_t list = ifd0 + ifdSize(ifd0Entries);
    const std::uint32_t subA = list + 8, subB = subA + ifdSize(4);
    const std::uint32_t data = dng ? subB + ifdSize(4) : list;
    const std::uint32_t sensorAt = data,
                        previewAt = dng ? data + std::uint32_t(sensor.size()) : data;
    std::vector<std::vector<Entry>> ifds;
    if (dng) {
        ifds.push_back(
            {{0xFE, 4, 1, 1}, {0x112, 3, 1, std::uint32_t(orientation)}, {0x14A, 4, 2, list}});
        ifds.push_back({{0xFE, 4, 1, 0},
                        {0x103, 3, 1, 7},
                        {0x111, 4, 1, sensorAt},
                        {0x117, 4, 1, std::uint32_t(sensor.size())}});
        ifds.push_back({{0xFE, 4, 1, 1},
                        {0x103, 3, 1, 7},
                        {0x111, 4, 1, previewAt},
                        {0x117, 4, 1, std::uint32_t(preview.size())}});
    } else {
        ifds.push_back({{0xFE, 4, 1, 0},
                        {0x112, 3, 1, std::uint32_t(orientation)},
                        {0x201, 4, 1, previewAt},
                        {0x202, 4, 1, std::uint32_t(preview.size())}});
    }
    out += big ? "MM" : "II";
    u16(42);
    u32(ifd0);
    for (std::size_t i = 0; i < ifds.size(); ++i) {
        u16(std::uint32_t(ifds[i].size()));
        for (const Entry& e : ifds[i]) {
            u16(e[0]), u16(e[1]), u32(e[2]);
            if (e[1] == 3)
                u16(e[3]), u16(0);
            else
                u32(e[3]);
        }
        u32(0);
        if (i == 0 && dng) u32(subA), u32(subB);
    }
    if (dng) out += sensor;
    out += preview;
    return out;
}

}  // namespace thumb::testing
