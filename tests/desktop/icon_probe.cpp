// Test helper for the icon: turns one PNG image of an ICO file into an icon
// the way the tray does (CreateIconFromResourceEx), draws it with DrawIconEx
// into a 32-bit top-down bitmap over opaque magenta, and writes the pixels
// as a binary PPM, so a test can compare what Windows shows with the SVG.
//
// Usage: icon_probe.exe <icon.ico> <size> <out.ppm>   exit status 0 on success

#include <windows.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    FILE* in = _wfopen(argv[1], L"rb");
    if (in == nullptr) return 3;
    std::vector<unsigned char> ico;
    for (int c; (c = std::fgetc(in)) != EOF;) ico.push_back(static_cast<unsigned char>(c));
    std::fclose(in);
    const int size = _wtoi(argv[2]);
    auto u16 = [&](std::size_t at) { return ico[at] | (ico[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    for (int i = 0; i < u16(4); ++i) {
        std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
        if ((ico[entry] == 0 ? 256 : ico[entry]) != size) continue;
        HICON icon = CreateIconFromResourceEx(ico.data() + u32(entry + 12), u32(entry + 8), TRUE,
                                              0x00030000, size, size, LR_DEFAULTCOLOR);
        if (icon == nullptr) return 4;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = size;
        info.bmiHeader.biHeight = -size;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        SelectObject(dc, bitmap);
        auto* pixels = static_cast<unsigned char*>(bits);
        for (int p = 0; p < size * size; ++p) {
            pixels[4 * p] = 255;      // blue
            pixels[4 * p + 1] = 0;    // green
            pixels[4 * p + 2] = 255;  // red
            pixels[4 * p + 3] = 255;
        }
        if (!DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL)) return 5;
        GdiFlush();
        FILE* out = _wfopen(argv[3], L"wb");
        if (out == nullptr) return 6;
        std::fprintf(out, "P6\n%d %d\n255\n", size, size);
        for (int p = 0; p < size * size; ++p) {
            unsigned char rgb[3] = {pixels[4 * p + 2], pixels[4 * p + 1], pixels[4 * p]};
            std::fwrite(rgb, 1, 3, out);
        }
        std::fclose(out);
        return 0;
    }
    return 7;
}
