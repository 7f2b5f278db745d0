// The flag parser over arbitrary command lines.
//
// Input: the arguments after the program name, separated by NUL bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    while (!in.empty()) {
        std::size_t nul = in.find('\0');
        args.emplace_back(in.substr(0, nul));
        in.remove_prefix(nul == std::string_view::npos ? in.size() : nul + 1);
    }
    auto result = cli::Parse("zent-share", args);
    if (auto* exit = std::get_if<cli::Exit>(&result)) {
        // Help ends with 0 on standard output, an error with 2 on standard error.
        if (exit->status != 0 && exit->status != 2) std::abort();
        if (exit->text.empty()) std::abort();
    } else {
        const auto& o = std::get<cli::Options>(result);
        // What is left over is a tail of the arguments.
        if (o.rest.size() > args.size()) std::abort();
        for (std::size_t i = 0; i < o.rest.size(); ++i) {
            if (o.rest[i] != args[args.size() - o.rest.size() + i]) std::abort();
        }
    }
    return 0;
}
