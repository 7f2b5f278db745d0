# Writes OUTPUT, the page's ES module of file types, from INPUT, the program's
# table (src/base/filetypes.inc), one FILETYPE( row per line.
file(STRINGS ${INPUT} rows REGEX "^FILETYPE\\(")
set(entries "")
foreach(row IN LISTS rows)
    if(NOT row MATCHES "^FILETYPE\\(\"([a-z0-9]+)\", \"[^\"]*\", k([A-Za-z]+), k[A-Za-z0-9]+, (true|false), k([A-Za-z]+)\\)$")
        message(FATAL_ERROR "filetypes.inc: unreadable row: ${row}")
    endif()
    set(ext ${CMAKE_MATCH_1})
    string(TOLOWER ${CMAKE_MATCH_2} kind)
    set(thumbnail ${CMAKE_MATCH_3})
    string(TOLOWER ${CMAKE_MATCH_4} preview)
    if(preview STREQUAL "none")
        set(preview "")
    endif()
    string(APPEND entries
           "    \"${ext}\": {\"kind\": \"${kind}\", \"thumbnail\": ${thumbnail}, \"preview\": \"${preview}\"},\n")
endforeach()
string(REGEX REPLACE ",\n$" "\n" entries "${entries}")
file(WRITE ${OUTPUT}.tmp "// Generated at build time from the program's table of file types: by extension,
// the kind, whether the server makes thumbnails and what a browser previews it as.
export const FILE_TYPES = {
${entries}};
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
