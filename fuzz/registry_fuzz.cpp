// The registry document: the decoder, and the loader through a real file.
//
// Input: the text of shares.json. The loader reads it from one temporary
// folder per process, removed at exit.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "sharemgr/manager.h"
#include "sharemgr/pin.h"
#include "sharemgr/types.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "failed: %s\n", what);
    std::abort();
}

class Scratch {
 public:
    Scratch() {
        char tmpl[] = "/tmp/zent-fuzz-registry-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) std::abort();
        dir_ = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string File() const { return dir_ + "/shares.json"; }

 private:
    std::string dir_;
};

Scratch& TheScratch() {
    static Scratch s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = sharemgr::DecodeConfig(text);
    if (config) {
        // What was decoded encodes to a document that decodes to the same.
        std::string doc = sharemgr::EncodeConfig(*config);
        auto again = sharemgr::DecodeConfig(doc);
        Check(again.has_value(), "an encoded document decodes");
        Check(again->PIN == config->PIN, "the PIN survives");
        Check(again->Shares.size() == config->Shares.size(), "every record survives");
        Check(sharemgr::EncodeConfig(*again) == doc, "encoding is stable");
        // A PIN in the clear is hashed on load, which takes tens of
        // milliseconds: leave those documents to the decoder alone.
        if (!config->PIN.empty() && !sharemgr::pin::IsStoredForm(config->PIN)) return 0;
    }

    const std::string file = TheScratch().File();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    auto m = sharemgr::NewManagerWithConfigPath(file);
    Check(m.has_value(), "the loader always gives a registry");
    Check((*m)->CheckInvariants(), "both maps hold the same records");
    for (const auto& item : (*m)->GetShares()) {
        Check((*m)->IsShared(item->Path), "a loaded record is shared");
        auto r = (*m)->ResolveVirtualPath(item->ID, "");
        if (item->IsDir) Check(r.has_value(), "the root of a shared folder resolves");
        if (r) Check(r->item == item, "the identifier finds its record");
    }
    if (!config) Check((*m)->GetShares().empty(), "a broken document gives an empty registry");
    return 0;
}
