# Writes OUTPUT, a C++ source that defines winregistry::ProgramIcon() over the
# bytes of the ICO file INPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp "// Generated from assets/icon.ico at build time.
#include \"winregistry/app_entry.h\"

namespace winregistry {
namespace {
alignas(16) const std::uint8_t kIcon[] = {${bytes}};
}  // namespace

std::span<const std::uint8_t> ProgramIcon() { return {kIcon, ${size}}; }

}  // namespace winregistry
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
