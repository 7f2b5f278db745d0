# Writes OUTPUT, a C++ source that defines web::staticFS() over the files
# named in FILES (a ;-list of paths), each embedded under its path below ROOT
# ("i18n/de.js"), or under its file name when it lies elsewhere.
set(body "")
set(entries "")
set(index 0)
foreach(path IN LISTS FILES)
    file(RELATIVE_PATH name ${ROOT} ${path})
    if(name MATCHES "^\\.\\./")
        get_filename_component(name ${path} NAME)
    endif()
    file(READ ${path} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND body "alignas(16) const char kFile${index}[] = {${bytes} 0};\n")
    string(APPEND entries "    {\"${name}\", std::string_view(kFile${index}, ${size})},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from the web client's files at build time.
#include \"web/static_fs.h\"

namespace web {
namespace {
${body}
const StaticFile kFiles[] = {
${entries}};
}  // namespace

std::span<const StaticFile> staticFS() { return kFiles; }

}  // namespace web
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
