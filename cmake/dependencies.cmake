# Third-party libraries, all from Debian's packages: native ones for the Linux
# build, the *-mingw-w64-dev ones for the Windows build.

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_library(zent_thirdparty INTERFACE)
# Beast must use std::string_view. Asio's coroutines need <utility> included
# before <boost/asio.hpp> with GCC 12: every file that includes Asio does so.
target_compile_definitions(zent_thirdparty INTERFACE
    BOOST_BEAST_USE_STD_STRING_VIEW BOOST_ASIO_NO_DEPRECATED)
# GCC 12 takes Asio's coroutine frames, which pair their own operator new and
# delete, for a mismatch.
target_compile_options(zent_thirdparty INTERFACE -Wno-mismatched-new-delete)

if(WIN32)
    # The cross compiler must not see /usr/include (glibc headers), so the
    # header-only libraries are reached through a folder of symlinks.
    set(host_includes ${CMAKE_BINARY_DIR}/host-include)
    file(MAKE_DIRECTORY ${host_includes})
    foreach(dir boost nlohmann stb)
        file(CREATE_LINK /usr/include/${dir} ${host_includes}/${dir} SYMBOLIC)
    endforeach()
    target_include_directories(zent_thirdparty SYSTEM INTERFACE ${host_includes})
    target_compile_definitions(zent_thirdparty INTERFACE
        _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
    target_link_libraries(zent_thirdparty INTERFACE ws2_32 mswsock iphlpapi)

    set(ZLIB_USE_STATIC_LIBS ON)
    find_package(ZLIB REQUIRED)
    find_library(GCRYPT_LIB NAMES libgcrypt.a REQUIRED)
    find_library(GPGERROR_LIB NAMES libgpg-error.a REQUIRED)
    add_library(zent_gcrypt INTERFACE)
    target_link_libraries(zent_gcrypt INTERFACE ${GCRYPT_LIB} ${GPGERROR_LIB} ws2_32)

    # Pictures: the Windows Imaging Component, reached through COM.
    add_library(zent_imaging INTERFACE)
    # Video posters: Media Foundation's source reader.
    target_link_libraries(zent_imaging INTERFACE windowscodecs ole32 oleaut32 uuid mfplat
                                                 mfreadwrite mfuuid)

    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    add_library(zent_gtest_main INTERFACE)
    target_link_libraries(zent_gtest_main INTERFACE gtest_main gmock)
else()
    find_package(Boost 1.74 REQUIRED)
    find_package(nlohmann_json REQUIRED)
    target_link_libraries(zent_thirdparty INTERFACE Boost::headers nlohmann_json::nlohmann_json)
    find_package(ZLIB REQUIRED)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
    add_library(zent_gcrypt INTERFACE)
    target_link_libraries(zent_gcrypt INTERFACE PkgConfig::GCRYPT)

    # Pictures: libjpeg-turbo's libjpeg interface, which reports progress;
    # libwebp with its demuxer; libheif for HEIF and AVIF (stb is
    # header-only).
    pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
    pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
    pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
    add_library(zent_imaging INTERFACE)
    # Video posters: FFmpeg's demuxers, decoders and scaler.
    pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
    target_link_libraries(zent_imaging INTERFACE PkgConfig::LIBJPEG PkgConfig::LIBWEBP
                                                 PkgConfig::LIBHEIF PkgConfig::FFMPEG)

    find_package(GTest REQUIRED)
    add_library(zent_gtest_main INTERFACE)
    target_link_libraries(zent_gtest_main INTERFACE GTest::gtest_main GTest::gmock)
endif()
target_link_libraries(zent_thirdparty INTERFACE Threads::Threads)
